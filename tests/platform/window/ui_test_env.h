// Shared by the window tests: the user-interface thread is the test's main
// thread; a watchdog turns a deadlock into a failure instead of a hang.
#pragma once
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>

#include "platform/window/window.h"

class UiEnvironment : public ::testing::Environment {
  public:
    void SetUp() override { wnd_init(); }
};

// Ends the process when not disarmed in time.
class Watchdog {
  public:
    explicit Watchdog(std::chrono::seconds limit, const char* what) : what_(what) {
        thread_ = std::thread([this, limit] {
            std::unique_lock<std::mutex> lock(m_);
            if (!cv_.wait_for(lock, limit, [this] { return done_; })) {
                std::fprintf(stderr, "watchdog: %s did not finish (deadlock?)\n", what_);
                std::fflush(stderr);
                std::_Exit(3);
            }
        });
    }
    ~Watchdog() {
        {
            std::lock_guard<std::mutex> lock(m_);
            done_ = true;
        }
        cv_.notify_all();
        thread_.join();
    }

  private:
    const char* what_;
    std::mutex m_;
    std::condition_variable cv_;
    bool done_ = false;
    std::thread thread_;
};

// Runs the UI thread's events until `cond` holds or `ms` pass. The default
// is generous: it only bounds a wait for what must happen, and a loaded
// two-core machine running tests side by side can take seconds for a step.
inline bool pump_until(const std::function<bool()>& cond, int ms = 30000) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!cond()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        wnd_process_pending();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Waits up to `ms` for the child process to end while this thread goes on
// serving its windows (the child may be talking to them); its exit code, or
// -1 when it had to be killed or did not exit normally.
inline int wait_child_serving(pid_t child, int ms) {
    int status = 0;
    const bool ended = pump_until([&] { return waitpid(child, &status, WNOHANG) == child; }, ms);
    if (!ended) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
        return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
