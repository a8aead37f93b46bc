// The configuration map's calls into the logging facade (private to this folder), so that the rest of
// the module speaks in one small vocabulary.
#pragma once

#include <QString>

#include <exception>

namespace configmap::pmlog {

void enter(const char* method);
void exit(const char* method);
void send(const QString& name, const QString& value);
void note(const QString& text);
void warning(const QString& text);
// A warning that also renews the log file (the facade's "with log file" form).
void warningWithLogFile(const QString& text);
void error(const QString& text);
// Logged as a caught exception of `method` (CSLogException).
void exception(const std::exception& e, const char* method);
void sendException(const std::exception& e);
// Straight to the logger, past the facade's level mask.
void loggerEnter(const char* method);
void loggerExit(const char* method);
void loggerSend(const QString& text);
void loggerSend(const QString& name, const QString& value);

}  // namespace configmap::pmlog
