#include "support/Interrupt.h"

#include <QSocketNotifier>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace {

std::atomic<int> g_signal{0};
static_assert(std::atomic<int>::is_always_lock_free, "read and written from a signal handler");

// Made before main, so that the signal handler only ever writes to it.
struct WakePipe {
    int read = -1;
    int write = -1;
    WakePipe() {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
            read = fds[0];
            write = fds[1];
        }
    }
};
const WakePipe g_wake;

void wakeWaiters() {
    if (g_wake.write < 0) return;
    const char byte = 1;
    // A full pipe is readable already.
    [[maybe_unused]] const ssize_t written = ::write(g_wake.write, &byte, 1);
}

void onSignal(int signal) {
    const int saved = errno;
    if (g_signal.exchange(signal) != 0) _exit(128 + signal);
    wakeWaiters();
    static const char note[] =
        "\nInterrupted: the reset stops after rolling back the open batch; a second signal ends it at once.\n";
    // Nothing to do about a failed write inside a signal handler.
    [[maybe_unused]] const ssize_t written = write(STDERR_FILENO, note, sizeof note - 1);
    errno = saved;
}

// Polls `fds` without a time limit, resuming after a signal's interruption.
void pollForever(pollfd* fds, nfds_t count) {
    while (poll(fds, count, -1) < 0 && errno == EINTR) {
    }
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

void RequestInterrupt(int signal) {
    if (g_signal.exchange(signal) == 0) wakeWaiters();
}

void ClearInterrupt() {
    g_signal.store(0);
    char buffer[64];
    while (g_wake.read >= 0 && ::read(g_wake.read, buffer, sizeof buffer) > 0) {
    }
}

int InterruptWakeFd() { return g_wake.read; }

bool WaitReadableUnlessInterrupted(int fd) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {g_wake.read, POLLIN, 0}};
    while (!InterruptRequested()) {
        pollForever(fds, 2);
        if (fds[0].revents != 0) return true;
    }
    return false;
}

struct TInterruptWatcher::Impl {
    // A descriptor of its own: an event dispatcher may keep one notifier per descriptor only, and the window
    // and a download watch at the same time.
    int fd;
    std::unique_ptr<QSocketNotifier> notifier;
    std::function<void(int)> onInterrupt;
    explicit Impl(std::function<void(int)> handler)
        : fd(fcntl(g_wake.read, F_DUPFD_CLOEXEC, 0)),
          notifier(std::make_unique<QSocketNotifier>(qintptr(fd), QSocketNotifier::Read)),
          onInterrupt(std::move(handler)) {}
    ~Impl() {
        notifier.reset();  // before its descriptor goes
        if (fd >= 0) ::close(fd);
    }
};

TInterruptWatcher::TInterruptWatcher(std::function<void(int signal)> onInterrupt)
    : m_impl(std::make_unique<Impl>(std::move(onInterrupt))) {
    QSocketNotifier* notifier = m_impl->notifier.get();
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [impl = m_impl.get()] {
        // The descriptor stays readable: one call is all a request gets.
        impl->notifier->setEnabled(false);
        if (InterruptRequested()) impl->onInterrupt(InterruptSignal());
    });
}

TInterruptWatcher::~TInterruptWatcher() = default;

struct TInterruptCanceller::Impl {
    int stop[2] = {-1, -1};
    std::thread waiter;
};

TInterruptCanceller::TInterruptCanceller(std::function<void()> cancel) : m_impl(std::make_unique<Impl>()) {
    if (pipe2(m_impl->stop, O_CLOEXEC) != 0) return;  // then only the checks between steps stop the run
    m_impl->waiter = std::thread([stopFd = m_impl->stop[0], cancel = std::move(cancel)] {
        pollfd fds[2] = {{stopFd, POLLIN, 0}, {g_wake.read, POLLIN, 0}};
        pollForever(fds, 2);
        if (fds[0].revents == 0 && InterruptRequested()) cancel();
    });
}

TInterruptCanceller::~TInterruptCanceller() {
    if (m_impl->waiter.joinable()) {
        const char byte = 1;
        [[maybe_unused]] const ssize_t written = ::write(m_impl->stop[1], &byte, 1);
        m_impl->waiter.join();
    }
    for (const int fd : m_impl->stop)
        if (fd >= 0) ::close(fd);
}
