// palavero-echo: the echo contact as a program of its own.
//
//     PALAVERO_ECHO_PASSWORD=... palavero-echo echo@localhost:5222/echo
//
// The password comes from the environment (or the first line of standard
// input when the variable is unset), never from the command line, where
// every user of the machine could read it. Prints one line when online,
// runs until SIGTERM or SIGINT, and exits non-zero when the login fails or
// the server ends the stream.
#include <signal.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include "tools/echo/echo_bot.h"

namespace {

std::atomic<bool> stopRequested{false};

void RequestStop(int) {
    stopRequested = true;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: palavero-echo user@host[:port][/resource]\n");
        return 2;
    }
    std::string password;
    if (const char* fromEnv = std::getenv("PALAVERO_ECHO_PASSWORD")) {
        password = fromEnv;
        unsetenv("PALAVERO_ECHO_PASSWORD");
    } else {
        std::getline(std::cin, password);
    }
    struct sigaction action = {};
    action.sa_handler = RequestStop;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    signal(SIGPIPE, SIG_IGN);

    MEchoBot bot(argv[1], password);
    password.assign(password.size(), '\0');
    if (!bot.Connect(15000)) {
        std::fprintf(stderr, "palavero-echo: %s\n", bot.Error().c_str());
        return 1;
    }
    std::printf("palavero-echo: online as %s\n", argv[1]);
    std::fflush(stdout);
    const bool stopped = bot.Run(stopRequested);
    bot.Disconnect();
    if (!stopped) {
        std::fprintf(stderr, "palavero-echo: %s\n", bot.Error().c_str());
        return 1;
    }
    return 0;
}
