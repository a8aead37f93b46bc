// The stop request as a signal makes it: what waits for the terminal, the event loop or a long call gives
// way at once, and nothing that merely waits is woken without a request.
#include "support/Interrupt.h"

#include "support/Dialogs.h"

#include <QCoreApplication>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <thread>

#include <pthread.h>
#include <unistd.h>

namespace {

// A pipe whose read end stands in for a terminal nobody types at.
struct SilentInput {
    int fds[2] = {-1, -1};
    SilentInput() { EXPECT_EQ(pipe(fds), 0); }
    ~SilentInput() {
        for (const int fd : fds) close(fd);
    }
};

class Interrupt : public ::testing::Test {
protected:
    static void SetUpTestSuite() { InstallInterruptHandlers(); }
    void TearDown() override { ClearInterrupt(); }

    // Sends `signal` to this thread after a while, as a user's Ctrl-C would arrive mid-wait.
    static std::thread signalLater(int signal) {
        const pthread_t target = pthread_self();
        return std::thread([target, signal] {
            usleep(50000);
            pthread_kill(target, signal);
        });
    }
};

TEST_F(Interrupt, ASignalEndsAWaitForInputThatDataWouldOtherwiseEnd) {
    SilentInput input;
    ASSERT_EQ(write(input.fds[1], "y\n", 2), 2);
    EXPECT_TRUE(WaitReadableUnlessInterrupted(input.fds[0]));
    EXPECT_FALSE(InterruptRequested());

    SilentInput silent;
    std::thread sender = signalLater(SIGTERM);
    EXPECT_FALSE(WaitReadableUnlessInterrupted(silent.fds[0]));
    sender.join();
    EXPECT_EQ(InterruptSignal(), SIGTERM);
    // The request stays until it is cleared: a later wait gives way at once.
    EXPECT_FALSE(WaitReadableUnlessInterrupted(silent.fds[0]));
}

TEST_F(Interrupt, TheConsoleQuestionIsAnsweredNoWhenCtrlCArrives) {
    SilentInput input;
    std::FILE* in = fdopen(dup(input.fds[0]), "r");
    std::FILE* out = std::tmpfile();
    ASSERT_TRUE(in && out);
    const ConsoleMsgHandler handler(in, out, true);
    std::thread sender = signalLater(SIGINT);
    EXPECT_EQ(handler(QStringLiteral("Go on?"), TMsgDlgType::mtConfirmation, mbYes | mbNo, 0), mrNo);
    sender.join();
    EXPECT_EQ(InterruptSignal(), SIGINT);
    std::fclose(in);
    std::fclose(out);
}

TEST_F(Interrupt, TheCancellerCallsOnlyForARequestAndTheWatcherOnce) {
    std::atomic<int> cancels{0};
    { const TInterruptCanceller idle([&cancels] { ++cancels; }); }
    EXPECT_EQ(cancels.load(), 0) << "no request, no cancel";

    {
        const TInterruptCanceller watching([&cancels] { ++cancels; });
        RequestInterrupt(SIGHUP);
        for (int i = 0; i < 500 && cancels.load() == 0; ++i) usleep(2000);
    }
    EXPECT_EQ(cancels.load(), 1);

    // Made while a request stands: each fires through the event loop, once however long the loop runs; two
    // at a time (the window's and a download's) both do.
    int calls = 0;
    int seen = 0;
    const TInterruptWatcher watcher([&](int signal) {
        ++calls;
        seen = signal;
    });
    int otherCalls = 0;
    const TInterruptWatcher other([&](int) { ++otherCalls; });
    QTimer::singleShot(100, QCoreApplication::instance(), &QCoreApplication::quit);
    QCoreApplication::exec();
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(seen, SIGHUP);
    EXPECT_EQ(otherCalls, 1);
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
