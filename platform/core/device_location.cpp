/*
 * Works out the device folder's path from the environment alone: an explicit override, then the
 * data folder, then the home folder.
 */
#include "platform/core/device_location.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace {

std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

std::string home_dir() {
    std::string home = env("HOME");
    if (!home.empty())
        return home;
    // HOME wins over the account's entry; an entry without a home folder gives "".
    if (passwd* pw = getpwuid(getuid()))
        return pw->pw_dir ? pw->pw_dir : "";
    return "";
}

} // namespace

std::string device_location() {
    std::string dir = env("PALAVERO_DEVICE_DIR");
    if (!dir.empty()) {
        std::error_code ec;
        fs::path p = fs::absolute(dir, ec);
        // lexically_normal folds "." and ".." parts without touching the disk: "/a/b/../c" becomes
        // "/a/c".
        return ec ? std::string() : p.lexically_normal().string();
    }
    fs::path data = env("XDG_DATA_HOME");
    // A relative XDG_DATA_HOME is invalid by its own rules and would depend
    // on the working folder.
    if (data.empty() || !data.is_absolute()) {
        std::string home = home_dir();
        if (home.empty())
            return {};
        data = fs::path(home) / ".local" / "share";
    }
    return (data / "palavero" / "device").lexically_normal().string();
}
