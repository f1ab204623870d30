// The plug-in host against the real plug-in libraries of this build, loaded
// as a fresh installation lists them and as damaged registries do.
#include "app/service_host/service_host.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "app/settings.h"
#include "platform/core/registry.h"
#include "platform/core/temp_device.h"
#include "plugins/jabber_service.h"

// The process environment, handed to posix_spawnp in output_of so that nm is found through the
// same PATH the test runs with.
extern char** environ;

namespace {

// The build tree's plug-in folder. When PALAVERO_BINARY_DIR is unset the prefix is empty and the
// path becomes "/plugins", so the export check fails on the existence assertion rather than on a
// null getenv result.
const std::string kPluginDir =
    std::string(std::getenv("PALAVERO_BINARY_DIR") ? std::getenv("PALAVERO_BINARY_DIR") : "") +
    "/plugins";
// Library base names; each becomes lib<name>.so under kPluginDir when
// ExportTheFactoryAndNothingElse checks its exports.
const char* const kPlugins[] = {"ombrel", "vardel", "pexil", "tessim", "dovrik", "sulvan"};

// Widens each byte to one UTF-16 unit; it is used only with ASCII names and values here.
std::u16string ascii(const std::string& s) {
    return std::u16string(s.begin(), s.end());
}
// Keeps only the low byte of each unit and stops at the terminator; a null pointer gives an empty
// string.
std::string ascii(const char16_t* s) {
    std::string out;
    for (; s && *s; ++s)
        out += static_cast<char>(*s);
    return out;
}

// Opens the settings key the host reads its list from: NumberServices, then Service0 to
// Service(count-1). Tests that write through it scope it in a block so the handle is closed before
// LoadServices runs.
class ServiceKey {
  public:
    ServiceKey() : key_(reg_open_key(HKEY_LOCAL_MACHINE, kSettingsRegistryKey)) {}
    ~ServiceKey() { reg_close_key(key_); }
    // The count is written as a 4-byte REG_DWORD; CountMissingOrOfTheWrongFormMeansNoServices
    // writes a 1-byte one directly to show that a short value gives no services.
    void count(std::uint32_t n) {
        ASSERT_EQ(reg_set_value(key_, u"NumberServices", REG_DWORD, &n, 4), REG_OK);
    }
    // The byte length counts the terminating null, so "vardel" is stored as 7 units, or 14 bytes.
    void entry(int index, const std::string& text) {
        std::u16string wide = ascii(text);
        ASSERT_EQ(reg_set_value(key_, ascii("Service" + std::to_string(index)).c_str(), REG_SZ,
                                wide.c_str(), (wide.size() + 1) * 2),
                  REG_OK);
    }
    // The result is ignored, so removing a value that is already absent needs no special case.
    void remove(const std::string& name) { reg_delete_value(key_, ascii(name).c_str()); }
    reg_key* get() { return key_; }

