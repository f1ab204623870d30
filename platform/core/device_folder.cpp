#include "platform/core/device_folder.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <set>
#include <system_error>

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

std::string home_dir() {
    std::string home = env("HOME");
    if (!home.empty())
        return home;
    if (passwd* pw = getpwuid(getuid()))
        return pw->pw_dir ? pw->pw_dir : "";
    return "";
}

fs::path configured_root() {
    std::string dir = env("PALAVERO_DEVICE_DIR");
    if (!dir.empty()) {
        std::error_code ec;
        fs::path p = fs::absolute(dir, ec);
        return ec ? fs::path() : p.lexically_normal();
    }
    fs::path data = env("XDG_DATA_HOME");
    if (data.empty() || !data.is_absolute()) {
        std::string home = home_dir();
        if (home.empty())
            return {};
        data = fs::path(home) / ".local" / "share";
    }
    return (data / "palavero" / "device").lexically_normal();
}

// Creates every missing folder of path with mode 0700 and checks that the
// last one is a folder of this user.
bool make_private_dirs(const fs::path& path) {
    fs::path partial;
    for (const fs::path& part : path) {
        partial /= part;
        if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST)
            return false;
    }
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return false;
    return st.st_uid == ::geteuid();
}

bool path_exists(const fs::path& p) {
    std::error_code ec;
    return fs::exists(p, ec);
}

// Copies the device files and the default registry of the resources into a
// fresh device. Holds a lock file so that two processes starting on the
// same fresh device fill it once.
void fill(const fs::path& root) {
    fs::path priv = root / ".palavero";
    if (!make_private_dirs(priv))
        return;
    int lock = ::open((priv / "fill.lock").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
    if (lock < 0)
        return;
    ::flock(lock, LOCK_EX);
    fs::path marker = priv / "filled";
    std::string resources = device_resource_dir();
    if (!path_exists(marker) && !resources.empty()) {
        t_filling = true;
        std::error_code ec;
        fs::path files = fs::path(resources) / "device" / "files";
        if (path_exists(files))
            fs::copy(files, root, fs::copy_options::recursive | fs::copy_options::skip_existing,
                     ec);
        bool imported =
            reg_import_defaults((fs::path(resources) / "device" / "registry.txt").string());
        t_filling = false;
        if (!ec && imported) {
            int fd = ::open(marker.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
            if (fd >= 0)
                ::close(fd);
        }
    }
    ::flock(lock, LOCK_UN);
    ::close(lock);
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
    fs::path root = configured_root();
    if (root.empty() || !make_private_dirs(root))
        return {};
    std::string key = root.string();
    if (t_filling)
        return key;
    {
        std::lock_guard<std::mutex> lock(g_filled_mutex);
        if (g_filled.count(key))
            return key;
    }
    fill(root);
    std::lock_guard<std::mutex> lock(g_filled_mutex);
    g_filled.insert(key);
    return key;
}

std::string device_private_dir() {
    std::string root = device_root();
    if (root.empty())
        return {};
    fs::path priv = fs::path(root) / ".palavero";
    return make_private_dirs(priv) ? priv.string() : std::string();
}

std::string device_host_path(std::string_view device_path) {
    if (device_path.empty())
        return {};
    if (device_path.find('\0') != std::string_view::npos)
        return {};
    if (device_path.find('/') != std::string_view::npos)
        return {};
    if (device_path.find(':') != std::string_view::npos)
        return {};
    fs::path relative;
    std::size_t start = 0;
    while (start <= device_path.size()) {
        std::size_t end = device_path.find('\\', start);
        if (end == std::string_view::npos)
            end = device_path.size();
        std::string_view part = device_path.substr(start, end - start);
        if (part == "..")
            return {};
        // The product's private files (the key file) are no device files.
        if (relative.empty() && part == ".palavero")
            return {};
        if (!part.empty() && part != ".")
            relative /= std::string(part);
        start = end + 1;
    }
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
    if (real.empty() || !is_inside(real, real_root) || is_inside(real, real_root / ".palavero"))
        return {};
    return relative.empty() ? root : result.string();
}
