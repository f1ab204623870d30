/*
 * Supplies the process and file plumbing behind the test servers: finding free ports, probing
 * readiness by connecting, making temporary folders, and keeping or removing a server folder
 * depending on the gtest result. ChildProcess forks a child that asks to be killed when its parent
 * dies and moves to its own process group. The child takes the given descriptors as stdin, stdout
 * and stderr, then execs the program with the test's environment overlaid by the extras. start
 * appends console output to a file, start_piped returns pipe ends, and stop sends SIGTERM, then
 * SIGKILL after the grace period. run_to_end combines these to run a tool to completion under a
 * time limit.
 */
#include "support/server_process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <thread>

#include "support/wait_for.h"

extern char** environ;

namespace palavero_test {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The most trailing lines of a kept log that print_log_tail writes to stderr.
constexpr int kLogTailLines = 200;

sockaddr_in loopback(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    return address;
}

// Waits for `pid` at most `limit`; true once it has been reaped.
bool reap_within(pid_t pid, std::chrono::milliseconds limit, int* status) {
    auto deadline = Clock::now() + limit;
    while (true) {
        pid_t got = waitpid(pid, status, WNOHANG);
        // ECHILD means no such child is left to wait for, which counts as reaped so the caller
        // does not keep waiting.
        if (got == pid || (got < 0 && errno == ECHILD))
            return true;
        if (Clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// The test's environment with `extra` laid over it.
std::vector<std::string> environment_with(const std::vector<std::string>& extra) {
    std::vector<std::string> env;
    for (char** e = environ; e && *e; ++e) {
        std::string entry = *e;
        // For an entry without '=', find returns npos, so the whole entry becomes the name.
        std::string name = entry.substr(0, entry.find('='));
        bool replaced = false;
        for (const auto& x : extra)
            replaced = replaced || x.compare(0, name.size() + 1, name + "=") == 0;
        if (!replaced)
            env.push_back(entry);
    }
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
}

// The pointers point into `texts`, which must outlive the list and must not be resized. The
// trailing null ends the array, as exec requires.
std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> list;
    for (auto& t : texts)
        list.push_back(t.data());
    list.push_back(nullptr);
    return list;
}

} // namespace

int free_loopback_port() {
    int sock = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (sock < 0)
        return 0;
    sockaddr_in address = loopback(0);
    socklen_t size = sizeof address;
    int port = 0;
    if (bind(sock, reinterpret_cast<sockaddr*>(&address), size) == 0 &&
        getsockname(sock, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
        port = ntohs(address.sin_port);
    }
    // The port is released before returning, so it is only known to have been free at the moment
    // of the check. A result of 0 means no port was obtained.
    close(sock);
    return port;
}

bool accepts_connections(int port) {
    int sock = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (sock < 0)
        return false;
    sockaddr_in address = loopback(port);
    // A successful connect counts as ready. The connection is closed at once without sending
    // anything.
    bool ok = connect(sock, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(sock);
    return ok;
}

std::string make_temp_folder(const std::string& prefix, std::string* error) {
    std::string base = (fs::temp_directory_path() / (prefix + "-XXXXXX")).string();
    // mkdtemp replaces the six X characters in place, so `base` ends up holding the name of the
    // folder it created.
    if (!mkdtemp(base.data())) {
        *error = "cannot make a temporary folder: " + std::string(std::strerror(errno));
        return "";
    }
    return base;
}

bool current_test_failed() {
    auto* unit = ::testing::UnitTest::GetInstance();
    // Inside a running test, only that test's failures count. Outside any test, a failure of any
    // earlier test counts.
    return unit && unit->current_test_info() ? ::testing::Test::HasFailure()
                                             : unit && unit->failed_test_count() > 0;
}

void retire_server_folder(const std::string& folder, const std::string& log) {
    if (folder.empty())
        return;
    if (current_test_failed()) {
        print_log_tail(log, folder);
        return;
    }
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
}

void print_log_tail(const std::string& log, const std::string& folder) {
    std::istringstream in(log);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    // For example, a 450-line log prints indices 250 to 449 and the header says 200; a 30-line log
    // prints all 30 lines.
    size_t first = lines.size() > kLogTailLines ? lines.size() - kLogTailLines : 0;
    std::cerr << "---- Jabber server log (" << folder << ", kept), last " << lines.size() - first
              << " lines ----\n";
    for (size_t i = first; i < lines.size(); ++i)
        std::cerr << lines[i] << "\n";
    std::cerr << "---- end of server log ----\n";
}

bool ChildProcess::start(const std::vector<std::string>& args, const std::vector<std::string>& env,
                         const std::string& console_file, std::string* error) {
    // O_APPEND lets repeated starts with the same file add to it. O_CLOEXEC keeps both descriptors
    // out of the child except through the dup2 copies in launch, so the parent can close them once
    // the child is running.
    int out = open(console_file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
    bool ok = out >= 0 && in >= 0;
    if (!ok)
        *error = "cannot open " + console_file;
    else
        ok = launch(args, env, in, out, out, error);
    if (out >= 0)
        close(out);
    if (in >= 0)
        close(in);
    return ok;
}

bool ChildProcess::start_piped(const std::vector<std::string>& args,
                               const std::vector<std::string>& env, const std::string& error_file,
                               int* to_child, int* from_child, std::string* error) {
    // `input` carries the test's writes to the child's stdin, and `output` carries the child's
    // stdout back to the test.
    int input[2], output[2];
    if (pipe2(input, O_CLOEXEC) != 0) {
        *error = "cannot make a pipe: " + std::string(std::strerror(errno));
        return false;
    }
    if (pipe2(output, O_CLOEXEC) != 0) {
        *error = "cannot make a pipe: " + std::string(std::strerror(errno));
        close(input[0]);
        close(input[1]);
        return false;
    }
    int err = open(error_file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    bool ok = err >= 0;
    if (!ok)
        *error = "cannot open " + error_file;
    else
        ok = launch(args, env, input[0], output[1], err, error);
    if (err >= 0)
        close(err);
    // The parent closes the child's ends. The child then sees end of input when the test closes
    // to_child, and the test sees end of output once the child exits.
    close(input[0]);
    close(output[1]);
    if (!ok) {
        close(input[1]);
        close(output[0]);
        return false;
    }
    *to_child = input[1];
    *from_child = output[0];
    return true;
}

bool ChildProcess::launch(const std::vector<std::string>& args, const std::vector<std::string>& env,
                          int in, int out, int err, std::string* error) {
    // The copies give pointers() writable strings. Building everything before fork keeps memory
    // allocation out of the child.
    std::vector<std::string> arg_texts = args;
    std::vector<std::string> env_texts = environment_with(env);
    std::vector<char*> argv = pointers(arg_texts);
    std::vector<char*> envp = pointers(env_texts);
    // Taken before fork, so the child can compare getppid() against it and tell whether the parent
    // died before the death-signal request took effect.
    pid_t parent = getpid();
    // fork rather than posix_spawn: only a forked child can ask the kernel to
    // kill it when the test dies. Between fork and exec only async-signal-safe
    // calls.
    pid_t pid = fork();
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent)
            _exit(127); // the test died before the request
        setpgid(0, 0);  // a terminal's Ctrl+C goes to the test, which stops us
        dup2(in, STDIN_FILENO);
        dup2(out, STDOUT_FILENO);
        dup2(err, STDERR_FILENO);
        // The exec only returns on failure. The child then exits with status 127, which run_to_end
        // reports as a failure.
        execvpe(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    if (pid < 0) {
        *error = "cannot fork: " + std::string(std::strerror(errno));
        return false;
    }
    // pid_ is set only in the parent. ended() and stop() treat pid_ <= 0 as nothing running.
    pid_ = pid;
    return true;
}

bool ChildProcess::ended(int* status) {
    if (pid_ <= 0)
        return true;
    int got_status = 0;
    // A non-blocking check. Once the child is reaped, pid_ becomes -1 so it is never waited for
    // twice.
    if (waitpid(pid_, &got_status, WNOHANG) != pid_)
        return false;
    pid_ = -1;
    if (status)
        *status = got_status;
    return true;
}

void ChildProcess::stop(std::chrono::milliseconds grace) {
    if (pid_ <= 0)
        return;
    int status;
    kill(pid_, SIGTERM);
    // With a grace of 0, reap_within checks once and returns false, so SIGKILL follows at once.
    // The blocking waitpid then reaps the child.
    if (!reap_within(pid_, grace, &status)) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
    }
    pid_ = -1;
}

bool run_to_end(const std::vector<std::string>& args, const std::vector<std::string>& env,
                const std::string& console_file, std::chrono::milliseconds limit,
                std::string* error) {
    std::error_code ignored;
    // start appends, so the old console file is removed first and any error text read from it
    // holds only this run's output.
    fs::remove(console_file, ignored);
    ChildProcess child;
    if (!child.start(args, env, console_file, error))
        return false;
    int status = 0;
    auto deadline = Clock::now() + limit;
    while (!child.ended(&status)) {
        if (Clock::now() >= deadline) {
            child.stop(std::chrono::milliseconds(0));
            *error = args[0] + " did not finish within " + std::to_string(limit.count()) +
                     " ms: " + read_text(console_file);
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Only a normal exit with status 0 succeeds. A death by signal, or status 127 from a failed
    // exec, puts the raw wait status and the console text into the error.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        *error =
            args[0] + " failed (status " + std::to_string(status) + "): " + read_text(console_file);
        return false;
    }
    return true;
}

} // namespace palavero_test
