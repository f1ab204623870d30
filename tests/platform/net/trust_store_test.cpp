// The trusted certificates' files: names made from hosts the user typed
// (which may hold anything), written beneath the trust folder only, and
// replaced whole.

#include "platform/core/temp_device.h"
#include "platform/net/secure_socket.h"
#include "platform/net/trust_store.h"
#include "support/test_ca.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <vector>

using namespace palavero_test;
namespace fs = std::filesystem;

namespace {

// The name is "host-", the host in lower case, then ".pem". An empty host gives an empty name, and
// trust_store_write refuses an empty host.
TEST(TrustStoreFileName, PlainHostsKeepTheirNameInLowerCase) {
    EXPECT_EQ(trust_store_file_name("localhost"), "host-localhost.pem");
    EXPECT_EQ(trust_store_file_name("Chat.Example.ORG"), "host-chat.example.org.pem");
    EXPECT_EQ(trust_store_file_name("127.0.0.1"), "host-127.0.0.1.pem");
    EXPECT_EQ(trust_store_file_name(""), "");
}

TEST(TrustStoreFileName, HostileHostsGiveOneSafeNameEach) {
    // These hosts include path separators, dot names, control and NUL bytes, non-ASCII text,
    // overlong names and names that collide once characters are replaced.
    const std::vector<std::string> hosts = {"../x",
                                            "a/b",
                                            "a_b",
                                            "a?b",
                                            "..",
                                            ".",
                                            "/etc/passwd",
                                            "x\n.pem",
                                            std::string("nul\0byte", 8),
                                            "ünïcödé.org",
                                            "a b",
                                            "host\\name",
                                            std::string(300, 'a'),
                                            std::string(300, 'a') + "b",
                                            "C:",
                                            "-rf"};
    std::set<std::string> names;
    for (const std::string& host : hosts) {
        SCOPED_TRACE(host);
        const std::string name = trust_store_file_name(host);
        // After "host-" the name may not begin with a dot, so "." and ".." cannot produce a hidden
        // or parent name. No slash can appear at all.
        EXPECT_TRUE(std::regex_match(name, std::regex(R"(host-[a-z0-9_-][a-z0-9._-]*\.pem)")))
            << name;
        EXPECT_LE(name.size(), 100u);
        names.insert(name);
    }
    // The mapping must keep hosts apart: "a/b", "a_b" and "a?b" need three names, and 300 a's with
    // or without a trailing "b" need two despite the 100-character cap.
    EXPECT_EQ(names.size(), hosts.size()) << "two hosts would share one file";
    // Lower-casing happens before anything else, so case alone never makes a separate file.
    EXPECT_EQ(trust_store_file_name("A/B"), trust_store_file_name("a/b"));
}

class TrustStoreTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Only the device folder exists. The Certificates folder beneath it is left for the first
        // write to create.
        ASSERT_TRUE(fs::create_directories(device.dir()));
        folder = device.dir() + "/Certificates";
        secure_socket_set_trust_folder(folder.c_str());
    }
    void TearDown() override { secure_socket_set_trust_folder(nullptr); }
    std::vector<std::string> Listing() {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    TempDevice device;
    std::string folder;
    // Two distinct certificates for one host, so a replacement can be told apart from the
    // original.
    TestCertificate first = self_signed_certificate("localhost");
    TestCertificate second = self_signed_certificate("localhost");
};

TEST_F(TrustStoreTest, WritesTheFolderAndReplacesTheFileWhole) {
    EXPECT_EQ(trust_store_read("localhost"), "");
    ASSERT_TRUE(trust_store_write("localhost", first.cert_pem)) << "the folder is made";
    EXPECT_EQ(Listing(), std::vector<std::string>{"host-localhost.pem"});
    EXPECT_EQ(TempDevice::read_file(folder + "/host-localhost.pem"), first.cert_pem);
    // Reads go through the same lower-cased file name, so lookups ignore case.
    EXPECT_EQ(trust_store_read("LOCALHOST"), first.cert_pem);

    struct stat before;
    ASSERT_EQ(::stat((folder + "/host-localhost.pem").c_str(), &before), 0);
    ASSERT_TRUE(trust_store_write("localhost", second.cert_pem));
    struct stat after;
    ASSERT_EQ(::stat((folder + "/host-localhost.pem").c_str(), &after), 0);
    // A new inode shows the text was written to a new file and renamed over the old one. The
    // Listing check below shows no temporary file remains.
    EXPECT_NE(before.st_ino, after.st_ino) << "renamed over, not rewritten in place";
    EXPECT_EQ(trust_store_read("localhost"), second.cert_pem);
    EXPECT_EQ(Listing(), std::vector<std::string>{"host-localhost.pem"}) << "nothing left over";
}

TEST_F(TrustStoreTest, HostileHostsStayInsideTheFolder) {
    for (const std::string& host :
         std::vector<std::string>{"../x", "a/b", "/tmp/evil", "..", std::string(500, '/')}) {
        SCOPED_TRACE(host);
        ASSERT_TRUE(trust_store_write(host, first.cert_pem));
        EXPECT_EQ(trust_store_read(host), first.cert_pem);
    }
    // Five hosts give five distinct files, all directly in the folder.
    EXPECT_EQ(Listing().size(), 5u);
    EXPECT_FALSE(fs::exists(device.dir() + "/x"));
    EXPECT_FALSE(fs::exists(device.dir() + "/x.pem"));
}

// Plain text, a private key in PEM form, and an empty host are each refused, and no file is
// created.
TEST_F(TrustStoreTest, OnlyCertificatesAreWritten) {
    EXPECT_FALSE(trust_store_write("localhost", "hello"));
    EXPECT_FALSE(trust_store_write("localhost", first.key_pem));
    EXPECT_FALSE(trust_store_write("", first.cert_pem));
    EXPECT_FALSE(fs::exists(folder + "/host-localhost.pem"));
}

// A link in the device folder must not carry the write anywhere else.
TEST_F(TrustStoreTest, LinksDoNotLeadTheWriteOutOfTheDeviceFolder) {
    // Lies under the device base but outside the device folder.
    const std::string outside = device.base() + "/outside";
    fs::create_directories(outside);
    { std::ofstream(outside + "/victim.pem") << "keep me"; }

    // A file link in the folder is replaced itself; its target is untouched.
    fs::create_directories(folder);
    fs::create_symlink(outside + "/victim.pem", folder + "/host-localhost.pem");
    // The link is replaced by a regular file, and the file it pointed to keeps its contents.
    ASSERT_TRUE(trust_store_write("localhost", first.cert_pem));
    EXPECT_FALSE(fs::is_symlink(folder + "/host-localhost.pem"));
    EXPECT_EQ(TempDevice::read_file(outside + "/victim.pem"), "keep me");

    // The folder itself a link out of the device folder: nothing is written.
    fs::remove_all(folder);
    // The Certificates folder is now a link pointing outside. The write must refuse and the read
    // must find nothing.
    fs::create_directory_symlink(outside, folder);
    EXPECT_FALSE(trust_store_write("localhost", second.cert_pem));
    EXPECT_EQ(trust_store_read("localhost"), "");
    EXPECT_FALSE(fs::exists(outside + "/host-localhost.pem"));
}

} // namespace
