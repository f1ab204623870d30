/*
 * Tests the device folder: where it lives, what a fresh one holds, how device paths with
 * backslashes map to host paths, which paths and links are refused, and the modes of what the
 * platform creates. TempDevice gives each test its own folder, and device_root() prepares it,
 * adding missing files without replacing ones already there. device_open and open_beneath are
 * checked case by case for the errno each refusal gives, with kernel resolution and the forced
 * walk compared, and once more while another thread swaps a link between an inside and an outside
 * target. The last test ties the secure-socket trust folder to the same root.
 */
#include "platform/core/device_folder.h"

#include <expat.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>

#include "platform/core/device_location.h"
#include "platform/core/open_beneath.h"
#include "platform/core/protected_data.h"
#include "platform/core/registry.h"
#include "platform/core/temp_device.h"
#include "platform/net/secure_socket.h"

namespace fs = std::filesystem;

namespace {

std::u16string read_text(reg_key* key, const char16_t* name) {
    char16_t buffer[128] = {};
    std::uint32_t size = 255 & ~1u;
    std::uint32_t type = 0;
    if (reg_query_value(key, name, &type, buffer, &size) != REG_OK || type != REG_SZ)
        return u"<none>";
    return buffer;
}

// A fresh device folder is private (0700), has a registry listing six services, has no SetupWizard
// value, and holds four alarm sounds that are PCM WAV files.
TEST(DeviceFolder, FreshDeviceComesWithItsRegistryAndFiles) {
    TempDevice device;
    ASSERT_EQ(device_root(), device.dir());
    struct stat st {};
    ASSERT_EQ(stat(device.dir().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    reg_key* key = reg_open_key(HKEY_LOCAL_MACHINE, u"Software\\Orvo Software\\Palavero");
    ASSERT_NE(key, nullptr);
    std::uint32_t count = 0;
    // The size is in bytes both ways; a 4-byte DWORD must come back.
    std::uint32_t size = 4;
    ASSERT_EQ(reg_query_value(key, u"NumberServices", nullptr, &count, &size), REG_OK);
    EXPECT_EQ(size, 4u);
    EXPECT_EQ(count, 6u);
    const char16_t* names[] = {u"ombrel", u"vardel", u"pexil", u"tessim", u"dovrik", u"sulvan"};
    // Value names Service0 to Service5 are built in ASCII and widened unit by unit, which is exact
    // for ASCII.
    for (int i = 0; i < 6; ++i) {
        std::string n = "Service" + std::to_string(i);
        EXPECT_EQ(read_text(key, std::u16string(n.begin(), n.end()).c_str()), names[i]);
    }
    size = 4;
    EXPECT_EQ(reg_query_value(key, u"SetupWizard", nullptr, &count, &size), REG_NOT_FOUND)
        << "the wizard runs on a fresh device";
    reg_close_key(key);

    for (int i = 1; i <= 4; ++i) {
        std::string path = device_host_path("\\WINDOWS\\alarm" + std::to_string(i) + ".wav");
        std::string wav = TempDevice::read_file(path);
        // 44 bytes is the canonical WAV header, so a longer file has some sample data; bytes 0-3
        // must be RIFF, 8-15 "WAVEfmt " and byte 20 is the low byte of the audio format, 1 for
        // PCM.
        ASSERT_GT(wav.size(), 44u) << path;
        EXPECT_EQ(wav.substr(0, 4), "RIFF");
        EXPECT_EQ(wav.substr(8, 8), "WAVEfmt ");
        EXPECT_EQ(wav[20], 1) << "PCM";
    }
}

// The phrase file must parse completely and hold the four punctuation ids.
TEST(DeviceFolder, PhraseFileIsWellFormedWithPunctuationIds) {
    TempDevice device;
    std::string xml = TempDevice::read_file(device_host_path("\\WINDOWS\\QuickPhrase.xml"));
    ASSERT_FALSE(xml.empty());
    std::set<std::string> ids;
    // Expat calls the handler for every start element; attrs is a null-terminated list of
    // name/value pairs, hence the step of 2, and a captureless lambda converts to the plain
    // function pointer expat takes.
    XML_Parser parser = XML_ParserCreate(nullptr);
    XML_SetUserData(parser, &ids);
    XML_SetStartElementHandler(
        parser, [](void* data, const XML_Char* name, const XML_Char** attrs) {
            if (std::string(name) != "QuickPhrase")
                return;
            for (int i = 0; attrs[i]; i += 2)
                if (std::string(attrs[i]) == "phraseid")
                    static_cast<std::set<std::string>*>(data)->insert(attrs[i + 1]);
        });
    // The whole buffer is passed as final, so an unclosed element makes the parse fail too.
    EXPECT_EQ(XML_Parse(parser, xml.data(), static_cast<int>(xml.size()), 1), XML_STATUS_OK);
    XML_ParserFree(parser);
    for (const char* id : {"1", "2", "3", "4"})
        EXPECT_TRUE(ids.count(id)) << id;
    // More than ten distinct ids, so the file holds more than just the four punctuation phrases.
    EXPECT_GT(ids.size(), 10u);
}

TEST(DeviceFolder, FillingKeepsWhatIsAlreadyThere) {
    TempDevice device;
    fs::create_directories(device.dir() + "/WINDOWS");
    { std::ofstream(device.dir() + "/WINDOWS/alarm1.wav") << "mine"; }
    // The file made before the folder is filled must survive the fill while the missing ones are
    // still added.
    ASSERT_EQ(device_root(), device.dir());
    EXPECT_EQ(TempDevice::read_file(device.dir() + "/WINDOWS/alarm1.wav"), "mine");
    EXPECT_TRUE(fs::exists(device.dir() + "/WINDOWS/alarm2.wav"));
}

// A leading backslash is optional, doubled separators and "." parts collapse, spaces and
// parentheses pass unchanged, and "\\" alone maps to the folder itself.
TEST(DeviceFolder, DevicePathsMapIntoTheFolder) {
    TempDevice device;
    const std::pair<std::string, std::string> cases[] = {
        {"\\WINDOWS\\alarm1.wav", "/WINDOWS/alarm1.wav"},
        {"\\WINDOWS\\QuickPhrase.xml", "/WINDOWS/QuickPhrase.xml"},
        {"\\PLV_LogFile3-4-2024(10-5-9).html", "/PLV_LogFile3-4-2024(10-5-9).html"},
        {"\\Program Files\\Quorvane Ekko\\ekko.exe", "/Program Files/Quorvane Ekko/ekko.exe"},
        {"WINDOWS\\alarm2.wav", "/WINDOWS/alarm2.wav"},
        {"\\\\WINDOWS\\.\\\\alarm3.wav", "/WINDOWS/alarm3.wav"},
        {"\\", ""},
    };
    for (const auto& [device_path, host] : cases)
        EXPECT_EQ(device_host_path(device_path), device.dir() + host) << device_path;
}

TEST(DeviceFolder, PathsThatWouldLeaveTheFolderAreRejected) {
    TempDevice device;
    fs::create_directories(device.base() + "/outside");
    // device_root() creates the folder so the links below can be made inside it.
    fs::create_directories(device_root());
    fs::create_directory_symlink(device.base() + "/outside", device.dir() + "/link");
    // Links whose targets do not exist yet: creating the file through them
    // would still land outside.
    fs::create_symlink(device.base() + "/outside/new.html", device.dir() + "/dangling");
    fs::create_directory_symlink(device.base() + "/absent", device.dir() + "/dangling_dir");
    fs::create_symlink("dangling", device.dir() + "/chain");
    fs::create_symlink("loop", device.dir() + "/loop");
    // A link inside the folder that leads to the private files.
    fs::create_directory_symlink(device.dir() + "/.palavero", device.dir() + "/private");
    // Each case must map to "": empty, "..", host-style or drive paths, forward slashes, an
    // embedded NUL (the 24-byte string would read as a valid path to any C-string API), links
    // leading out whether or not their target exists, a chain and a loop, and the private folder
    // named directly or through a link.
    const std::string cases[] = {
        "",
        "..\\secret",
        "\\WINDOWS\\..\\..\\secret",
        "\\..",
        "/etc/passwd",
        "\\WINDOWS/../../secret",
        "C:\\WINDOWS\\alarm1.wav",
        std::string("\\WINDOWS\\alarm1.wav\0.txt", 24),
        "\\link\\file",
        "\\.palavero\\protect.key",
        "\\dangling",
        "\\dangling_dir\\new.html",
        "\\chain",
        "\\loop\\file",
        "\\private\\protect.key",
    };
    for (const std::string& path : cases)
        EXPECT_EQ(device_host_path(path), "") << path;

    // A link to a file not made yet is fine while it stays inside.
    fs::create_symlink("WINDOWS/later.html", device.dir() + "/inside");
    // The result is the link's own path inside the folder, not its target's.
    EXPECT_EQ(device_host_path("\\inside"), device.dir() + "/inside");
}

TEST(DeviceFolder, DefaultsToTheUsersDataFolder) {
    TempDevice scratch; // a place for the fake home folders
    // Unset so device_root() follows the default rule from XDG_DATA_HOME and HOME.
    unsetenv("PALAVERO_DEVICE_DIR");
    std::string saved_home = getenv("HOME") ? getenv("HOME") : "";
    std::string data = scratch.base() + "/data";
    setenv("XDG_DATA_HOME", data.c_str(), 1);
    EXPECT_EQ(device_root(), data + "/palavero/device");

    setenv("XDG_DATA_HOME", "relative/data", 1); // not absolute: ignored
    setenv("HOME", (scratch.base() + "/home").c_str(), 1);
    // With a relative XDG_DATA_HOME the fallback under HOME applies, giving
    // HOME/.local/share/palavero/device.
    EXPECT_EQ(device_root(), scratch.base() + "/home/.local/share/palavero/device");

    unsetenv("XDG_DATA_HOME");
    // Both variables are put back so later tests in the process see the old environment.
    setenv("HOME", saved_home.c_str(), 1);
}

} // namespace

namespace {

// lstat, so a link reports its own mode rather than its target's; the permission bits plus setuid,
// setgid and sticky, or 07777 when the path is missing, a value no expectation asks for.
mode_t mode_of(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 07777;
}

// Sets the umask for one test: the modes of what the platform creates must
// not depend on it.
class Umask {
  public:
    // umask returns the old mask, which the destructor restores for later tests.
    explicit Umask(mode_t mask) : saved_(::umask(mask)) {}
    ~Umask() { ::umask(saved_); }

  private:
    mode_t saved_;
};

// The device folder made by hand with loose modes: the user's own folder is
// tightened, and every file the platform creates in it is the user's alone,
// whatever the umask.
TEST(DeviceFolderModes, LooseFolderIsTightenedAndFilesArePrivate) {
    // With 0277 even the owner's write bit would be masked off at creation, so the 0700 and 0600
    // checked below can only come from the platform setting the modes itself.
    for (mode_t mask : {mode_t{0}, mode_t{022}, mode_t{0277}}) {
        SCOPED_TRACE(mask);
        TempDevice device;
        Umask umask_for_test(mask);
        // The chmod is needed because the umask narrows the mode given to mkdir.
        ASSERT_EQ(::mkdir(device.dir().c_str(), 0777), 0);
        ASSERT_EQ(::chmod(device.dir().c_str(), 0777), 0);
        // A store left readable by others by an earlier build.
        { std::ofstream(device.dir() + "/registry.db"); }
        ASSERT_EQ(::chmod((device.dir() + "/registry.db").c_str(), 0666), 0);

        reg_key* key = reg_open_key(HKEY_LOCAL_MACHINE, u"Software\\Orvo Software\\Palavero");
        ASSERT_NE(key, nullptr);
        std::uint32_t one = 1;
        // Setting a value and creating a log file make the platform create the files whose modes
        // are checked below.
        ASSERT_EQ(reg_set_value(key, u"x", REG_DWORD, &one, 4), REG_OK);
        int fd = device_open("\\PLV_LogFile1-2-2024(3-4-5).html", O_WRONLY | O_CREAT | O_APPEND);
        ASSERT_GE(fd, 0) << strerror(errno);
        ::close(fd);

        // Every folder ends at 0700 and every file at 0600, including the registry's side files
        // and the fill marker and lock.
        EXPECT_EQ(mode_of(device.dir()), 0700u);
        EXPECT_EQ(mode_of(device.dir() + "/.palavero"), 0700u);
        EXPECT_EQ(mode_of(device.dir() + "/WINDOWS"), 0700u);
        for (const char* file :
             {"/registry.db", "/registry.db-wal", "/registry.db-shm", "/WINDOWS/alarm1.wav",
              "/WINDOWS/QuickPhrase.xml", "/PLV_LogFile1-2-2024(3-4-5).html", "/.palavero/filled",
              "/.palavero/fill.lock"})
            EXPECT_EQ(mode_of(device.dir() + file), 0600u) << file;
        reg_close_key(key);
    }
}

// The private folder holds the key file: one that others could have put
// files into, or that is not a plain folder of the user, is not used.
TEST(DeviceFolderModes, UnsafePrivateFolderIsRefused) {
    // after is the folder's expected mode once the platform has looked at it.
    struct Case {
        const char* label;
        mode_t mode; // of a folder made beforehand; 0 for a link to one
        bool usable;
        mode_t after;
    };
    // Group- or world-writable folders are refused and left untouched; one readable by others but
    // writable only by the user is tightened and used; a link is refused even though its target is
    // private.
    const Case cases[] = {
        {"writable by everyone", 0777, false, 0777},
        {"writable by the group", 0770, false, 0770},
        {"readable by others, the user's own: tightened", 0755, true, 0700},
        {"private", 0700, true, 0700},
        {"a link to a private folder", 0, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TempDevice device;
        ASSERT_EQ(::mkdir(device.dir().c_str(), 0700), 0);
        std::string priv = device.dir() + "/.palavero";
        if (c.mode) {
            ASSERT_EQ(::mkdir(priv.c_str(), 0700), 0);
            ASSERT_EQ(::chmod(priv.c_str(), c.mode), 0);
        } else {
            fs::create_directory(device.base() + "/elsewhere");
            fs::create_directory_symlink(device.base() + "/elsewhere", priv);
        }
        // An empty result means refused; the protected write must fail exactly then, and the key
        // file appears only when the folder was used.
        EXPECT_EQ(device_private_dir().empty(), !c.usable);
        reg_key* key = reg_open_key(HKEY_LOCAL_MACHINE, u"Software\\Orvo Software\\Palavero");
        ASSERT_NE(key, nullptr);
        EXPECT_EQ(reg_set_protected_text(key, u"PROXY PASSWORD", u"pw") == REG_OK, c.usable);
        reg_close_key(key);
        if (c.mode) {
            EXPECT_EQ(mode_of(priv), c.after);
            EXPECT_EQ(fs::exists(priv + "/protect.key"), c.usable);
        } else {
            // Nothing was written through the link into its target.
            EXPECT_TRUE(fs::is_empty(device.base() + "/elsewhere"));
        }
    }
}

TEST(DeviceFolderModes, AnotherUsersFolderIsRefused) {
    // chown to another owner needs root.
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to make a folder of another user";
    TempDevice device;
    ASSERT_EQ(::mkdir(device.dir().c_str(), 0700), 0);
    // 65534 is simply some uid and gid other than the test's own; a device folder owned by someone
    // else makes device_root() return empty.
    ASSERT_EQ(::chown(device.dir().c_str(), 65534, 65534), 0);
    EXPECT_EQ(device_root(), "");
}

} // namespace

namespace {

// Reads until end of file; a read error ends the loop and keeps what came before.
std::string read_fd(int fd) {
    std::string out;
    char buffer[256];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0)
        out.append(buffer, static_cast<std::size_t>(n));
    return out;
}

// Links inside the folder are followed while they stay inside; everything
// that leads out, or into the private files, is refused, for reading and
// for creating alike.
TEST(DeviceOpen, OpensBeneathTheFolderOnly) {
    TempDevice device;
    // device_root() prepares the folder and its WINDOWS folder, so note.txt can be written there.
    ASSERT_EQ(device_root(), device.dir());
    fs::create_directories(device.base() + "/outside");
    { std::ofstream(device.base() + "/outside/secret") << "outside"; }
    { std::ofstream(device.dir() + "/WINDOWS/note.txt") << "inside"; }
    fs::create_directory_symlink(device.base() + "/outside", device.dir() + "/abs_out");
    fs::create_directory_symlink("../outside", device.dir() + "/rel_out");
    fs::create_symlink(device.base() + "/outside/new.html", device.dir() + "/dangling");
    fs::create_symlink("loop", device.dir() + "/loop");
    fs::create_directory_symlink(".palavero", device.dir() + "/private");
    fs::create_symlink("WINDOWS/../.palavero/protect.key", device.dir() + "/sneaky");
    fs::create_directory_symlink("WINDOWS", device.dir() + "/win");
    fs::create_symlink("win/note.txt", device.dir() + "/chain");
    fs::create_symlink("WINDOWS/later.html", device.dir() + "/later");

    struct Case {
        const char* path;
        int flags;
        int error; // 0: opens
    };
    // EXDEV for paths leaving the folder, ELOOP for a loop or O_NOFOLLOW on a final link, EACCES
    // for reaching the private folder through a link or "..", EINVAL for device paths refused
    // before any open. Order matters: the earlier create through later makes WINDOWS/later.html,
    // so the O_EXCL case finds it and gets EEXIST.
    const Case cases[] = {
        {"\\WINDOWS\\note.txt", O_RDONLY, 0},
        {"\\win\\note.txt", O_RDONLY, 0},
        {"\\chain", O_RDONLY, 0},
        {"\\later", O_WRONLY | O_CREAT, 0},
        {"\\abs_out\\secret", O_RDONLY, EXDEV},
        {"\\rel_out\\secret", O_RDONLY, EXDEV},
        {"\\rel_out\\made", O_WRONLY | O_CREAT, EXDEV},
        {"\\dangling", O_WRONLY | O_CREAT, EXDEV},
        {"\\loop", O_RDONLY, ELOOP},
        {"\\private\\protect.key", O_RDONLY, EACCES},
        {"\\private\\planted", O_WRONLY | O_CREAT, EACCES},
        {"\\sneaky", O_RDONLY, EACCES},
        {"\\.palavero\\protect.key", O_RDONLY, EINVAL},
        {"\\..\\outside\\secret", O_RDONLY, EINVAL},
        {"/etc/passwd", O_RDONLY, EINVAL},
        {"C:\\\\x", O_RDONLY, EINVAL},
        {"\\chain", O_RDONLY | O_NOFOLLOW, ELOOP},
        {"\\later", O_WRONLY | O_CREAT | O_EXCL, EEXIST},
    };
    for (const Case& c : cases) {
        // Cleared so a value left by an earlier call cannot satisfy the check.
        errno = 0;
        int fd = device_open(c.path, c.flags);
        if (c.error == 0) {
            EXPECT_GE(fd, 0) << c.path << ": " << strerror(errno);
        } else {
            EXPECT_EQ(fd, -1) << c.path;
            EXPECT_EQ(errno, c.error) << c.path << ": " << strerror(errno);
        }
        if (fd >= 0)
            ::close(fd);
    }
    // None of the refused creates left a file at its target.
    EXPECT_EQ(fs::exists(device.base() + "/outside/new.html"), false);
    EXPECT_EQ(fs::exists(device.base() + "/outside/made"), false);
    EXPECT_EQ(fs::exists(device.dir() + "/.palavero/planted"), false);
    EXPECT_TRUE(fs::exists(device.dir() + "/WINDOWS/later.html")) << "created through the link";

    std::string text;
    // device_read_file follows the same rules; its third argument caps the size, and note.txt
    // holds six bytes, over a cap of 3.
    ASSERT_TRUE(device_read_file("\\chain", text));
    EXPECT_EQ(text, "inside");
    EXPECT_FALSE(device_read_file("\\abs_out\\secret", text));
    EXPECT_FALSE(device_read_file("\\WINDOWS", text)) << "a folder is no file";
    EXPECT_FALSE(device_read_file("\\WINDOWS\\note.txt", text, 3)) << "larger than allowed";
}

// The same rules hold whether the kernel resolves the path (openat2) or the
// walk part by part does, which is what runs where openat2 is missing.
TEST(DeviceOpen, WalkAndKernelAgree) {
    TempDevice device;
    ASSERT_EQ(device_root(), device.dir());
    fs::create_directories(device.base() + "/outside");
    fs::create_directory_symlink("../outside", device.dir() + "/out");
    fs::create_directory_symlink("WINDOWS", device.dir() + "/win");
    fs::create_directory_symlink(".palavero", device.dir() + "/private");
    // An O_PATH handle to the folder, which open_beneath resolves paths against.
    int root = ::open(device.dir().c_str(), O_PATH | O_DIRECTORY);
    ASSERT_GE(root, 0);
    // open_beneath gives EACCES for .palavero named directly, where device_open gave EINVAL, so
    // that EINVAL comes from device_open's own path checks.
    const std::pair<const char*, int> cases[] = {
        {"WINDOWS/alarm1.wav", 0},
        {"win/alarm1.wav", 0},
        {"win/../WINDOWS/alarm2.wav", 0},
        {"out/x", EXDEV},
        {"../x", EXDEV},
        {"win/../../x", EXDEV},
        {".palavero/x", EACCES},
        {"private/x", EACCES},
        {"WINDOWS/../.palavero/x", EACCES},
        {"WINDOWS/alarm1.wav/x", ENOTDIR},
        {"missing/x", ENOENT},
    };
    for (bool walk : {false, true}) {
        open_beneath_force_walk(walk);
        for (const auto& [path, error] : cases) {
            errno = 0;
            int fd = open_beneath(root, path, O_RDONLY, 0, ".palavero");
            // 0 on success or the errno otherwise, so one expectation covers both outcomes.
            EXPECT_EQ(fd >= 0 ? 0 : errno, error) << path << (walk ? " (walk)" : " (kernel)");
            if (fd >= 0)
                ::close(fd);
        }
    }
    // Back to kernel resolution for later tests.
    open_beneath_force_walk(false);
    ::close(root);
}

// A link renamed back and forth between a folder inside and one outside
// while files are opened and created through it: no open may ever reach the
// folder outside, however the two interleave.
TEST(DeviceOpen, LinkSwappedDuringOpensNeverLeadsOut) {
    TempDevice device;
    ASSERT_EQ(device_root(), device.dir());
    std::string outside = device.base() + "/outside";
    fs::create_directories(outside);
    { std::ofstream(outside + "/target") << "outside"; }
    fs::create_directories(device.dir() + "/inside");
    { std::ofstream(device.dir() + "/inside/target") << "inside"; }
    fs::create_directory_symlink("inside", device.dir() + "/box");

    std::atomic<bool> stop{false};
    // Each new link is made under a temporary name and renamed over box, so box always exists and
    // flips in one step between inside and outside.
    std::thread swapper([&] {
        const std::string box = device.dir() + "/box";
        const std::string temp = device.dir() + "/box.new";
        for (bool out = true; !stop.load(); out = !out) {
            ::unlink(temp.c_str());
            ::symlink(out ? outside.c_str() : "inside", temp.c_str());
            ::rename(temp.c_str(), box.c_str());
        }
    });
    int root = ::open(device.dir().c_str(), O_PATH | O_DIRECTORY);
    ASSERT_GE(root, 0);
    int opened = 0;
    int leaked = 0;
    // 6000 opens cycle through three kinds: a create via device_open, a create via open_beneath
    // with the forced walk, and a read of target; created names repeat every 50.
    for (int i = 0; i < 6000; ++i) {
        int fd;
        std::string name = "made" + std::to_string(i % 50);
        switch (i % 3) {
        case 0:
            fd = device_open("\\box\\" + name, O_WRONLY | O_CREAT);
            break;
        case 1:
            // The walk is forced only around this call, so the other two kinds use the default
            // resolution.
            open_beneath_force_walk(true);
            fd = open_beneath(root, "box/" + name, O_WRONLY | O_CREAT, 0600, ".palavero");
            open_beneath_force_walk(false);
            break;
        default:
            fd = device_open("\\box\\target", O_RDONLY);
            // Reading anything but the inside file's text means the read reached the outside
            // folder.
            if (fd >= 0 && read_fd(fd) != "inside")
                ++leaked;
            break;
        }
        if (fd >= 0) {
            ++opened;
            ::close(fd);
        }
    }
    stop = true;
    swapper.join();
    ::close(root);
    EXPECT_EQ(leaked, 0);
    std::set<std::string> outside_files;
    for (const auto& entry : fs::directory_iterator(outside))
        outside_files.insert(entry.path().filename().string());
    // The outside folder must still hold only its one file, so no create landed there.
    EXPECT_EQ(outside_files, std::set<std::string>{"target"}) << "files were created outside";
    // At least one open must succeed, or the test never saw box in its inside state.
    EXPECT_GT(opened, 0) << "the race must have let some opens through the inside link";
}

// The device folder's rule lives in one place: the secure-socket layer's
// default trust folder is the platform's device folder, also when
// XDG_DATA_HOME is relative (and so ignored).
TEST(DeviceLocation, SecureSocketsUseTheSameFolder) {
    TempDevice scratch;
    unsetenv("PALAVERO_DEVICE_DIR");
    std::string saved_home = getenv("HOME") ? getenv("HOME") : "";
    setenv("HOME", (scratch.base() + "/home").c_str(), 1);
    // Null leaves the layer on its default trust folder, which is what is compared below.
    secure_socket_set_trust_folder(nullptr);
    // An absolute and a relative XDG_DATA_HOME: either way device_location and the trust folder
    // must follow device_root.
    for (std::string data : {scratch.base() + "/data", std::string("relative/data")}) {
        setenv("XDG_DATA_HOME", data.c_str(), 1);
        std::string root = device_root();
        ASSERT_FALSE(root.empty()) << data;
        EXPECT_EQ(device_location(), root);
        EXPECT_EQ(std::string(secure_socket_trust_folder()), root + "/Certificates") << data;
    }
    // The environment is restored for later tests.
    unsetenv("XDG_DATA_HOME");
    setenv("HOME", saved_home.c_str(), 1);
}

} // namespace
