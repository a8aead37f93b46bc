/*
 * Checks the message routines and the replaceable handler that answers them, including the one
 * that asks on a console. The handler is shared by the process, so tests install theirs through a
 * guard. The console tests run on temporary files instead of a terminal.
 */
#include "support/Dialogs.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <stdexcept>
#include <string>

namespace {

// Restores the handler a test replaces.
class HandlerGuard {
public:
    // SetMsgHandler returns the handler it replaces, which is what gets restored.
    explicit HandlerGuard(TMsgHandler handler) : m_saved(SetMsgHandler(std::move(handler))) {}
    ~HandlerGuard() { SetMsgHandler(m_saved); }

private:
    TMsgHandler m_saved;
};

std::string readAll(std::FILE* f) {
    // The stream was just written to, so it must be repositioned before it is read, and reading
    // has to begin at the start.
    std::rewind(f);
    std::string out;
    char buf[256];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    return out;
}

}  // namespace

TEST(Dialogs, DefaultHandlerAnswersWithoutBlocking) {
    // A null handler selects the default, which answers -1 to the OK messages and no to a
    // question.
    HandlerGuard guard(nullptr);
    EXPECT_EQ(MsgInfoOK("i"), -1);
    EXPECT_EQ(MsgWarningOK("w"), -1);
    EXPECT_EQ(MsgErrorOK("e"), -1);
    EXPECT_FALSE(MsgYesNo("q?"));
}

TEST(Dialogs, ClearedHandlerAnswersLikeTheDefault) {
    HandlerGuard guard(nullptr);
    ClearMsgHandler();
    EXPECT_EQ(MsgInfoOK("i"), -1);
    EXPECT_FALSE(MsgYesNo("q?"));
}

TEST(Dialogs, RoutinesPassKindButtonsAndHelpContext) {
    struct Seen {
        QString msg;
        TMsgDlgType type;
        TMsgDlgButtons buttons;
        int help;
    } seen{};
    // The handler captures this by reference, so assigning to it later changes the next answer
    // without a new handler.
    int answer = mrOk;
    HandlerGuard guard([&](const QString& m, TMsgDlgType t, TMsgDlgButtons b, int h) {
        seen = {m, t, b, h};
        return answer;
    });
    struct Case {
        const char* name;
        std::function<int()> call;
        TMsgDlgType type;
        TMsgDlgButtons buttons;
    } cases[] = {
        {"info", [] { return MsgInfoOK("a"); }, TMsgDlgType::mtInformation, mbOK},
        {"warning", [] { return MsgWarningOK("a"); }, TMsgDlgType::mtWarning, mbOK},
        {"error", [] { return MsgErrorOK("a"); }, TMsgDlgType::mtError, mbOK},
        {"question", [] { return int(MsgYesNo("a")); }, TMsgDlgType::mtConfirmation,
         TMsgDlgButtons(mbYes | mbNo)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.call();
        EXPECT_EQ(seen.msg, "a");
        EXPECT_EQ(seen.type, c.type);
        EXPECT_EQ(seen.buttons, c.buttons);
        EXPECT_EQ(seen.help, 0);
    }
    EXPECT_EQ(MsgInfoOK("x"), mrOk);
    // Only mrYes counts as yes; even mrOk, a positive answer elsewhere, and the -1 of an
    // unanswered message give false.
    for (int result : {mrNo, mrOk, mrCancel, -1, mrNone}) {
        answer = result;
        EXPECT_FALSE(MsgYesNo("x")) << result;
    }
    answer = mrYes;
    EXPECT_TRUE(MsgYesNo("x"));
}

TEST(Dialogs, ThrowingHandlerCountsAsNoAnswer) {
    HandlerGuard guard([](const QString&, TMsgDlgType, TMsgDlgButtons, int) -> int {
        // The exception must not leave the message routine; it becomes the same -1 or no that the
        // default handler gives.
        throw std::runtime_error("no display");
    });
    EXPECT_EQ(MsgErrorOK("e"), -1);
    EXPECT_FALSE(MsgYesNo("q"));
}

TEST(Dialogs, ConsoleHandler) {
    // A question is yes for "y" or "Yes", and no for an empty line or the end of input. Without a
    // terminal the waiting "y" has no effect: the answer is no, and the output says why.
    struct Case {
        const char* name;
        bool interactive;
        const char* input;
        TMsgDlgType type;
        TMsgDlgButtons buttons;
        int expected;
        const char* printed;
    } cases[] = {
        {"warning", true, "", TMsgDlgType::mtWarning, mbOK, mrOk, "Warning: text\n"},
        {"error", false, "", TMsgDlgType::mtError, mbOK, mrOk, "Error: text\n"},
        {"information", false, "", TMsgDlgType::mtInformation, mbOK, mrOk, "text\n"},
        {"question answered yes", true, "y\n", TMsgDlgType::mtConfirmation, mbYes | mbNo, mrYes,
         "text [y/N] "},
        {"question answered Yes", true, "Yes\n", TMsgDlgType::mtConfirmation, mbYes | mbNo, mrYes,
         "text [y/N] "},
        {"question answered no", true, "n\n", TMsgDlgType::mtConfirmation, mbYes | mbNo, mrNo, "text [y/N] "},
        {"question, empty line", true, "\n", TMsgDlgType::mtConfirmation, mbYes | mbNo, mrNo, "text [y/N] "},
        {"question, end of input", true, "", TMsgDlgType::mtConfirmation, mbYes | mbNo, mrNo, "text [y/N] "},
        {"question without terminal", false, "y\n", TMsgDlgType::mtConfirmation, mbYes | mbNo, mrNo,
         "text [y/N] n (no terminal to ask)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::FILE* in = std::tmpfile();
        std::FILE* out = std::tmpfile();
        ASSERT_TRUE(in && out);
        std::fputs(c.input, in);
        // The handler must find the input at its start, and a stream needs repositioning between
        // writing and reading.
        std::rewind(in);
        ConsoleMsgHandler handler(in, out, c.interactive);
        EXPECT_EQ(handler(QStringLiteral("text"), c.type, c.buttons, 0), c.expected);
        EXPECT_EQ(readAll(out), c.printed);
        std::fclose(in);
        std::fclose(out);
    }
}
