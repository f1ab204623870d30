/*
 * Starts microsocks on a free loopback port and keeps its process id until stop. The constructor
 * calls start up to three times, each with a port that free_loopback_port has just found and
 * released. start spawns the proxy and polls until it accepts connections, it exits, or five
 * seconds pass. pid_ and port_ are the state that start, stop and the header's running and port
 * share.
 */
#include "support/socks_proxy.h"

#include "support/scripted_peer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <vector>

extern char** environ;

namespace palavero_test {

namespace {

// Binding to port 0 lets the kernel pick the port; getsockname reads it back, and closing the
// socket frees it again for the proxy.
int free_loopback_port() {
    int sock = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    int port = 0;
    if (sock >= 0 && bind(sock, reinterpret_cast<sockaddr*>(&address), size) == 0 &&
        getsockname(sock, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
        port = ntohs(address.sin_port);
    }
    if (sock >= 0)
        close(sock);
    return port;
}

bool accepts_connections(int port) {
    int sock = connect_loopback(port);
    if (sock < 0)
        return false;
    close(sock);
    return true;
}

} // namespace

SocksProxy::SocksProxy(const std::string& user, const std::string& password) {
    // The port is chosen before the proxy binds it; another process may take
    // it in between, so try a few.
    for (int attempt = 0; attempt < 3 && !running(); ++attempt)
        start(user, password);
}

SocksProxy::~SocksProxy() {
    stop();
}

bool SocksProxy::start(const std::string& user, const std::string& password) {
    port_ = free_loopback_port();
    if (port_ == 0)
        return false;
    std::string port_text = std::to_string(port_);
    std::vector<std::string> args = {"microsocks", "-i", "127.0.0.1", "-p", port_text};
    // Credentials are passed when either one is set; when both are empty they are left out, so no
    // authentication is asked.
    if (!user.empty() || !password.empty()) {
        args.insert(args.end(), {"-u", user, "-P", password});
    }
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Only standard output is discarded; standard error stays the test's.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid;
    int rc = posix_spawnp(&pid, "microsocks", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        return false;
    pid_ = pid;

    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < deadline) {
        int status;
        // A child that has already exited is reaped here, so pid_ is cleared rather than left for
        // stop.
        if (waitpid(pid_, &status, WNOHANG) == pid_) { // could not listen
            pid_ = -1;
            return false;
        }
        if (accepts_connections(port_))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Timed out while the proxy still runs, so it is ended before the constructor tries again.
    stop();
    return false;
}

void SocksProxy::stop() {
    if (pid_ <= 0)
        return;
    // After SIGTERM, stop waits for the end with no time limit.
    kill(pid_, SIGTERM);
    int status;
    waitpid(pid_, &status, 0);
    pid_ = -1;
}

} // namespace palavero_test
