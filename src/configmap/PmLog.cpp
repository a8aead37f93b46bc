/*
 * Forwards the configuration map's log calls to the logging facade or directly to the CodeSite()
 * logger, keeping no state of its own.
 */
#include "configmap/PmLog.h"

#include "support/CSLog.h"

namespace configmap::pmlog {

// QLatin1String wraps the pointer without copying and reads one byte per character, so a UTF-8 "é"
// would show as two characters.
void enter(const char* method) { CSEnterMethod(CSSender(), QLatin1String(method)); }
void exit(const char* method) { CSExitMethod(CSSender(), QLatin1String(method)); }
void send(const QString& name, const QString& value) { CSSend(name, value); }
void note(const QString& text) { CSSendNote(text); }
void warning(const QString& text) { CSSendWarning(text); }
void warningWithLogFile(const QString& text) { CSSendWarningWithLogFile(text); }
void error(const QString& text) { CSSendError(text); }
void exception(const std::exception& e, const char* method) {
    CSLogException(CSSender(), QLatin1String(method), e);
}
void sendException(const std::exception& e) { CSSendException(e); }
// Pair with loggerExit: exit goes through the facade, whose level mask could drop it and leave
// this entry unmatched.
void loggerEnter(const char* method) { CodeSite().EnterMethod(QLatin1String(method)); }
void loggerExit(const char* method) { CodeSite().ExitMethod(QLatin1String(method)); }
void loggerSend(const QString& text) { CodeSite().Send(text); }
void loggerSend(const QString& name, const QString& value) { CodeSite().Send(name, value); }

}  // namespace configmap::pmlog