  private:
    reg_key* key_;
};

// The ids of Services() in list order, so that load order can be compared as plain strings.
std::vector<std::string> ids_of(const MSettings& settings) {
    std::vector<std::string> ids;
    for (MJabberService* s : Services(settings))
        ids.push_back(ascii(s->GetServiceId()));
    return ids;
}

class ServiceHostTest : public ::testing::Test {
  protected:
    // With the override cleared the host falls back to the build's own plug-in folder, which
    // ServiceLibraryPath compares against kPluginDir.
    void SetUp() override { unsetenv("PALAVERO_PLUGIN_DIR"); }
    // One TempDevice per test; its folder holds the registry store files, so a test that writes
    // nothing sees the six entries a fresh installation lists, as
    // FreshInstallationLoadsAllSixInRegistryOrder relies on.
    TempDevice device_;
};

TEST_F(ServiceHostTest, FreshInstallationLoadsAllSixInRegistryOrder) {
    MSettings settings;
    // LoadServices returns how many services loaded, and services[i] comes from Service i when
    // every entry loads.
    ASSERT_EQ(LoadServices(settings), 6);
    EXPECT_EQ(ids_of(settings),
              (std::vector<std::string>{"jud", "msn", "icq", "generic", "yahoo", "aim"}));
    std::vector<std::string> names;
    for (MJabberService* s : settings.services)
        names.push_back(ascii(s->GetDisplayName()));
    EXPECT_EQ(names, (std::vector<std::string>{"Jabber Service", "MSN Messenger Service",
                                               "ICQ Service", "Generic Service",
                                               "Yahoo! Messenger Service", "AIM Service"}));
}

// With a count of 7, only Service0 and Service6 load. Index 1 is absent, 2 exports no factory, 3
// names no library, 4's factory returns null, and 5 is a path with no library at it. Index 7 lies
// beyond the count and is never read, so the ids are msn then aim.
TEST_F(ServiceHostTest, UnusableEntriesAreSkippedAndTheRestLoadInOrder) {
    {
        ServiceKey key;
        key.count(7);
        key.entry(0, "vardel");
        key.remove("Service1"); // missing index
        // The fake library is built without WITH_NULL_FACTORY, so its only export is
        // SomethingElse.
        key.entry(2, std::string(FAKE_PLUGIN_DIR) + "/libplugin_without_factory.so");
        key.entry(3, "nosuchplugin");
        // The same source built with WITH_NULL_FACTORY, whose CreateJabberService returns nullptr.
        key.entry(4, std::string(FAKE_PLUGIN_DIR) + "/libplugin_with_null_factory.so");
        key.entry(5, "../plugins/libpexil"); // a path, and not a library
        key.entry(6, "sulvan");
        key.entry(7, "ombrel"); // beyond the count
    }
    MSettings settings;
    EXPECT_EQ(LoadServices(settings), 2);
    EXPECT_EQ(ids_of(settings), (std::vector<std::string>{"msn", "aim"}));
}

// The key stays open across both halves. A missing NumberServices gives zero services and failed
// lookups, and a 1-byte REG_DWORD holding 6 also gives zero rather than being read as six.
TEST_F(ServiceHostTest, CountMissingOrOfTheWrongFormMeansNoServices) {
    ServiceKey key;
    key.remove("NumberServices");
    {
        MSettings settings;
        EXPECT_EQ(LoadServices(settings), 0);
        EXPECT_EQ(FindServiceById(settings, u"jud"), nullptr);
    }
    std::uint8_t shortCount = 6;
    ASSERT_EQ(reg_set_value(key.get(), u"NumberServices", REG_DWORD, &shortCount, 1), REG_OK);
    MSettings settings;
    EXPECT_EQ(LoadServices(settings), 0);
}

// A count of 0xFFFFFFFF still yields exactly the six listed entries; the indices past Service5 add
// nothing.
TEST_F(ServiceHostTest, HugeCountEndsWithTheListedServices) {
    ServiceKey key;
    key.count(0xFFFFFFFFu);
    MSettings settings;
    EXPECT_EQ(LoadServices(settings), 6);
}

// Service2 is a second instance from the same library as Service0, so "jud" appears at indices 0
// and 2 and the lookups must return index 0. Matching ignores case but needs the whole string:
// "ju" matches nothing, and null or empty queries give nullptr.
TEST_F(ServiceHostTest, LookupsIgnoreCaseAndTakeTheFirstMatch) {
    {
        ServiceKey key;
        key.count(3);
        key.entry(0, "ombrel");
        key.entry(1, "pexil");
        key.entry(2, "ombrel"); // a second object with the same id
    }
    MSettings settings;
    ASSERT_EQ(LoadServices(settings), 3);
    EXPECT_EQ(FindServiceById(settings, u"JUD"), settings.services[0]);
    EXPECT_EQ(FindServiceById(settings, u"Icq"), settings.services[1]);
    EXPECT_EQ(FindServiceByName(settings, u"Jabber Service"), settings.services[0]);
    EXPECT_EQ(FindServiceByName(settings, u"icq SERVICE"), settings.services[1]);
    EXPECT_EQ(FindServiceById(settings, u"msn"), nullptr);
    EXPECT_EQ(FindServiceById(settings, u"ju"), nullptr);
    EXPECT_EQ(FindServiceById(settings, nullptr), nullptr);
    EXPECT_EQ(FindServiceByName(settings, u""), nullptr);
    // Services hands out a copy.
    std::vector<MJabberService*> copy = Services(settings);
    copy.clear();
    EXPECT_EQ(settings.services.size(), 3u);
}

// Bare names become <dir>/lib<name>.so, and names already in lib*.so form keep that form. Absolute
// paths and ./ paths pass through unchanged. Empty and dot-only names, spaces, backslashes,
// control characters, non-ASCII letters and embedded nulls all give "".
TEST(ServiceLibraryPath, RegistryNamesMapIntoThePluginFolderOnly) {
    setenv("PALAVERO_PLUGIN_DIR", "/opt/plv/plugins", 1);
    struct Case {
        std::u16string name;
        std::string path; // "" = rejected
    } cases[] = {
        {u"ombrel", "/opt/plv/plugins/libombrel.so"},
        {u"libombrel.so", "/opt/plv/plugins/libombrel.so"},
        {u"my-plugin_2.1", "/opt/plv/plugins/libmy-plugin_2.1.so"},
        {u"/usr/lib/palavero/libx.so", "/usr/lib/palavero/libx.so"},
        {u"./libx.so", "./libx.so"},
        {u"", ""},
        {u"..", ""},
        {u".", ""},
        {u"om brel", ""},
        {u"..\\..\\etc", ""},
        {u"ombrel\n", ""},
        {u"ombr\u00e9l", ""},
        {std::u16string(u"omb\0rel", 7), ""},
    };
    // The trace uses c_str(), so the embedded-null case prints as "omb".
    for (const Case& c : cases)
        EXPECT_EQ(ServiceLibraryPath(c.name), c.path) << ascii(c.name.c_str());
    unsetenv("PALAVERO_PLUGIN_DIR");
    // With PALAVERO_PLUGIN_DIR unset the folder falls back to the build tree's plugins folder.
    EXPECT_EQ(ServicePluginFolder(), kPluginDir) << "a build finds its own plug-ins";
}

// Runs a program without a shell and returns what it wrote.
std::string output_of(const std::vector<std::string>& argv) {
    // mkstemp replaces the XXXXXX in place, so path then names the created file for the later read
    // and unlink.
    char path[] = "/tmp/plv-nm-XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0)
        return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Only the child's standard output is redirected into the temporary file; its standard error
    // is left alone.
    posix_spawn_file_actions_adddup2(&actions, fd, 1);
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    int status = -1;
    // If the spawn fails, status stays -1 and the result is the "failed" marker. A nonzero exit
    // also gives the marker, because only a normal exit with code 0 leaves status at 0.
    if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) == 0)
        waitpid(pid, &status, 0);
    posix_spawn_file_actions_destroy(&actions);
    close(fd);
    std::string text = TempDevice::read_file(path);
    unlink(path);
    return status == 0 ? text : "<" + argv[0] + " failed>";
}

// nm -D --defined-only lists the dynamic symbols each library defines. Each library must define
// CreateJabberService and nothing else.
TEST(PluginLibraries, ExportTheFactoryAndNothingElse) {
    for (const char* name : kPlugins) {
        std::string library = kPluginDir + "/lib" + name + ".so";
        ASSERT_TRUE(std::filesystem::exists(library)) << library;
        std::istringstream lines(output_of({"nm", "-D", "--defined-only", library}));
        std::vector<std::string> symbols;
        for (std::string line; std::getline(lines, line);)
            symbols.push_back(line.substr(line.rfind(' ') + 1));
        EXPECT_EQ(symbols, std::vector<std::string>{"CreateJabberService"}) << name;
    }
}

} // namespace
