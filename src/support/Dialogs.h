// Message boxes through one replaceable handler, so that code built without a user interface can show
// messages and ask questions. The default handler shows nothing and answers -1 at once; the console form
// installs `ConsoleMsgHandler`, the window installs its own.
//
// The handler is process-wide; installing and calling are thread-safe, but a handler that shows a
// window must be called on the window thread.
#pragma once

#include <QString>

#include <cstdint>
#include <cstdio>
#include <functional>

// Dialog kinds, in the platform's order.
enum class TMsgDlgType : uint8_t { mtWarning = 0, mtError = 1, mtInformation = 2, mtConfirmation = 3 };

// Buttons, as bits of a set.
enum TMsgDlgBtn : uint16_t { mbYes = 0x01, mbNo = 0x02, mbOK = 0x04, mbCancel = 0x08 };
using TMsgDlgButtons = uint16_t;

// Modal results, numbered as the platform numbers them.
inline constexpr int mrNone = 0;
inline constexpr int mrOk = 1;
inline constexpr int mrCancel = 2;
inline constexpr int mrYes = 6;
inline constexpr int mrNo = 7;

// Shows `msg` and returns the modal result; helpCtx is always 0 in this tool.
using TMsgHandler =
    std::function<int(const QString& msg, TMsgDlgType type, TMsgDlgButtons buttons, int helpCtx)>;

// The handler that shows nothing and returns -1 without blocking.
int DefaultMsgHandler(const QString& msg, TMsgDlgType type, TMsgDlgButtons buttons, int helpCtx);

// Installs `handler` (null: the default) and returns the one it replaces.
TMsgHandler SetMsgHandler(TMsgHandler handler);
// Clears the handler at shut-down; later messages get -1, as with the default.
void ClearMsgHandler();

int MsgInfoOK(const QString& msg);
int MsgWarningOK(const QString& msg);
int MsgErrorOK(const QString& msg);
// True exactly when the handler answers mrYes.
bool MsgYesNo(const QString& question);

// A handler for the console form: prints the message to `out` ("Warning: ...", "Error: ..."), answers
// mrOk for OK boxes, and asks a Yes/No question on `in` when `interactive` (a line starting with y or Y
// is Yes; anything else, the end of input or a stop request (support/Interrupt.h) is No). Not interactive, a
// question is answered No at once.
// The streams are not owned and must outlive the handler.
class ConsoleMsgHandler {
public:
    ConsoleMsgHandler(std::FILE* in, std::FILE* out, bool interactive);
    // stdin/stderr, interactive when stdin is a terminal.
    ConsoleMsgHandler();

    int operator()(const QString& msg, TMsgDlgType type, TMsgDlgButtons buttons, int helpCtx) const;

private:
    std::FILE* m_in;
    std::FILE* m_out;
    bool m_interactive;
};
