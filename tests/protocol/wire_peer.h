#pragma once
// The far end of a conn for tests: a connected socket pair whose one end the
// conn takes as its pre-connected socket, while the test reads what was sent
// and writes what the "server" says on the other.

#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

class WirePeer {
  public:
    WirePeer() {
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds_) != 0)
            fds_[0] = fds_[1] = -1;
    }
    ~WirePeer() {
        close_peer();
        // The client end belongs to the conn once handed over; close it only
        // when the test kept it.
        if (!handed_over_ && fds_[0] >= 0)
            ::close(fds_[0]);
    }
    WirePeer(const WirePeer&) = delete;
    WirePeer& operator=(const WirePeer&) = delete;

    // The end to give to conn_create; the conn closes it from then on.
    int hand_over() {
        handed_over_ = true;
        return fds_[0];
    }

    // Everything the client has sent, waiting up to `wait_ms` for the first
    // byte and then as long as more keeps coming within `idle_ms`.
    std::string read(int wait_ms = 1000, int idle_ms = 20) {
        std::string out;
        int wait = wait_ms;
        for (;;) {
            pollfd pfd{fds_[1], POLLIN, 0};
            if (::poll(&pfd, 1, wait) <= 0)
                break;
            char buffer[8192];
            ssize_t n = ::recv(fds_[1], buffer, sizeof buffer, 0);
            if (n <= 0)
                break;
            out.append(buffer, size_t(n));
            wait = idle_ms;
        }
        return out;
    }

    bool write(const std::string& bytes) {
        size_t done = 0;
        while (done < bytes.size()) {
            ssize_t n = ::send(fds_[1], bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            done += size_t(n);
        }
        return true;
    }

    void close_peer() {
        if (fds_[1] >= 0) {
            ::close(fds_[1]);
            fds_[1] = -1;
        }
    }

    int peer_fd() const { return fds_[1]; }

  private:
    int fds_[2];
    bool handed_over_ = false;
};
