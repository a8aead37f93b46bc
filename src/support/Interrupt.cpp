#include "support/Interrupt.h"

#include <atomic>
#include <csignal>

#include <unistd.h>

namespace {

std::atomic<int> g_signal{0};
static_assert(std::atomic<int>::is_always_lock_free, "read and written from a signal handler");

void onSignal(int signal) {
    if (g_signal.exchange(signal) != 0) _exit(128 + signal);
    static const char note[] =
        "\nInterrupted: the reset stops after rolling back the open batch; a second signal ends it at once.\n";
    // Nothing to do about a failed write inside a signal handler.
    [[maybe_unused]] const ssize_t written = write(STDERR_FILENO, note, sizeof note - 1);
}

}  // namespace

void InstallInterruptHandlers() {
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &action, nullptr);
}

void IgnoreBrokenPipes() {
    struct sigaction action = {};
    action.sa_handler = SIG_IGN;
    sigemptyset(&action.sa_mask);
    sigaction(SIGPIPE, &action, nullptr);
}

int InterruptSignal() { return g_signal.load(); }

void RequestInterrupt(int signal) { g_signal.store(signal); }

void ClearInterrupt() { g_signal.store(0); }
