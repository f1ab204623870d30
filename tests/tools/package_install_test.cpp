// The Debian package as a user gets it: built with CPack from this build,
// unpacked into a clean folder, started once under a real X server. It
// comes up when a second start finds it and hands its command line over.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "support/wait_for.h"
#include "support/xvfb_server.h"

namespace {

namespace fs = std::filesystem;
using palavero_test::read_text;
using palavero_test::spawn_with_env;
using palavero_test::wait_for_exit;

int Shell(const std::string& command) {
    return std::system(command.c_str());
}

TEST(Package, InstallsIntoACleanPrefixAndStarts) {
    if (Shell("command -v Xvfb >/dev/null 2>&1 && command -v dpkg-deb >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "Xvfb or dpkg-deb is not installed";
    const fs::path dir = fs::temp_directory_path() / ("palavero_pkg_" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir / "out");
    const std::string q = "'";
    ASSERT_EQ(Shell("cpack -G DEB --config " + q + BUILD_DIR + "/CPackConfig.cmake" + q + " -B " +
                    q + (dir / "out").string() + q + " >" + (dir / "cpack.txt").string() + " 2>&1"),
              0)
        << read_text(dir / "cpack.txt");
    fs::path deb;
    for (const auto& entry : fs::directory_iterator(dir / "out"))
        if (entry.path().extension() == ".deb")
            deb = entry.path();
    ASSERT_FALSE(deb.empty()) << read_text(dir / "cpack.txt");

    // What the package says it needs, and its xmpp: link handler.
    ASSERT_EQ(Shell("dpkg-deb -f " + deb.string() + " Depends >" + (dir / "depends.txt").string()),
              0);
    EXPECT_NE(read_text(dir / "depends.txt").find("libqt6widgets6"), std::string::npos);
    const fs::path root = dir / "root";
    ASSERT_EQ(Shell("dpkg-deb -x " + deb.string() + " " + root.string()), 0);
    const fs::path prefix = root / fs::path(INSTALL_PREFIX).relative_path();
    const fs::path program = prefix / "bin" / "palavero";
    ASSERT_TRUE(fs::exists(program));
    const fs::path libDir = prefix / INSTALL_LIBDIR / "palavero";
    EXPECT_TRUE(fs::exists(libDir / "plugins" / "libombrel.so"));
    EXPECT_TRUE(fs::exists(libDir / "palavero-echo"));
    EXPECT_TRUE(fs::exists(prefix / "share" / "palavero" / "device" / "registry.txt"));
    EXPECT_TRUE(
        fs::exists(prefix / "share" / "icons" / "hicolor" / "32x32" / "apps" / "palavero.png"));
    const std::string desktop = read_text(prefix / "share" / "applications" / "palavero.desktop");
    EXPECT_NE(desktop.find("MimeType=x-scheme-handler/xmpp;"), std::string::npos);
    EXPECT_NE(desktop.find("Exec=palavero %u"), std::string::npos);

    palavero_test::XvfbServer x(480, 520, "800x600x24");
    ASSERT_TRUE(x.ready());
    const fs::path runtime = dir / "runtime", device = dir / "device";
    fs::create_directories(runtime);
    fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
    // The unpacked package is not where its paths were compiled for, so it
    // is told where its plug-ins and resources are; its own libraries it
    // finds relative to itself.
    const std::vector<std::string> env = {
        "DISPLAY=" + x.display(),
        "QT_QPA_PLATFORM=xcb",
        "XDG_RUNTIME_DIR=" + runtime.string(),
        "PALAVERO_DEVICE_DIR=" + device.string(),
        "PALAVERO_PLUGIN_DIR=" + (libDir / "plugins").string(),
        "PALAVERO_RESOURCE_DIR=" + (prefix / "share" / "palavero").string(),
        "LD_LIBRARY_PATH=",
    };
    const pid_t first = spawn_with_env({program.string()}, env);
    ASSERT_GT(first, 0);
    // Up once its instance socket is there; a second start then hands over
    // an xmpp: link and ends with 0 instead of becoming a program of its own.
    bool up = false;
    for (int i = 0; i < 300 && !up; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        for (const auto& entry : fs::directory_iterator(runtime))
            up = up || fs::exists(entry.path() / "socket");
    }
    EXPECT_TRUE(up) << "the installed program did not come up";
    const pid_t second = spawn_with_env({program.string(), "xmpp:echo@localhost?message"}, env);
    EXPECT_EQ(wait_for_exit(second, std::chrono::seconds(40)), 0);
    EXPECT_EQ(waitpid(first, nullptr, WNOHANG), 0) << "the first start ended";
    // The registry was filled from the installed resources.
    EXPECT_TRUE(fs::exists(device / "registry.db"));
    kill(first, SIGTERM);
    wait_for_exit(first, std::chrono::seconds(10));
    if (!HasFailure())
        fs::remove_all(dir);
}

} // namespace
