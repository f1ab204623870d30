/*
 * Hands command lines between starts of the program over a Unix stream socket in a private
 * per-user folder. TakeOrFind holds an exclusive flock on the folder's lock file while it either
 * connects to a socket that answers (kRunning, keeping the connection in peerFd_ for Forward) or
 * replaces a dead socket with a listening one (kFirst). Forward sends one fixed-size, zero-padded
 * block and waits for a one-byte acknowledgement. Serve starts two threads: AcceptLoop reads each
 * block and queues it under queueLock_, and HandleLoop pops the queue and calls the handler, so a
 * slow handler never delays an acknowledgement. Stop wakes both threads, joins them, then removes
 * the socket and the lock file.
 */
#include "app/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "app/command_line.h"
#include "platform/core/device_folder.h"

namespace {

// How long a second start waits for the running instance to handle its
// command line, and how long the running instance waits for the bytes of
// one that connected.
constexpr int kAnswerTimeoutSeconds = 30;
constexpr int kReceiveTimeoutSeconds = 5;

// The 64-bit hash is printed as 16 lowercase hex digits; buf holds those and the terminator, so
// each device path maps to one fixed folder name.
std::string hash_text(const std::string& s) {
    std::uint64_t h = 1469598103934665603ull; // FNV-1a
    for (unsigned char c : s) {
        h ^= c;
        h *= 1099511628211ull;
    }
    char buf[17];
    std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(h));
    return buf;
}

// An existing folder counts only if it passes IsPrivateFolder, so one made beforehand by someone
// else, or with group or other bits, gives false instead of being used.
bool make_private_folder(const std::string& path) {
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
        return false;
    return IsPrivateFolder(path);
}

void set_timeout(int fd, int option, int seconds) {
    timeval tv{};
    tv.tv_sec = seconds;
    ::setsockopt(fd, SOL_SOCKET, option, &tv, sizeof tv);
}

// The path and its terminator must fit in sun_path: with Linux's 108-byte sun_path a 107-byte path
// fits and a 108-byte one fails.
bool fill_address(const std::string& path, sockaddr_un* addr) {
    std::memset(addr, 0, sizeof *addr);
    addr->sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof addr->sun_path)
        return false;
    std::memcpy(addr->sun_path, path.c_str(), path.size() + 1);
    return true;
}

bool write_all(int fd, const char* data, size_t size) {
    while (size > 0) {
        // MSG_NOSIGNAL turns a peer that closed its end into an error return instead of SIGPIPE
        // ending the process.
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        // Zero bytes, or any error other than EINTR (including a send time-out), ends the write as
        // a failure.
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// Resets to -1, so later calls, as from Stop and then the destructor, close nothing twice.
void close_fd(int& fd) {
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

// Opens and locks the lock file at `path`. The file is removed when the
// running instance ends, so a lock taken on a file that has meanwhile been
// removed or replaced guards nothing: then it is opened anew. -1 on failure.
int lock_file(const std::string& path) {
    // Each try that finds the file removed or replaced between open and lock closes it and opens
    // again; after 100 tries the caller gets -1.
    for (int tries = 0; tries < 100; ++tries) {
        // O_NOFOLLOW refuses a symbolic link put in place of the lock file.
        const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0)
            return -1;
        // Blocks until the lock is free and retries only when a signal interrupts the wait.
        while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
        }
        struct stat held {
        }, now{};
        // The locked descriptor and the path must name the same inode on the same device;
        // otherwise remove_lock_file unlinked the file after this open, and the lock guards
        // nothing.
        if (::fstat(fd, &held) == 0 && ::lstat(path.c_str(), &now) == 0 &&
            held.st_ino == now.st_ino && held.st_dev == now.st_dev)
            return fd;
        ::close(fd);
    }
    return -1;
}

// Removes the lock file under its own lock, so that nobody holds it while
// it goes.
void remove_lock_file(const std::string& path) {
    // Taking the lock first means a process inside TakeOrFind either finishes before the unlink or
    // reopens a fresh file afterwards.
    const int fd = lock_file(path);
    if (fd < 0)
        return;
    ::unlink(path.c_str());
    ::close(fd);
}

} // namespace

