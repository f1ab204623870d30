#pragma once
// What the throwaway servers of the tests share: free loopback ports, a
// fresh folder, child processes that die with the test, and the log tail
// printed when a test has failed.

#include <chrono>
#include <string>
#include <sys/types.h>
#include <vector>

namespace palavero_test {

// A TCP port on 127.0.0.1 that was free a moment ago (0 when none). Another
// process may take it before the server binds it; callers retry on fresh ones.
int free_loopback_port();
// Something accepts TCP connections on 127.0.0.1:port right now.
bool accepts_connections(int port);

// A new folder under the temporary directory named after `prefix`; "" with
// `error` set when it cannot be made.
std::string make_temp_folder(const std::string& prefix, std::string* error);

// The test running now has failed, or, outside a test (a server shared by
// the cases of a program), any test has.
bool current_test_failed();

// Prints the last lines of a server's log to stderr under a heading that
// names the folder, which the caller keeps for a look.
void print_log_tail(const std::string& log, const std::string& folder);
// What a stopped server leaves: after a failed test its folder is kept and
// the tail of `log` printed; otherwise the folder is removed.
void retire_server_folder(const std::string& folder, const std::string& log);

// One child process of the test: started with its output appended to a
// file, in a process group of its own, and killed by the kernel should the
// test die first. That request is tied to the thread that started the child,
// so start it from a thread that outlives it (the test's own thread does).
class ChildProcess {
  public:
    ChildProcess() = default;
    ~ChildProcess() { stop(std::chrono::milliseconds(3000)); }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // `args[0]` is looked up on PATH; `env` entries ("NAME=value") are added
    // to the test's environment, replacing any of the same name. False, with
    // `error` set, when it cannot be started.
    bool start(const std::vector<std::string>& args, const std::vector<std::string>& env,
               const std::string& console_file, std::string* error);
    // The same for a child the test talks to: its standard input and output
    // are pipes, whose ends the caller gets and closes; errors go to the file.
    bool start_piped(const std::vector<std::string>& args, const std::vector<std::string>& env,
                     const std::string& error_file, int* to_child, int* from_child,
                     std::string* error);
    bool running() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    // True once the child has ended by itself (it is then reaped); `status`
    // gets its wait status.
    bool ended(int* status = nullptr);
    // SIGTERM, then SIGKILL after `grace`; waits for the end.
    void stop(std::chrono::milliseconds grace);

  private:
    bool launch(const std::vector<std::string>& args, const std::vector<std::string>& env, int in,
                int out, int err, std::string* error);
    pid_t pid_ = -1;
};

// Runs a command to its end with its output in `console_file`; false with
// `error` set (naming the output) when it cannot start, fails or outlasts
// `limit`.
bool run_to_end(const std::vector<std::string>& args, const std::vector<std::string>& env,
                const std::string& console_file, std::chrono::milliseconds limit,
                std::string* error);

} // namespace palavero_test
