#include "app/quit_signals.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

namespace {

constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};
constexpr unsigned char kStopWatching = 0;

// A handler may only write to a descriptor: the watcher thread does the rest.
int g_pipe[2] = {-1, -1};

void on_signal(int signalNumber) {
    const int saved = errno;
    const unsigned char which = static_cast<unsigned char>(signalNumber);
    [[maybe_unused]] ssize_t ignored = write(g_pipe[1], &which, 1);
    errno = saved;
}

// The next byte from the pipe; -1 when none came within `timeoutMs` (-1: no limit).
int next_byte(int timeoutMs) {
    pollfd p{g_pipe[0], POLLIN, 0};
    int ready;
    while ((ready = poll(&p, 1, timeoutMs)) < 0 && errno == EINTR) {
    }
    unsigned char byte = kStopWatching;
    if (ready <= 0 || read(g_pipe[0], &byte, 1) != 1)
        return ready == 0 ? -1 : kStopWatching;
    return byte;
}

} // namespace

MQuitSignals::MQuitSignals(std::function<void()> onQuit_, std::chrono::milliseconds grace_)
    : onQuit(std::move(onQuit_)), grace(grace_) {
    if (g_pipe[0] >= 0 || pipe2(g_pipe, O_CLOEXEC) != 0)
        return; // the signals keep their default actions
    watcher = std::thread([this] {
        const int signalNumber = next_byte(-1);
        if (signalNumber == kStopWatching)
            return;
        // The clean exit runs beside the count of the grace, so that one
        // stuck on its first step (waiting for a busy user-interface thread)
        // is cut short as well. It holds its own copy: it may outlive us.
        if (onQuit)
            std::thread(onQuit).detach();
        // Only the destructor's byte ends the wait in time; further signals
        // do not shorten the grace.
        const auto end = std::chrono::steady_clock::now() + grace;
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                end - std::chrono::steady_clock::now());
            const int byte = next_byte(int(std::max<long long>(left.count(), 0)));
            if (byte == kStopWatching)
                return;
            if (byte < 0)
                _exit(128 + signalNumber);
        }
    });
    struct sigaction action = {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int s : kSignals)
        sigaction(s, &action, nullptr);
}

MQuitSignals::~MQuitSignals() {
    if (!watcher.joinable())
        return;
    struct sigaction action = {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    for (int s : kSignals)
        sigaction(s, &action, nullptr);
    const unsigned char stop = kStopWatching;
    [[maybe_unused]] ssize_t ignored = write(g_pipe[1], &stop, 1);
    watcher.join();
    close(g_pipe[0]);
    close(g_pipe[1]);
    g_pipe[0] = g_pipe[1] = -1;
}
