#pragma once
// A throwaway X server for tests that must draw on a real display: Xvfb on
// the first free display number of a range, stopped with the object. Tests
// that may run side by side give each a range of its own, so that two of
// them never pick the same display between looking and starting.
//
//     palavero_test::XvfbServer x(90, 200, "1024x768x24");
//     ASSERT_TRUE(x.ready()) << "Xvfb did not start";
//     pid_t child = palavero_test::spawn_with_env({program}, {"DISPLAY=" + x.display()}, fd);
//     EXPECT_EQ(palavero_test::wait_for_exit(child, std::chrono::seconds(60)), 0);

#include <chrono>
#include <string>
#include <sys/types.h>
#include <vector>

namespace palavero_test {

// Starts args[0] (looked up on PATH) with this process's environment, where
// each "NAME=value" of `extraEnv` replaces or adds that variable. A
// non-negative `stdoutFd` becomes the child's standard output. Returns the
// child's id, or -1 when it cannot be started.
pid_t spawn_with_env(const std::vector<std::string>& args, const std::vector<std::string>& extraEnv,
                     int stdoutFd = -1);

// Waits for the child at most `limit`; its exit code, or -1 when it did not
// exit normally or overran (then it is killed and reaped).
int wait_for_exit(pid_t pid, std::chrono::seconds limit);

class XvfbServer {
  public:
    // Looks for a free display in [firstDisplay, lastDisplay) and starts Xvfb
    // there with one screen of `screen` ("WIDTHxHEIGHTxDEPTH"), waiting up to
    // 15 seconds for its socket.
    XvfbServer(int firstDisplay, int lastDisplay, const std::string& screen);
    ~XvfbServer();
    XvfbServer(const XvfbServer&) = delete;
    XvfbServer& operator=(const XvfbServer&) = delete;

    bool ready() const;
    std::string display() const { return ":" + std::to_string(display_); } // for DISPLAY=

  private:
    int display_ = -1;
    pid_t pid_ = -1;
};

} // namespace palavero_test
