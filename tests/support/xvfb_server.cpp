/*
 * Spawns child processes with an edited environment, waits for them within a time limit, and runs
 * Xvfb on a free display. XvfbServer picks the display by checking for its socket and lock file
 * under /tmp. It spawns Xvfb through spawn_with_env and takes the socket's appearance as the sign
 * that the server is ready.
 */
#include "support/xvfb_server.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <thread>

extern char** environ;

namespace palavero_test {

namespace {

namespace fs = std::filesystem;

std::string socket_of(int display) {
    return "/tmp/.X11-unix/X" + std::to_string(display);
}

bool display_free(int display) {
    // A display counts as taken when either its socket or its lock file exists.
    return !fs::exists(socket_of(display)) &&
           !fs::exists("/tmp/.X" + std::to_string(display) + "-lock");
}

} // namespace

pid_t spawn_with_env(const std::vector<std::string>& args, const std::vector<std::string>& extraEnv,
                     int stdoutFd) {
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string kv = *e;
        bool replaced = false;
        for (const std::string& x : extraEnv)
            if (kv.compare(0, x.find('=') + 1, x, 0, x.find('=') + 1) == 0)
                replaced = true;
        if (!replaced)
            env.push_back(kv);
    }
    // The extra entries go after the kept ones.
    env.insert(env.end(), extraEnv.begin(), extraEnv.end());
    std::vector<char*> envp;
    for (std::string& s : env)
        envp.push_back(s.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (stdoutFd >= 0)
        posix_spawn_file_actions_adddup2(&actions, stdoutFd, 1);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

int wait_for_exit(pid_t pid, std::chrono::seconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    int status = 0;
    // A return of zero means the child is still running; it is checked again every 50 ms.
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > end) {
            // On an overrun the child is killed and then reaped, so it leaves no zombie.
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

XvfbServer::XvfbServer(int firstDisplay, int lastDisplay, const std::string& screen) {
    for (int n = firstDisplay; n < lastDisplay; ++n)
        if (display_free(n)) {
            display_ = n;
            break;
        }
    // With no free display nothing is started, and ready() stays false.
    if (display_ < 0)
        return;
    pid_ = spawn_with_env({"Xvfb", display(), "-screen", "0", screen, "-nolisten", "tcp"}, {});
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    // The wait ends early if the spawn failed, because pid_ is then -1.
    while (pid_ > 0 && !fs::exists(socket_of(display_)) && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

XvfbServer::~XvfbServer() {
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
}

bool XvfbServer::ready() const {
    return pid_ > 0 && fs::exists(socket_of(display_));
}

} // namespace palavero_test
