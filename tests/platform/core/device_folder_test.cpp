#include "platform/core/device_folder.h"

#include <expat.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "platform/core/registry.h"
#include "platform/core/temp_device.h"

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

TEST(DeviceFolder, FreshDeviceComesWithItsRegistryAndFiles) {
    TempDevice device;
    ASSERT_EQ(device_root(), device.dir());
    struct stat st {};
    ASSERT_EQ(stat(device.dir().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    reg_key* key = reg_open_key(HKEY_LOCAL_MACHINE, u"Software\\Orvo Software\\Palavero");
    ASSERT_NE(key, nullptr);
    std::uint32_t count = 0;
    std::uint32_t size = 4;
    ASSERT_EQ(reg_query_value(key, u"NumberServices", nullptr, &count, &size), REG_OK);
    EXPECT_EQ(size, 4u);
    EXPECT_EQ(count, 6u);
    const char16_t* names[] = {u"ombrel", u"vardel", u"pexil", u"tessim", u"dovrik", u"sulvan"};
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
    EXPECT_EQ(XML_Parse(parser, xml.data(), static_cast<int>(xml.size()), 1), XML_STATUS_OK);
    XML_ParserFree(parser);
    for (const char* id : {"1", "2", "3", "4"})
        EXPECT_TRUE(ids.count(id)) << id;
    EXPECT_GT(ids.size(), 10u);
}

TEST(DeviceFolder, FillingKeepsWhatIsAlreadyThere) {
    TempDevice device;
    fs::create_directories(device.dir() + "/WINDOWS");
    { std::ofstream(device.dir() + "/WINDOWS/alarm1.wav") << "mine"; }
    ASSERT_EQ(device_root(), device.dir());
    EXPECT_EQ(TempDevice::read_file(device.dir() + "/WINDOWS/alarm1.wav"), "mine");
    EXPECT_TRUE(fs::exists(device.dir() + "/WINDOWS/alarm2.wav"));
}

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
    EXPECT_EQ(device_host_path("\\inside"), device.dir() + "/inside");
}

TEST(DeviceFolder, DefaultsToTheUsersDataFolder) {
    TempDevice scratch; // a place for the fake home folders
    unsetenv("PALAVERO_DEVICE_DIR");
    std::string saved_home = getenv("HOME") ? getenv("HOME") : "";
    std::string data = scratch.base() + "/data";
    setenv("XDG_DATA_HOME", data.c_str(), 1);
    EXPECT_EQ(device_root(), data + "/palavero/device");

    setenv("XDG_DATA_HOME", "relative/data", 1); // not absolute: ignored
    setenv("HOME", (scratch.base() + "/home").c_str(), 1);
    EXPECT_EQ(device_root(), scratch.base() + "/home/.local/share/palavero/device");

    unsetenv("XDG_DATA_HOME");
    setenv("HOME", saved_home.c_str(), 1);
}

} // namespace
