#include "platform/core/open_beneath.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <deque>
#include <string>
#include <vector>

namespace {

constexpr int kMaxLinks = 40;

std::atomic<int> g_openat2{-1}; // -1 not probed, 0 unusable, 1 usable
std::atomic<bool> g_force_walk{false};

std::deque<std::string> split(std::string_view path) {
    std::deque<std::string> parts;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string_view::npos)
            end = path.size();
        std::string_view part = path.substr(start, end - start);
        if (!part.empty() && part != ".")
            parts.emplace_back(part);
        start = end + 1;
    }
    return parts;
}

class Fd {
  public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(Fd&& o) noexcept : fd_(o.release()) {}
    Fd& operator=(Fd&& o) noexcept {
        if (this != &o) {
            reset();
            fd_ = o.release();
        }
        return *this;
    }
    int get() const { return fd_; }
    int release() {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void reset() {
        if (fd_ >= 0) {
            int saved = errno;
            ::close(fd_);
            errno = saved;
        }
        fd_ = -1;
    }

  private:
    int fd_;
};

int fail(int error) {
    errno = error;
    return -1;
}

// Opens name in dir without following a link there. With O_CREAT the file
// is first made with O_EXCL, so that a file this call created can be given
// its mode exactly.
int open_last(int dir, const std::string& name, int flags, mode_t mode) {
    flags |= O_NOFOLLOW | O_CLOEXEC;
    if (!(flags & O_CREAT))
        return ::openat(dir, name.c_str(), flags);
    for (int tries = 0; tries < 8; ++tries) {
        int fd = ::openat(dir, name.c_str(), flags | O_EXCL, mode);
        if (fd >= 0) {
            if (::fchmod(fd, mode) != 0) {
                int saved = errno;
                ::close(fd);
                ::unlinkat(dir, name.c_str(), 0);
                return fail(saved);
            }
            return fd;
        }
        if (errno != EEXIST || (flags & O_EXCL))
            return -1;
        fd = ::openat(dir, name.c_str(), flags & ~O_CREAT);
        if (fd >= 0 || errno != ENOENT)
            return fd; // ELOOP here: a link where the file would be
        // Removed between the two calls: try again.
    }
    return fail(EAGAIN);
}

// The target of the link name in dir, or false.
bool read_link(int dir, const std::string& name, std::string& target) {
    Fd link(::openat(dir, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (link.get() < 0)
        return false;
    struct stat st {};
    if (::fstat(link.get(), &st) != 0)
        return false;
    if (!S_ISLNK(st.st_mode)) {
        errno = EAGAIN; // swapped back while looking: resolve it again
        return false;
    }
    char buffer[4096];
    ssize_t n = ::readlinkat(link.get(), "", buffer, sizeof buffer);
    if (n < 0 || n == static_cast<ssize_t>(sizeof buffer))
        return n < 0 ? false : (errno = ENAMETOOLONG, false);
    target.assign(buffer, static_cast<std::size_t>(n));
    return true;
}

// Resolves the parts one by one: each folder is opened relative to the one
// before without following links, and a link is read and its target
// resolved under the same rules. ".." steps back along the folders
// already opened, never above dirfd.
int walk(int dirfd, std::deque<std::string> parts, int flags, mode_t mode,
         std::string_view hidden) {
    std::vector<Fd> folders; // opened beneath dirfd, innermost last
    int links = 0;
    auto push_target = [&](const std::string& target) {
        if (target.empty())
            return fail(ENOENT);
        if (target.front() == '/')
            return fail(EXDEV);
        if (++links > kMaxLinks)
            return fail(ELOOP);
        std::deque<std::string> more = split(target);
        parts.insert(parts.begin(), more.begin(), more.end());
        return 0;
    };
    while (!parts.empty()) {
        std::string part = std::move(parts.front());
        parts.pop_front();
        if (part == "..") {
            if (folders.empty())
                return fail(EXDEV);
            folders.pop_back();
            continue;
        }
        if (folders.empty() && !hidden.empty() && part == hidden)
            return fail(EACCES);
        int here = folders.empty() ? dirfd : folders.back().get();
        if (parts.empty()) {
            int fd = open_last(here, part, flags, mode);
            if (fd >= 0 || errno != ELOOP || (flags & O_NOFOLLOW))
                return fd;
            std::string target;
            if (!read_link(here, part, target)) {
                if (errno == EAGAIN) {
                    parts.push_front(part);
                    if (++links > kMaxLinks)
                        return fail(ELOOP);
                    continue;
                }
                return -1;
            }
            if (push_target(target) < 0)
                return -1;
            continue;
        }
        Fd next(::openat(here, part.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        if (next.get() < 0)
            return -1;
        struct stat st {};
        if (::fstat(next.get(), &st) != 0)
            return -1;
        if (S_ISLNK(st.st_mode)) {
            char buffer[4096];
            ssize_t n = ::readlinkat(next.get(), "", buffer, sizeof buffer);
            if (n < 0)
                return -1;
            if (n == static_cast<ssize_t>(sizeof buffer))
                return fail(ENAMETOOLONG);
            if (push_target(std::string(buffer, static_cast<std::size_t>(n))) < 0)
                return -1;
            continue;
        }
        if (!S_ISDIR(st.st_mode))
            return fail(ENOTDIR);
        folders.push_back(std::move(next));
    }
    // Nothing left: the folder itself, or one reached through links.
    int here = folders.empty() ? dirfd : folders.back().get();
    if (flags & O_CREAT)
        return fail(EISDIR);
    return ::openat(here, ".", flags | O_CLOEXEC);
}

long call_openat2(int dirfd, const char* path, int flags, mode_t mode, std::uint64_t resolve) {
    open_how how{};
    how.flags = static_cast<std::uint64_t>(flags);
    // O_TMPFILE includes O_DIRECTORY's bit, so it is tested whole: a mode
    // given with a plain O_DIRECTORY open would make the kernel refuse it.
    bool makes_file = (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE;
    how.mode = makes_file ? mode : 0;
    how.resolve = resolve;
    return ::syscall(SYS_openat2, dirfd, path, &how, sizeof how);
}

bool openat2_usable() {
    int known = g_openat2.load();
    if (known >= 0)
        return known == 1;
    long fd = call_openat2(AT_FDCWD, ".", O_PATH | O_CLOEXEC, 0, RESOLVE_BENEATH);
    // Missing in old kernels (ENOSYS); container filters often answer EPERM.
    bool usable = fd >= 0 || (errno != ENOSYS && errno != EPERM);
    if (fd >= 0)
        ::close(static_cast<int>(fd));
    g_openat2.store(usable ? 1 : 0);
    return usable;
}

} // namespace

bool open_beneath_uses_openat2() {
    return openat2_usable();
}

void open_beneath_force_walk(bool walk) {
    g_force_walk.store(walk);
}

int open_beneath(int dirfd, std::string_view relative, int flags, mode_t mode,
                 std::string_view hidden) {
    if (dirfd < 0)
        return fail(EBADF);
    if (relative.find('\0') != std::string_view::npos)
        return fail(EINVAL);
    std::deque<std::string> parts = split(relative);
    if (!parts.empty() && !hidden.empty() && parts.front() == hidden)
        return fail(EACCES);
    bool plain = true; // no "..": the kernel may resolve it all at once
    std::string joined;
    for (const std::string& part : parts) {
        plain = plain && part != "..";
        joined += (joined.empty() ? "" : "/") + part;
    }
    if (plain && !g_force_walk.load() && openat2_usable()) {
        // Links are left to the walk, which keeps them out of the hidden
        // entry; the kernel answers ELOOP when it meets one.
        constexpr std::uint64_t kResolve =
            RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS | RESOLVE_NO_SYMLINKS;
        if (joined.empty())
            joined = ".";
        bool create = (flags & O_CREAT) && !(flags & O_EXCL);
        for (int tries = 0; tries < 8; ++tries) {
            long fd = call_openat2(dirfd, joined.c_str(), flags | O_CLOEXEC | (create ? O_EXCL : 0),
                                   mode, kResolve);
            if (fd >= 0) {
                if ((flags & O_CREAT) && ::fchmod(static_cast<int>(fd), mode) != 0) {
                    int saved = errno;
                    ::close(static_cast<int>(fd));
                    return fail(saved);
                }
                return static_cast<int>(fd);
            }
            if (create && errno == EEXIST) {
                fd = call_openat2(dirfd, joined.c_str(), (flags & ~O_CREAT) | O_CLOEXEC, 0,
                                  kResolve);
                if (fd >= 0)
                    return static_cast<int>(fd);
                if (errno == ENOENT)
                    continue;
            }
            if (errno == ELOOP)
                break; // a link on the way: resolve it part by part
            if (errno == EAGAIN)
                continue; // a rename elsewhere raced the lookup
            return -1;
        }
    }
    return walk(dirfd, std::move(parts), flags, mode, hidden);
}
