/*
 * Checks for a newer build against a configured server. CheckForNewVersion parses the setting, and
 * version_query runs query_until on a detached thread, which resolves the name, connects, sends
 * the request and feeds received chunks to an MVersionReplyScanner, all against one steady-clock
 * deadline. The caller waits on a shared condition variable until slightly past that deadline. The
 * state shared with the thread is held through a shared_ptr, so a thread that outlives the wait
 * still writes into live memory. A newer announcement goes to the log pane and a warning box, and
 * RunStartUpVersionCheck wraps this with the setting check and the progress lines.
 */
#include "app/version_check.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "app/MJabberApp.h"
#include "app/settings.h"
#include "platform/core/registry.h"
#include "platform/core/settings_key.h"
#include "platform/core/wide_text.h"
#include "platform/window/window.h"
#include "ui/MHtmlWnd.h"

namespace {

using Clock = std::chrono::steady_clock;

// Clamped at 0 because poll treats a negative time-out as waiting forever; after the deadline
// every poll returns at once instead.
int remaining_ms(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// Only letters, digits, dots and hyphens pass, so no colon, slash, space or line break from the
// setting can reach the request line.
bool host_character(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '-';
}

// A dotted address directly, any other name through the name service (its
// first IPv4 address).
std::optional<in_addr> resolve_host(const std::string& name) {
    in_addr address{};
    if (inet_pton(AF_INET, name.c_str(), &address) == 1)
        return address;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(name.c_str(), nullptr, &hints, &found) != 0 || !found)
        return std::nullopt;
    // Only the first result is used; any further addresses are ignored.
    address = reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr;
    freeaddrinfo(found);
    return address;
}

// A connected TCP socket, or -1; the connect waits no longer than the deadline.
int open_socket(in_addr address, int port, Clock::time_point deadline) {
    // Non-blocking, so the connect and each send and receive can be bounded by poll against the
    // deadline.
    const int sock = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (sock < 0)
        return -1;
    const int one = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    to.sin_addr = address;
    // A non-blocking connect normally fails with EINPROGRESS. The socket becomes writable when the
    // attempt ends, and SO_ERROR then tells whether it succeeded. Any other errno, a poll time-out
    // or a pending error closes the socket.
    if (connect(sock, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        pollfd p{sock, POLLOUT, 0};
        int error = 0;
        socklen_t size = sizeof error;
        if (errno != EINPROGRESS || poll(&p, 1, remaining_ms(deadline)) != 1 ||
            getsockopt(sock, SOL_SOCKET, SO_ERROR, &error, &size) != 0 || error != 0) {
            close(sock);
            return -1;
        }
    }
    return sock;
}

// Partial sends advance the offset. When send would block, it waits for writability until the
// deadline. A return of 0, any other error or a time-out gives false. MSG_NOSIGNAL keeps a peer
// that closed from raising SIGPIPE.
bool send_all(int sock, const std::string& bytes, Clock::time_point deadline) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = send(sock, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
            continue;
        }
        pollfd p{sock, POLLOUT, 0};
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) &&
            poll(&p, 1, remaining_ms(deadline)) == 1)
            continue;
        return false;
    }
    return true;
}

// One receive of at most a chunk; the count, 0 when the server closed, -1
// on error or when the deadline passed.
ssize_t receive_chunk(int sock, char* buffer, Clock::time_point deadline) {
    pollfd p{sock, POLLIN, 0};
    if (poll(&p, 1, remaining_ms(deadline)) != 1)
        return -1;
    // The caller's buffer is allocated with exactly kVersionChunkBytes, matching this length.
    return recv(sock, buffer, kVersionChunkBytes, 0);
}

std::optional<version_announcement>
query_until(const version_server& server, const std::string& request, Clock::time_point deadline) {
    const std::optional<in_addr> address = resolve_host(server.name);
    // A look-up that used up the whole bound ends the query before any connect is tried.
    if (!address || remaining_ms(deadline) == 0)
        return std::nullopt;
    const int sock = open_socket(*address, server.port, deadline);
    if (sock < 0)
        return std::nullopt;
    MVersionReplyScanner scanner;
    if (send_all(sock, request, deadline)) {
        auto buffer = std::make_unique<char[]>(kVersionChunkBytes);
        for (;;) {
            const ssize_t n = receive_chunk(sock, buffer.get(), deadline);
            // Reading stops on a close, an error or a time-out, or once the scanner wants no more
            // input.
            if (n <= 0 || scanner.Feed(std::string_view(buffer.get(), static_cast<std::size_t>(n))))
                break;
        }
    }
    close(sock);
    // A reply that ended after the opening marker but before the closing one is still parsed;
    // Block caps it at kVersionBlockMax.
    if (!scanner.FoundOpening())
        return std::nullopt;
    return version_parse_block(scanner.Block());
}

} // namespace

