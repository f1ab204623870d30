/*
 * Builds a null-terminated argument vector from the program and its arguments, then starts it with
 * posix_spawn, or posix_spawnp for a bare name, in a new session with an empty signal mask. When
 * the caller keeps no pid, a detached thread waits for the child so it does not linger as a
 * zombie.
 */
#include "platform/core/process.h"

#include <spawn.h>
#include <sys/wait.h>

#include <thread>

extern char** environ;

bool process_start(const std::string& program, const std::vector<std::string>& args, pid_t* pid) {
    // An embedded NUL would cut the name short at c_str and start some other program, so such a
    // name is refused.
    if (program.empty() || program.find('\0') != std::string::npos)
        return false;
    std::vector<char*> argv;
    argv.reserve(args.size() + 2);
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);

    // The child starts in a session of its own, so that closing the client's
    // terminal or its process group does not take it down.
    posix_spawnattr_t attr;
    if (posix_spawnattr_init(&attr) != 0)
        return false;
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK);
    sigset_t none;
    sigemptyset(&none);
    // With the empty mask, the child does not inherit the signals the calling thread has blocked.
    posix_spawnattr_setsigmask(&attr, &none);

    pid_t child = 0;
    bool search = program.find('/') == std::string::npos;
    int rc = search ? posix_spawnp(&child, program.c_str(), nullptr, &attr, argv.data(), environ)
                    : posix_spawn(&child, program.c_str(), nullptr, &attr, argv.data(), environ);
    posix_spawnattr_destroy(&attr);
    if (rc != 0)
        return false;
    if (pid) {
        *pid = child;
    } else {
        std::thread([child] { process_wait(child); }).detach();
    }
    return true;
}

int process_wait(pid_t pid) {
    int status = 0;
    pid_t r;
    do {
        r = ::waitpid(pid, &status, 0);
    } while (r < 0 && errno == EINTR);
    if (r != pid)
        return -1;
    // A child ended by a signal also gives -1, the same as a failed wait.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