bool IsPrivateFolder(const std::string& path) {
    struct stat st {};
    if (path.empty() || ::lstat(path.c_str(), &st) != 0)
        return false;
    // Any group or other permission bit fails the check, and lstat makes a symbolic link to a
    // folder fail too.
    return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
}

std::string InstanceFolder() {
    const std::string device = device_root();
    if (device.empty())
        return "";
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    // The runtime folder is used only when it is absolute and itself private; otherwise the
    // device's private folder is the fallback.
    if (runtime && runtime[0] == '/' && IsPrivateFolder(runtime)) {
        const std::string folder = std::string(runtime) + "/palavero-" + hash_text(device);
        return make_private_folder(folder) ? folder : "";
    }
    const std::string privateDir = device_private_dir();
    if (privateDir.empty() || !IsPrivateFolder(privateDir))
        return "";
    const std::string folder = privateDir + "/instance";
    return make_private_folder(folder) ? folder : "";
}

MSingleInstance::MSingleInstance(std::string folder) : folder_(std::move(folder)) {}

MSingleInstance::~MSingleInstance() {
    Stop();
    close_fd(peerFd_);
}

std::string MSingleInstance::SocketPath() const {
    return folder_.empty() ? "" : folder_ + "/socket";
}

MSingleInstance::Claim MSingleInstance::TakeOrFind() {
    // The folder may have changed hands since it was looked up.
    if (!IsPrivateFolder(folder_))
        return Claim::kUnavailable;
    sockaddr_un addr;
    if (!fill_address(SocketPath(), &addr))
        return Claim::kUnavailable;

    // The lock spans both the connect and the bind, so two processes starting together cannot both
    // find no answer and both bind: the second waits, then connects to the first's socket.
    const int lockFd = lock_file(folder_ + "/lock");
    if (lockFd < 0)
        return Claim::kUnavailable;

    Claim claim = Claim::kUnavailable;
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
        // Kept open for Forward, which sends on this same connection.
        peerFd_ = fd;
        claim = Claim::kRunning;
    } else {
        close_fd(fd);
        // Nobody answers: whatever socket file is left belongs to an instance
        // that ended without removing it.
        ::unlink(addr.sun_path);
        fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
            ::listen(fd, 8) == 0) {
            listenFd_ = fd;
            claim = Claim::kFirst;
        } else {
            close_fd(fd);
        }
    }
    ::flock(lockFd, LOCK_UN);
    ::close(lockFd);
    // By now the socket is bound and listening, or connected, so releasing the lock lets a waiting
    // starter connect to it.
    return claim;
}

bool MSingleInstance::Forward(std::string_view commandLine) {
    if (peerFd_ < 0)
        return false;
    // Always sends the full block; the text is cut one byte short so the last byte stays zero,
    // e.g. a 2000-byte command line sends its first 1023 bytes and padding.
    std::vector<char> buffer(kForwardedCommandLineBytes, 0);
    std::memcpy(buffer.data(), commandLine.data(),
                std::min(commandLine.size(), kForwardedCommandLineBytes - 1));
    set_timeout(peerFd_, SO_SNDTIMEO, kAnswerTimeoutSeconds);
    // The receive time-out bounds the wait for the acknowledgement; on expiry recv fails and
    // answered stays false.
    set_timeout(peerFd_, SO_RCVTIMEO, kAnswerTimeoutSeconds);
    bool answered = false;
    if (write_all(peerFd_, buffer.data(), buffer.size())) {
        char ack = 0;
        ssize_t n;
        do
            n = ::recv(peerFd_, &ack, 1, 0);
        while (n < 0 && errno == EINTR);
        // A closed connection (0) or an error means the running instance did not take the text.
        answered = n == 1;
    }
    // The connection serves one hand-over; a second Forward returns false.
    close_fd(peerFd_);
    return answered;
}

