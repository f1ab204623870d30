#pragma once
// A relay on a loopback port of the test's own in front of a server, so the
// server can vanish for a client and come back on the same port, and a test
// can read what the clients wrote to the server.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

// Listens on one loopback port and joins every connection to the server.
// Down, it neither listens nor keeps a connection.
class Relay {
  public:
    explicit Relay(int upstreamPort) : upstream_(upstreamPort) {}
    ~Relay() { Down(); }

    bool Up() {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        const int on = 1;
        ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<uint16_t>(port_));
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            ::listen(listener_, 4) != 0) {
            std::perror("relay");
            ::close(listener_);
            listener_ = -1;
            return false;
        }
        socklen_t len = sizeof a;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        stop_ = false;
        thread_ = std::thread([this] { Run(); });
        return true;
    }

    void Down() {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
        if (listener_ >= 0)
            ::close(listener_);
        listener_ = -1;
    }

    int port() const { return port_; }

    // The server gone without giving up the port: every connection is cut,
    // and new ones are closed as soon as they arrive, until Resume.
    void Pause() { paused_ = true; }
    void Resume() { paused_ = false; }
    // What the clients write from now on stays in the relay's socket buffers
    // and never reaches the server, as bytes in flight when a link dies;
    // the server's side still comes through. Pause then drops them.
    void Hold() {
        held_ = true;
        // Bytes the relay already polled for may still go through in the
        // pass under way; from the pass after it, none can.
        const unsigned long long seen = passes_;
        while (passes_ < seen + 2 && thread_.joinable())
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    void Release() { held_ = false; }

    // Everything the clients have written to the server so far.
    std::string ClientBytes() {
        std::lock_guard<std::mutex> hold(lock_);
        return fromClients_;
    }

  private:
    void Run() {
        std::vector<std::pair<int, int>> pairs;
        while (!stop_) {
            ++passes_;
            if (paused_) {
                for (auto [a, b] : pairs) {
                    ::close(a);
                    ::close(b);
                }
                pairs.clear();
            }
            std::vector<pollfd> fds = {{listener_, POLLIN, 0}};
            const bool held = held_;
            for (auto [a, b] : pairs) {
                fds.push_back({a, short(held ? 0 : POLLIN), 0});
                fds.push_back({b, POLLIN, 0});
            }
            if (::poll(fds.data(), fds.size(), 50) <= 0)
                continue;
            if (fds[0].revents & POLLIN) {
                const int client = ::accept(listener_, nullptr, nullptr);
                if (paused_) {
                    ::close(client);
                    continue;
                }
                const int server = ::socket(AF_INET, SOCK_STREAM, 0);
                sockaddr_in a{};
                a.sin_family = AF_INET;
                a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
                a.sin_port = htons(static_cast<uint16_t>(upstream_));
                if (client >= 0 &&
                    ::connect(server, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
                    pairs.emplace_back(client, server);
                } else {
                    ::close(client);
                    ::close(server);
                }
                continue;
            }
            for (size_t i = 0; i < pairs.size(); ++i) {
                bool broken = false;
                for (int side = 0; side < 2; ++side) {
                    if (!fds[1 + 2 * i + side].revents || (side == 0 && held))
                        continue;
                    const int from = side ? pairs[i].second : pairs[i].first;
                    const int to = side ? pairs[i].first : pairs[i].second;
                    char buf[4096];
                    const ssize_t n = ::recv(from, buf, sizeof buf, 0);
                    if (n > 0 && side == 0) {
                        std::lock_guard<std::mutex> hold(lock_);
                        fromClients_.append(buf, size_t(n));
                    }
                    broken |= n <= 0 || ::send(to, buf, size_t(n), MSG_NOSIGNAL) != n;
                }
                if (broken) {
                    ::close(pairs[i].first);
                    ::close(pairs[i].second);
                    pairs[i] = {-1, -1};
                }
            }
            std::erase(pairs, std::pair<int, int>{-1, -1});
        }
        // Going down takes every connection with it, as a stopped server does.
        for (auto [a, b] : pairs) {
            ::close(a);
            ::close(b);
        }
    }

    int upstream_;
    int port_ = 0;
    int listener_ = -1;
    std::atomic<bool> stop_{false};
    std::atomic<bool> paused_{false};
    std::atomic<bool> held_{false};
    std::atomic<unsigned long long> passes_{0};
    std::thread thread_;
    std::mutex lock_;
    std::string fromClients_;
};
