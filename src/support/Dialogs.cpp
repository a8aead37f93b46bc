/*
 * Sends message boxes to one process-wide handler and supplies the handler for the console. The
 * Msg functions choose the dialog type and buttons and go through callHandler, which turns a
 * cleared handler or a std::exception into the answer -1. ConsoleMsgHandler prints to its output
 * stream and reads a reply just for questions that offer both Yes and No.
 */
#include "support/Dialogs.h"

#include "support/CSLog.h"
#include "support/Interrupt.h"

#include <unistd.h>

#include <mutex>

namespace {

std::mutex g_handlerMutex;
TMsgHandler g_handler = DefaultMsgHandler;

// Copies the handler under the lock and calls the copy after releasing it. A dialog that stays
// open thus blocks no other caller, and a handler may show a message or install another handler
// itself without deadlocking on the mutex. A replaced handler can therefore still be running when
// SetMsgHandler returns.
int callHandler(const QString& msg, TMsgDlgType type, TMsgDlgButtons buttons) {
    TMsgHandler handler;
    {
        std::lock_guard lock(g_handlerMutex);
        handler = g_handler;
    }
    if (!handler) return -1;
    try {
        return handler(msg, type, buttons, 0);
    } catch (const std::exception& e) {
        CSLogException(nullptr, QStringLiteral("MsgHandler"), e);
        return -1;
    }
}

}  // namespace

int DefaultMsgHandler(const QString&, TMsgDlgType, TMsgDlgButtons, int) { return -1; }

TMsgHandler SetMsgHandler(TMsgHandler handler) {
    std::lock_guard lock(g_handlerMutex);
    TMsgHandler previous = std::move(g_handler);
    g_handler = handler ? std::move(handler) : TMsgHandler(DefaultMsgHandler);
    return previous;
}

void ClearMsgHandler() {
    std::lock_guard lock(g_handlerMutex);
    g_handler = nullptr;
}

int MsgInfoOK(const QString& msg) { return callHandler(msg, TMsgDlgType::mtInformation, mbOK); }
int MsgWarningOK(const QString& msg) { return callHandler(msg, TMsgDlgType::mtWarning, mbOK); }
int MsgErrorOK(const QString& msg) { return callHandler(msg, TMsgDlgType::mtError, mbOK); }

bool MsgYesNo(const QString& question) {
    // Every other answer, -1 included, counts as No, so a question nobody can see is not agreed
    // to.
    return callHandler(question, TMsgDlgType::mtConfirmation, mbYes | mbNo) == mrYes;
}

ConsoleMsgHandler::ConsoleMsgHandler(std::FILE* in, std::FILE* out, bool interactive)
    : m_in(in), m_out(out), m_interactive(interactive) {}

ConsoleMsgHandler::ConsoleMsgHandler() : ConsoleMsgHandler(stdin, stderr, ::isatty(STDIN_FILENO) == 1) {}

int ConsoleMsgHandler::operator()(const QString& msg, TMsgDlgType type, TMsgDlgButtons buttons, int) const {
    const char* label = "";
    switch (type) {
        case TMsgDlgType::mtWarning:
            label = "Warning: ";
            break;
        case TMsgDlgType::mtError:
            label = "Error: ";
            break;
        case TMsgDlgType::mtInformation:
            label = "";
            break;
        case TMsgDlgType::mtConfirmation:
            label = "";
            break;
    }
    const QByteArray text = msg.toUtf8();
    // Both bits are needed: mbYes | mbNo is 0x03 and asks, while mbOK (0x04) just prints.
    const bool question = (buttons & mbYes) && (buttons & mbNo);
    if (!question) {
        std::fprintf(m_out, "%s%s\n", label, text.constData());
        std::fflush(m_out);
        return mrOk;
    }
    if (!m_interactive || !m_in) {
        std::fprintf(m_out, "%s [y/N] n (no terminal to ask)\n", text.constData());
        std::fflush(m_out);
        return mrNo;
    }
    std::fprintf(m_out, "%s [y/N] ", text.constData());
    std::fflush(m_out);
    // A stop request answers No at once: the caller looks for the request before it goes on.
    if (!WaitReadableUnlessInterrupted(fileno(m_in))) {
        // Ends the prompt's line, since no typed Enter has done so.
        std::fputc('\n', m_out);
        std::fflush(m_out);
        return mrNo;
    }
    char line[64];
    if (!std::fgets(line, sizeof line, m_in)) return mrNo;
    // The first character decides: "yes" is Yes, while " y" and an empty line are No.
    return (line[0] == 'y' || line[0] == 'Y') ? mrYes : mrNo;
}