void MSingleInstance::Serve(std::function<void(const char*)> handler) {
    // Needs a kFirst claim and runs once; a call while already serving does nothing.
    if (listenFd_ < 0 || acceptThread_.joinable())
        return;
    if (::pipe2(stopPipe_, O_CLOEXEC) != 0)
        return;
    handler_ = std::move(handler);
    stopping_ = false;
    // Both threads use this object; the destructor calls Stop, which joins them before the members
    // go.
    handleThread_ = std::thread([this] { HandleLoop(); });
    acceptThread_ = std::thread([this] { AcceptLoop(); });
}

void MSingleInstance::Stop() {
    if (acceptThread_.joinable()) {
        const char stop = 1;
        // Any byte on the pipe makes AcceptLoop's poll return, so its result is not needed.
        [[maybe_unused]] ssize_t n = ::write(stopPipe_[1], &stop, 1);
        acceptThread_.join();
    }
    if (handleThread_.joinable()) {
        {
            std::lock_guard<std::mutex> lock(queueLock_);
            stopping_ = true;
            // Queued texts are dropped here; HandleLoop reads stopping_ only with the lock held,
            // so a handler call already running finishes before join returns.
            queue_.clear();
        }
        queued_.notify_all();
        handleThread_.join();
    }
    close_fd(stopPipe_[0]);
    close_fd(stopPipe_[1]);
    // Only a kFirst instance owns the socket and the lock file; a kRunning or unclaimed one leaves
    // both in place.
    if (listenFd_ >= 0) {
        ::unlink(SocketPath().c_str());
        close_fd(listenFd_);
        remove_lock_file(folder_ + "/lock");
    }
}

void MSingleInstance::AcceptLoop() {
    while (true) {
        pollfd fds[2] = {{listenFd_, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        // A stop request wins over a connection waiting at the same time.
        if (fds[1].revents)
            return;
        if (!(fds[0].revents & POLLIN))
            continue;
        int client = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0)
            continue;
        // Clients are served in turn on this thread, each recv waiting at most
        // kReceiveTimeoutSeconds.
        ReceiveFrom(client);
        ::close(client);
    }
}

void MSingleInstance::ReceiveFrom(int fd) {
    // The folder is private, but the socket is the door: only this user's
    // own processes may hand over a command line.
    ucred cred{};
    socklen_t len = sizeof cred;
    // Refused before reading: another user's connection is closed without an acknowledgement.
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != ::geteuid())
        return;
    set_timeout(fd, SO_RCVTIMEO, kReceiveTimeoutSeconds);
    std::vector<char> buffer(kForwardedCommandLineBytes, 0);
    size_t got = 0;
    // Reads until the block is full, the stream ends, a time-out or an error; whatever arrived
    // before that is still used.
    while (got < buffer.size()) {
        const ssize_t n = ::recv(fd, buffer.data() + got, buffer.size() - got, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += static_cast<size_t>(n);
    }
    // Read up to the terminator, which the last byte always is.
    buffer.back() = 0;
    // The string is built from the data up to the first zero, so the padding is left out; a sender
    // that sent nothing queues nothing but is still acknowledged.
    if (got > 0) {
        std::lock_guard<std::mutex> lock(queueLock_);
        queue_.emplace_back(buffer.data());
    }
    queued_.notify_one();
    // Taken: the sender may end now, whatever the handler will meet.
    const char ack = 1;
    write_all(fd, &ack, 1);
}

void MSingleInstance::HandleLoop() {
    std::unique_lock<std::mutex> lock(queueLock_);
    while (true) {
        // Woken by a new text or by Stop; stopping_ is checked first, so a stop drops what is
        // still queued.
        queued_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        if (stopping_)
            return;
        const std::string text = std::move(queue_.front());
        queue_.pop_front();
        // The lock is released while the handler runs, so ReceiveFrom can keep queueing and
        // acknowledging meanwhile.
        lock.unlock();
        if (handler_)
            handler_(text.c_str());
        lock.lock();
    }
}