std::optional<version_server> version_server_parse(std::string_view text) {
    version_server server;
    const std::size_t colon = text.find(':');
    const std::string_view name = text.substr(0, colon);
    // 253 characters is the longest a DNS name may be written.
    if (name.empty() || name.size() > 253)
        return std::nullopt;
    for (char c : name)
        if (!host_character(c))
            return std::nullopt;
    if (colon != std::string_view::npos) {
        const std::string_view digits = text.substr(colon + 1);
        // At most five digits, so the port cannot overflow an int before its range check.
        if (digits.empty() || digits.size() > 5)
            return std::nullopt;
        int port = 0;
        for (char c : digits) {
            if (c < '0' || c > '9')
                return std::nullopt;
            port = port * 10 + (c - '0');
        }
        if (port < 1 || port > 65535)
            return std::nullopt;
        server.port = port;
    }
    server.name = std::string(name);
    server.host = std::string(text);
    return server;
}

std::string version_server_setting() {
    reg_key* key = reg_open_key(HKEY_LOCAL_MACHINE, kSettingsRegistryKey);
    char16_t buffer[128] = {};
    // The size is in bytes and leaves one char16_t free, so the buffer stays NUL-terminated; size
    // / 2 turns the returned byte count into characters.
    std::uint32_t size = sizeof buffer - sizeof(char16_t);
    std::uint32_t type = 0;
    const bool ok = key &&
                    reg_query_value(key, kVersionServerValue, &type, buffer, &size) == REG_OK &&
                    type == REG_SZ;
    reg_close_key(key);
    return ok ? utf8_from_wide(wide_until_nul(buffer, size / 2)) : std::string();
}

std::string version_request(const version_server& server, const std::string& version,
                            const std::string& serial) {
    // The host, with any port, goes both into the absolute URI and the Host header; version and
    // serial are inserted exactly as given.
    return "GET http://" + server.host +
           "/cgi/palavero_version_check5.pl?platform=HPC2000&platform_os=3.00&version=" + version +
           "&serial=" + serial + " HTTP/1.1\r\nHost: " + server.host + "\r\n\r\n";
}

std::optional<version_announcement> version_query(const version_server& server,
                                                  const std::string& version,
                                                  const std::string& serial, int boundMs) {
    // The exchange runs on a thread of its own: the name service has no
    // time limit of ours, so a look-up that outlives the bound is left to
    // finish there while the caller goes on.
    struct Shared {
        std::mutex lock;
        std::condition_variable done;
        bool finished = false;
        std::optional<version_announcement> result;
    };
    auto shared = std::make_shared<Shared>();
    const auto deadline = Clock::now() + std::chrono::milliseconds(boundMs);
    const std::string request = version_request(server, version, serial);
    // The thread captures copies of the server, the request, the deadline and the shared_ptr, so
    // nothing it touches lives on the caller's stack.
    std::thread([shared, server, request, deadline] {
        auto result = query_until(server, request, deadline);
        std::lock_guard<std::mutex> hold(shared->lock);
        shared->result = std::move(result);
        shared->finished = true;
        shared->done.notify_all();
    }).detach();
    std::unique_lock<std::mutex> hold(shared->lock);
    // A little beyond the deadline, for the thread to close its socket.
    shared->done.wait_until(hold, deadline + std::chrono::milliseconds(200),
                            [&] { return shared->finished; });
    // If the wait timed out, the answer is empty even when the thread finishes later; that later
    // write lands in the Shared kept alive by the thread's own copy.
    return shared->finished ? shared->result : std::nullopt;
}

bool CheckForNewVersion(MHtmlWnd* log, const std::string& server, const std::string& version,
                        const std::string& serial, int boundMs) {
    const std::optional<version_server> where = version_server_parse(server);
    if (!where)
        return false;
    const std::optional<version_announcement> answer =
        version_query(*where, version, serial, boundMs);
    // A well-formed announcement that names no build above kOwnBuildNumber counts the same as a
    // failure.
    if (!answer || !version_is_newer(*answer))
        return false;
    const std::string notice = version_notice_html(*answer);
    if (log)
        log->AppendHtml(notice);
    // The message box gets the notice converted with 1023 characters as its limit.
    const std::u16string text = wide_from_utf8(notice, 1023);
    msgbox_show(nullptr, text.c_str(), u"Palavero", MB_OK | MB_ICONWARNING);
    return true;
}

void RunStartUpVersionCheck(MJabberApp& app) {
    if (!app.Settings().checkVersion)
        return;
    // With no server set nobody is asked, so there is nothing to tell: a
    // "Checking..." and "not found" would report a check never made.
    const std::string server = version_server_setting();
    if (server.empty())
        return;
    MHtmlWnd* log = app.LogWindow();
    if (log)
        log->AppendHtml("<p>Checking for new version of Palavero...</p>");
    // A failed check and a reply that names no newer build both log "New version not found."
    if (!CheckForNewVersion(log, server, app.Version(), app.RequestTag()) && log)
        log->AppendHtml("<p>New version not found.</p><br>");
}
