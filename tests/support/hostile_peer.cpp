/*
 * Logs in to the test's Prosody with the legacy "jabber:iq:auth" login and then writes the test's
 * bytes to the socket unchanged. A reader thread started in the constructor runs drain(), which
 * appends everything received to received_ under lock_ and wakes arrived_. The constructor,
 * wait_for(), received() and closed() read that shared state under the same lock. The destructor
 * shuts the socket down, which ends drain(), joins the thread, and only then closes the
 * descriptor.
 */
#include "support/hostile_peer.h"

#include "support/prosody_server.h"
#include "support/scripted_peer.h"

#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace palavero_test {

namespace {

// The answer to the login request: an iq tag holding the request's id.
// Nothing is parsed; the server writes each tag whole.
bool login_answered(const std::string& received, const std::string& id, bool* accepted) {
    // Only the id written in single quotes, as it is sent below, matches.
    const size_t at = received.find("id='" + id + "'");
    if (at == std::string::npos)
        return false;
    // The tag runs from the nearest '<' before the id to the next '>' after it. So "<iq
    // type='result' id='hostile-login'/>" is checked for type='result' within that one tag only.
    const size_t start = received.rfind('<', at);
    const std::string tag = received.substr(start, received.find('>', at) - start);
    *accepted = tag.find("type='result'") != std::string::npos;
    return true;
}

} // namespace

HostilePeer::HostilePeer(const ProsodyServer& server, const std::string& user,
                         const std::string& password, const std::string& resource, int limit_ms)
    : jid_(server.bare_jid(user) + "/" + resource) {
    sock_ = connect_loopback(server.c2s_port());
    if (sock_ < 0) {
        error_ = "cannot connect to port " + std::to_string(server.c2s_port());
        return;
    }
    // A server that stops reading must not hold the test forever.
    const timeval limit{limit_ms / 1000, (limit_ms % 1000) * 1000};
    setsockopt(sock_, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    // The reader starts before anything is sent, so the replies are drained and the wait below can
    // see them.
    reader_ = std::thread(&HostilePeer::drain, this);
    const std::string id = "hostile-login";
    send("<?xml version='1.0'?><stream:stream to='" + server.vhost() +
         "' xmlns='jabber:client' xmlns:stream='http://etherx.jabber.org/streams'>");
    send("<iq type='set' id='" + id + "'><query xmlns='jabber:iq:auth'><username>" + user +
         "</username><password>" + password + "</password><resource>" + resource +
         "</resource></query></iq>");
    std::unique_lock<std::mutex> hold(lock_);
    bool accepted = false;
    // Returns on the answer, on the connection ending, or after limit_ms. A close without an
    // answer leaves accepted false.
    const bool answered = arrived_.wait_for(hold, std::chrono::milliseconds(limit_ms), [&] {
        return login_answered(received_, id, &accepted) || closed_;
    });
    logged_in_ = answered && accepted;
    if (!logged_in_)
        error_ = "the login as " + jid_ + " was not accepted; the server sent:\n" + received_;
}

HostilePeer::~HostilePeer() {
    // shutdown rather than close makes the blocked recv return 0 while the descriptor stays valid
    // until the thread has been joined.
    if (sock_ >= 0)
        ::shutdown(sock_, SHUT_RDWR); // wakes the drain
    if (reader_.joinable())
        reader_.join();
    if (sock_ >= 0)
        ::close(sock_);
}

bool HostilePeer::send(const std::string& bytes) {
    size_t done = 0;
    while (sock_ >= 0 && done < bytes.size()) {
        // MSG_NOSIGNAL turns a write to a closed peer into an error instead of a SIGPIPE that
        // would end the test process.
        const ssize_t n = ::send(sock_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += size_t(n);
    }
    return sock_ >= 0;
}

// The predicate is checked first, so a marker that has already arrived, even long ago, returns
// true at once.
bool HostilePeer::wait_for(const std::string& marker, int limit_ms) {
    std::unique_lock<std::mutex> hold(lock_);
    return arrived_.wait_for(hold, std::chrono::milliseconds(limit_ms),
                             [&] { return received_.find(marker) != std::string::npos; });
}

std::string HostilePeer::received() const {
    std::lock_guard<std::mutex> hold(lock_);
    return received_;
}

bool HostilePeer::closed() const {
    std::lock_guard<std::mutex> hold(lock_);
    return closed_;
}

void HostilePeer::drain() {
    char buffer[16384];
    while (true) {
        const ssize_t n = ::recv(sock_, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR)
            continue;
        std::lock_guard<std::mutex> hold(lock_);
        // An orderly close, an error and the destructor's shutdown all end here and mark the
        // connection closed.
        if (n <= 0) {
            closed_ = true;
            arrived_.notify_all();
            return;
        }
        received_.append(buffer, size_t(n));
        arrived_.notify_all();
    }
}

} // namespace palavero_test
