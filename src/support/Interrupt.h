// Stopping a run on request: SIGINT, SIGTERM and SIGHUP ask the run to stop at its next safe point (the
// batch move looks between rows, the reset between steps and while it loads master files), so that the open
// batch is rolled back and the outcome written; a second of them ends the process at once with 128 + its
// number. Whatever blocks meanwhile (a question at the terminal, a message box, a download, a long
// statement) wakes up through the request's descriptor and gives up.
//
// State: no request (0) -> requested (the signal's number; the wake-up descriptor turns readable) -> a
// second signal ends the process. ClearInterrupt goes back to no request and drains the descriptor. The
// request is process-wide, set from a signal handler and read from any thread.
#pragma once

#include <QString>

#include <functional>
#include <memory>

// Installs the handlers of SIGINT, SIGTERM and SIGHUP (restarting interrupted system calls, so that a
// driver's read or write is not cut short by the first signal: what must give up watches the descriptor).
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

// A descriptor that is readable from the first stop request until ClearInterrupt, for poll(). Never read
// from it: every waiter must see it.
int InterruptWakeFd();

// Waits until `fd` can be read without blocking (data or end of file) or a stop is requested; true in the
// first case. Used for reads that would otherwise outlast a signal (SA_RESTART resumes them).
bool WaitReadableUnlessInterrupted(int fd);

// Calls `onInterrupt` with the signal's number once, from the event loop of the thread that made it,
// when a stop is requested (at once, through that loop, when one already is).
class TInterruptWatcher {
public:
    explicit TInterruptWatcher(std::function<void(int signal)> onInterrupt);
    ~TInterruptWatcher();
    TInterruptWatcher(const TInterruptWatcher&) = delete;
    TInterruptWatcher& operator=(const TInterruptWatcher&) = delete;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

// While one lives, a thread of its own waits for a stop request and then calls `cancel` once from that
// thread: for a blocking call of this thread (a long statement) that only another thread can cut short.
// `cancel` must be safe to call from another thread; it runs before the destructor returns or not at all.
class TInterruptCanceller {
public:
    explicit TInterruptCanceller(std::function<void()> cancel);
    ~TInterruptCanceller();
    TInterruptCanceller(const TInterruptCanceller&) = delete;
    TInterruptCanceller& operator=(const TInterruptCanceller&) = delete;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

// The text an interrupted run ends with.
inline const QString kInterruptedText = QStringLiteral("interrupted");
