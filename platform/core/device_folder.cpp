#include "platform/core/device_folder.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <set>
#include <system_error>

#include "platform/core/device_location.h"
#include "platform/core/open_beneath.h"
#include "platform/core/registry_defaults.h"

namespace fs = std::filesystem;

namespace {

// Set while this thread fills a device, so that the registry calls made by
// the filling do not start another filling.
thread_local bool t_filling = false;

std::mutex g_filled_mutex;
std::set<std::string> g_filled; // roots this process has seen filled

std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

constexpr char kPrivateName[] = ".palavero";

class Fd {
  public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }

  private:
    int fd_;
};

// Creates every missing folder of the absolute path with mode 0700, then
// checks that the last one is a folder of this user. A device folder of the
// user's own that others may enter or write (made by hand, or unpacked
// with loose modes) is tightened to 0700; anyone else's is refused.
bool make_device_dirs(const fs::path& path) {
    fs::path partial;
    for (const fs::path& part : path) {
        partial /= part;
        if (::mkdir(partial.c_str(), 0700) == 0)
            ::chmod(partial.c_str(), 0700); // exactly, whatever the umask
        else if (errno != EEXIST)
            return false;
    }
    Fd dir(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat st {};
    if (dir.get() < 0 || ::fstat(dir.get(), &st) != 0 || !S_ISDIR(st.st_mode))
        return false;
    if (st.st_uid != ::geteuid())
        return false;
    return (st.st_mode & 077) == 0 || ::fchmod(dir.get(), 0700) == 0;
}

// The private sub-folder, made 0700 if missing. Refused when it is a link,
// not this user's, or writable by others: someone else may have put files
// there. Other loose bits of the user's own folder are tightened.
bool make_private_dir(const fs::path& root) {
    Fd parent(::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (parent.get() < 0)
        return false;
    bool made = ::mkdirat(parent.get(), kPrivateName, 0700) == 0;
    if (!made && errno != EEXIST)
        return false;
    Fd dir(::openat(parent.get(), kPrivateName, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    if (dir.get() < 0 || ::fstat(dir.get(), &st) != 0 || !S_ISDIR(st.st_mode))
        return false;
    if (st.st_uid != ::geteuid() || (st.st_mode & 022) != 0)
        return false;
    // Made just now: exactly 0700, whatever the umask.
    return ((st.st_mode & 077) == 0 && !made) || ::fchmod(dir.get(), 0700) == 0;
}

bool path_exists(const fs::path& p) {
    std::error_code ec;
    return fs::exists(p, ec);
}

// Copies one file of the resources into the device, unless the device has
// it already. The copy is made beneath the device folder like any device
// file: mode 0600, never through a link that leads out.
bool copy_file_in(int root, const fs::path& from, const std::string& relative) {
    Fd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
    if (in.get() < 0)
        return false;
    Fd out(open_beneath(root, relative, O_WRONLY | O_CREAT | O_EXCL, 0600, kPrivateName));
    if (out.get() < 0)
        return errno == EEXIST;
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(in.get(), buffer, sizeof buffer);
        if (n == 0)
            return true;
        if (n < 0)
            return false;
        for (ssize_t done = 0; done < n;) {
            ssize_t w = ::write(out.get(), buffer + done, static_cast<std::size_t>(n - done));
            if (w <= 0)
                return false;
            done += w;
        }
    }
}

bool make_folder_in(int root, const std::string& relative) {
    fs::path rel(relative);
    std::string parent_path = rel.parent_path().string();
    Fd parent(open_beneath(root, parent_path, O_PATH | O_DIRECTORY, 0, kPrivateName));
    if (parent.get() < 0)
        return false;
    std::string name = rel.filename().string();
    if (::mkdirat(parent.get(), name.c_str(), 0700) == 0) {
        Fd made(::openat(parent.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW));
        return made.get() >= 0 && ::fchmod(made.get(), 0700) == 0;
    }
    return errno == EEXIST;
}

bool copy_files_in(const fs::path& root, const fs::path& files) {
    Fd dir(::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() < 0)
        return false;
    bool ok = true;
    std::error_code ec;
    fs::recursive_directory_iterator it(files, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        std::string relative = it->path().lexically_relative(files).string();
        if (it->is_directory(ec))
            ok = make_folder_in(dir.get(), relative) && ok;
        else if (it->is_regular_file(ec))
            ok = copy_file_in(dir.get(), it->path(), relative) && ok;
    }
    return ok && !ec;
}

// Makes a file in the private folder, mode 0600 exactly.
int open_private_file(const fs::path& priv, const char* name, int flags) {
    Fd dir(::open(priv.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    return dir.get() < 0 ? -1 : open_beneath(dir.get(), name, flags | O_CREAT, 0600);
}

// Copies the device files and the default registry of the resources into a
// fresh device. Holds a lock file so that two processes starting on the
// same fresh device fill it once.
void fill(const fs::path& root) {
    fs::path priv = root / kPrivateName;
    if (!make_private_dir(root))
        return;
    int lock = open_private_file(priv, "fill.lock", O_RDWR);
    if (lock < 0)
        return;
    ::flock(lock, LOCK_EX);
    fs::path marker = priv / "filled";
    std::string resources = device_resource_dir();
    if (!path_exists(marker) && !resources.empty()) {
        t_filling = true;
        bool copied = true;
        fs::path files = fs::path(resources) / "device" / "files";
        if (path_exists(files))
            copied = copy_files_in(root, files);
        bool imported =
            reg_import_defaults((fs::path(resources) / "device" / "registry.txt").string());
        t_filling = false;
        if (copied && imported) {
            int fd = open_private_file(priv, "filled", O_WRONLY);
            if (fd >= 0)
                ::close(fd);
        }
    }
    ::flock(lock, LOCK_UN);
    ::close(lock);
}

// A device path as a path relative to the device folder, its parts joined
// with '/'. False when the path is no device path or would leave the
// folder by its own parts.
bool device_relative(std::string_view device_path, std::string& relative) {
    if (device_path.empty())
        return false;
    if (device_path.find('\0') != std::string_view::npos)
        return false;
    if (device_path.find('/') != std::string_view::npos)
        return false;
    if (device_path.find(':') != std::string_view::npos)
        return false;
    relative.clear();
    std::size_t start = 0;
    while (start <= device_path.size()) {
        std::size_t end = device_path.find('\\', start);
        if (end == std::string_view::npos)
            end = device_path.size();
        std::string_view part = device_path.substr(start, end - start);
        if (part == "..")
            return false;
        // The product's private files (the key file) are no device files.
        if (relative.empty() && part == kPrivateName)
            return false;
        if (!part.empty() && part != ".") {
            if (!relative.empty())
                relative += '/';
            relative += part;
        }
        start = end + 1;
    }
    return true;
}

bool is_inside(const fs::path& path, const fs::path& root) {
    auto r = root.begin();
    auto p = path.begin();
    for (; r != root.end(); ++r, ++p)
        if (p == path.end() || *p != *r)
            return false;
    return true;
}

// Where path leads when a file is opened or created there: every link
// followed, also one whose target does not exist yet (which the library's
// weakly_canonical leaves as it is). Empty when it cannot be told, or the
// links go round in a loop.
fs::path resolve_links(fs::path path) {
    constexpr int kMaxLinks = 40;
    for (int links = 0; links <= kMaxLinks; ++links) {
        std::error_code ec;
        fs::path real = fs::weakly_canonical(path, ec);
        if (ec)
            return {};
        // The parts that exist are resolved; the first one that does not may
        // still be a dangling link.
        fs::path prefix;
        auto it = real.begin();
        for (; it != real.end(); ++it) {
            fs::path next = prefix / *it;
            if (!fs::exists(next, ec))
                break;
            prefix = std::move(next);
        }
        if (it == real.end())
            return real;
        fs::path first = prefix / *it;
        if (!fs::is_symlink(fs::symlink_status(first, ec)))
            return real;
        fs::path target = fs::read_symlink(first, ec);
        if (ec)
            return {};
        path = target.is_absolute() ? target : prefix / target;
        for (++it; it != real.end(); ++it)
            path /= *it;
    }
    return {};
}

} // namespace

std::string device_resource_dir() {
    std::string over = env("PALAVERO_RESOURCE_DIR");
    if (!over.empty())
        return path_exists(over) ? over : std::string();
#ifdef PALAVERO_BUILD_RESOURCE_DIR
    if (path_exists(PALAVERO_BUILD_RESOURCE_DIR))
        return PALAVERO_BUILD_RESOURCE_DIR;
#endif
#ifdef PALAVERO_INSTALL_RESOURCE_DIR
    if (path_exists(PALAVERO_INSTALL_RESOURCE_DIR))
        return PALAVERO_INSTALL_RESOURCE_DIR;
#endif
    return {};
}

std::string device_root() {
    std::string location = device_location();
    if (location.empty() || !make_device_dirs(location))
        return {};
    if (t_filling)
        return location;
    {
        std::lock_guard<std::mutex> lock(g_filled_mutex);
        if (g_filled.count(location))
            return location;
    }
    fill(location);
    std::lock_guard<std::mutex> lock(g_filled_mutex);
    g_filled.insert(location);
    return location;
}

std::string device_private_dir() {
    std::string root = device_root();
    if (root.empty() || !make_private_dir(root))
        return {};
    return (fs::path(root) / kPrivateName).string();
}

int device_open(std::string_view device_path, int flags, mode_t mode) {
    std::string relative;
    if (!device_relative(device_path, relative)) {
        errno = EINVAL;
        return -1;
    }
    std::string root = device_root();
    if (root.empty()) {
        errno = ENOENT;
        return -1;
    }
    Fd dir(::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() < 0)
        return -1;
    return open_beneath(dir.get(), relative, flags, mode & 0600, kPrivateName);
}

bool device_read_file(std::string_view device_path, std::string& contents, std::size_t max_bytes) {
    contents.clear();
    Fd fd(device_open(device_path, O_RDONLY | O_NONBLOCK));
    struct stat st {};
    if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n == 0)
            return true;
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 || contents.size() + static_cast<std::size_t>(n) > max_bytes) {
            contents.clear();
            return false;
        }
        contents.append(buffer, static_cast<std::size_t>(n));
    }
}

std::string device_host_path(std::string_view device_path) {
    std::string relative_text;
    if (!device_relative(device_path, relative_text))
        return {};
    fs::path relative(relative_text);
    std::string root = device_root();
    if (root.empty())
        return {};
    fs::path result = fs::path(root) / relative;
    // A symbolic link inside the folder must not lead out of it, nor into
    // the private files.
    std::error_code ec;
    fs::path real_root = fs::canonical(root, ec);
    if (ec)
        return {};
    fs::path real = resolve_links(result);
    if (real.empty() || !is_inside(real, real_root) || is_inside(real, real_root / kPrivateName))
        return {};
    return relative.empty() ? root : result.string();
}
