// Stopping a run on request: SIGINT, SIGTERM and SIGHUP ask the run to stop at its next safe point (the
// batch move looks between rows, the reset between steps), so that the open batch is rolled back and the
// outcome written; a second of them ends the process at once with 128 + its number.
//
// The request is process-wide state, set from a signal handler and read from any thread.
#pragma once

#include <QString>

#include <stdexcept>

// Installs the handlers of SIGINT, SIGTERM and SIGHUP (restarting interrupted system calls, so that a
// driver's read or write is not cut short by the first signal).
void InstallInterruptHandlers();

// Ignores SIGPIPE: a reader of standard output that goes away must not end the run; writes to it fail
// quietly instead.
void IgnoreBrokenPipes();

// The signal that asked the run to stop, 0 when none did.
int InterruptSignal();
inline bool InterruptRequested() { return InterruptSignal() != 0; }

// What a signal handler does for the first signal, for code that asks to stop without one (and for tests);
// ClearInterrupt forgets the request.
void RequestInterrupt(int signal);
void ClearInterrupt();

// The text an interrupted run ends with.
inline const QString kInterruptedText = QStringLiteral("interrupted");
