// The version check against small HTTP servers of the test's own on
// loopback, and its reply reader on hostile input.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "app/version_check.h"
#include "app/version_check_reply.h"
#include "platform/core/registry.h"
#include "platform/core/settings_key.h"
#include "platform/core/temp_device.h"
#include "platform/core/wide_text.h"
#include "platform/window/ui_test_env.h"
#include "platform/window/window.h"
#include "support/scripted_peer.h"

namespace {

using palavero_test::PeerLink;
using palavero_test::ScriptedPeer;
using Clock = std::chrono::steady_clock;

// Sets up the user-interface environment once for all tests in this file.
const ::testing::Environment* const kUi = ::testing::AddGlobalTestEnvironment(new UiEnvironment);

// The status line, one header and the blank line, followed by the start of an HTML body.
const std::string kHeader = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n\r\n<html><body>";

// Puts `inside` between the opening and closing markers, each on its own line. For example,
// block("1\n29\nA\nw") carries the fields 1, 29, A and w.
std::string block(const std::string& inside) {
    return kHeader + "<PALAVERO_CLIENT_VERSION>\n" + inside + "\n</PALAVERO_CLIENT_VERSION>" +
           "</body></html>";
}

// A server that reads the request and answers with `reply` in the pieces
// given, then closes.
struct ReplyServer {
    // `pieces` is captured by value, so the script never refers to the constructor's argument.
    explicit ReplyServer(std::vector<std::string> pieces)
        : peer([this, pieces](PeerLink& link) {
              request = link.read_until("\r\n\r\n");
              for (const std::string& piece : pieces) {
                  link.write(piece);
                  // The 20 ms pauses make the pieces likely to arrive in separate receives, which
                  // exercises reassembly.
                  std::this_thread::sleep_for(std::chrono::milliseconds(20));
              }
              // Closing ends the reply, which the "no closing marker" case depends on.
              link.close();
          }) {}
    std::string address() const { return "127.0.0.1:" + std::to_string(peer.port()); }
    // Declared before `peer`, so it is constructed before the script can write it and destroyed
    // after `peer`.
    std::string request;
    ScriptedPeer peer;
};

class VersionCheckTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Records each box and answers IDOK, so nothing waits for a person. The tests then check
        // caption, owner, flags and text.
        msgbox_set_hook([this](const MessageBoxInfo& box) {
            boxes_.push_back(box);
            return IDOK;
        });
    }
    // Clears the hook so it does not outlive the fixture whose `this` it captures.
    void TearDown() override { msgbox_set_hook(nullptr); }

    TempDevice device_;
    std::vector<MessageBoxInfo> boxes_;
};

TEST_F(VersionCheckTest, SendsExactlyOneRequestOfTheKnownBytes) {
    ReplyServer server({block("1\n28\nhttp://example.org/\nx")});
    // Build 28 is not announced (see the "same build" case), so the result is false; this test is
    // about the request bytes.
    EXPECT_FALSE(CheckForNewVersion(nullptr, server.address(), "1.03ee", "x"));
    ASSERT_TRUE(server.peer.wait_finished(1, 5000));
    const std::string host = server.address();
    // The exact request: a GET with an absolute URI and query fields, one Host header and a blank
    // line, with nothing more.
    EXPECT_EQ(server.request, "GET http://" + host +
                                  "/cgi/palavero_version_check5.pl?platform=HPC2000&platform_os="
                                  "3.00&version=1.03ee&serial=x HTTP/1.1\r\nHost: " +
                                  host + "\r\n\r\n");
    EXPECT_EQ(server.peer.connections(), 1);
}

TEST_F(VersionCheckTest, OnlyANewerBuildWithAWebAddressIsAnnounced) {
    // The filler plus the first 10 marker bytes fill exactly kVersionChunkBytes, so the marker
    // straddles a chunk boundary.
    const std::string filler(kVersionChunkBytes - 10, 'f');
    const std::string open(kVersionOpenMarker);
    struct Case {
        const char* name;
        std::vector<std::string> pieces;
        std::string link; // "" when nothing is announced
    };
    // Expected links are escaped: "&" becomes "&amp;", and quotes and angle brackets are
    // percent-encoded.
    const Case cases[] = {
        {"newer build", {block("1\n29\nhttp://example.org/new\nword")}, "http://example.org/new"},
        {"https and no fourth word",
         {block("1\n40\nhttps://example.org/a?b=1&c=2")},
         "https://example.org/a?b=1&amp;c=2"},
        {"same build", {block("1\n28\nhttp://example.org/new\nword")}, ""},
        {"older build", {block("1\n3\nhttp://example.org/new\nword")}, ""},
        {"negative build", {block("1\n-29\nhttp://example.org/new\nword")}, ""},
        {"huge build", {block("1\n99999999999999999999\nhttp://example.org/\nw")}, ""},
        {"no web address", {block("1\n29\nftp://example.org/\nword")}, ""},
        {"http: inside another scheme", {block("1\n29\njavascript:alert('http:')\nw")}, ""},
        {"no host", {block("1\n29\nhttp://\nword")}, ""},
        {"missing fields", {block("1\n29")}, ""},
        {"letters for numbers", {block("one\n29\nhttp://example.org/\nw")}, ""},
        {"word beyond 255",
         {block("1\n29\nhttp://example.org/" + std::string(300, 'a') + "\nw")},
         ""},
        {"no markers", {kHeader + "1\n29\nhttp://example.org/\nword"}, ""},
        {"empty reply", {}, ""},
        {"quotes and markup in the address",
         {block("1\n29\nhttp://example.org/\"><script>x</script>\nw")},
         "http://example.org/%22%3E%3Cscript%3Ex%3C/script%3E"},
        {"marker split across receives",
         {filler + open.substr(0, 10) + open.substr(10) + "\n1\n30\nhttp://example.org/s\nw\n" +
          std::string(kVersionCloseMarker)},
         "http://example.org/s"},
        {"block in several pieces",
         {kHeader + open + "\n1\n3", "0\nhttp://exa", "mple.org/p\nw\n",
          "</PALAVERO_CLIENT_VERSION>"},
         "http://example.org/p"},
        {"no closing marker, then closed",
         {kHeader + open + "\n1\n31\nhttp://example.org/c\nw"},
         "http://example.org/c"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        boxes_.clear();
        // A fresh server for each case, so one case's reply cannot leak into the next.
        ReplyServer server(c.pieces);
        const bool announced = CheckForNewVersion(nullptr, server.address(), "1.03ee", "x");
        EXPECT_EQ(announced, !c.link.empty());
        if (c.link.empty()) {
            EXPECT_TRUE(boxes_.empty());
            continue;
        }
        ASSERT_EQ(boxes_.size(), 1u);
        EXPECT_EQ(boxes_[0].caption, u"Palavero");
        EXPECT_EQ(boxes_[0].owner, nullptr);
        // Only the icon bits are compared; other flag bits may be set.
        EXPECT_EQ(boxes_[0].flags & MB_ICONMASK, std::uint32_t(MB_ICONWARNING));
        EXPECT_EQ(utf8_from_wide(boxes_[0].text),
                  "<p>There is a newer version of Palavero available<br>at <A HREF = \"" + c.link +
                      "\">" + c.link + "</A>.<br> Please upgrade to the new version.</p>");
    }
}

TEST_F(VersionCheckTest, ASilentServerHoldsTheCheckNoLongerThanItsBound) {
    std::atomic<bool> release{false};
    // The silent script reads the request, then holds the connection open without answering until
    // `release` is set.
    ScriptedPeer silent([&](PeerLink& link) {
        link.read_until("\r\n\r\n");
        while (!release)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    });
    const std::string address = "127.0.0.1:" + std::to_string(silent.port());
    // Both a short bound and the default are checked. The time taken must reach the bound, with 50
    // ms of slack, and stay under the bound plus one second.
    for (int bound : {500, kVersionCheckBoundMs}) {
        const auto start = Clock::now();
        EXPECT_FALSE(CheckForNewVersion(nullptr, address, "1.03ee", "x", bound));
        const auto took =
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
        EXPECT_GE(took, bound - 50);
        EXPECT_LT(took, bound + 1000);
    }
    // Lets the silent script's loop end.
    release = true;
    EXPECT_TRUE(boxes_.empty());
}

TEST_F(VersionCheckTest, NoServerSetMeansNoRequest) {
    ReplyServer server({block("1\n29\nhttp://example.org/new\nword")});
    // With no registry value the setting is empty, and an empty address makes no connection at
    // all.
    EXPECT_EQ(version_server_setting(), "");
    EXPECT_FALSE(CheckForNewVersion(nullptr, version_server_setting(), "1.03ee", "x"));
    EXPECT_FALSE(CheckForNewVersion(nullptr, "", "1.03ee", "x"));
    EXPECT_EQ(server.peer.connections(), 0);

    // Set in the registry, it is used.
    const std::u16string value = wide_from_utf8(server.address());
    reg_key* key = reg_open_key(HKEY_LOCAL_MACHINE, kSettingsRegistryKey);
    ASSERT_EQ(reg_set_value(key, kVersionServerValue, REG_SZ, value.c_str(),
                            std::uint32_t((value.size() + 1) * 2)),
              REG_OK);
    reg_close_key(key);
    EXPECT_EQ(version_server_setting(), server.address());
    // The setting now names the server, whose build 29 is announced.
    EXPECT_TRUE(CheckForNewVersion(nullptr, version_server_setting(), "1.03ee", "x"));
}

TEST_F(VersionCheckTest, RefusedConnectionIsNoNewVersion) {
    int port = 0;
    {
        // The peer is destroyed at the end of this block, so nothing listens on its port any more.
        // The connection is refused well within 2 s.
        ScriptedPeer gone([](PeerLink&) {});
        port = gone.port();
    }
    const auto start = Clock::now();
    EXPECT_FALSE(CheckForNewVersion(nullptr, "127.0.0.1:" + std::to_string(port), "1", "x"));
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(2));
    EXPECT_TRUE(boxes_.empty());
}

TEST(VersionServer, SettingIsAPlainHostWithAnOptionalPort) {
    const struct {
        const char* text;
        bool ok;
        const char* name;
        int port;
    } cases[] = {
        {"versions.example.org", true, "versions.example.org", 80},
        {"127.0.0.1:8080", true, "127.0.0.1", 8080},
        {"", false, "", 0},
        {":80", false, "", 0},
        {"host:", false, "", 0},
        {"host:0", false, "", 0},
        {"host:65536", false, "", 0},
        {"host:8x", false, "", 0},
        {"evil.example\r\nX-Injected: 1", false, "", 0},
        {"a b", false, "", 0},
        {"http://host", false, "", 0},
    };
    for (auto c : cases) {
        SCOPED_TRACE(c.text);
        auto server = version_server_parse(c.text);
        ASSERT_EQ(server.has_value(), c.ok);
        if (c.ok) {
            EXPECT_EQ(server->name, c.name);
            EXPECT_EQ(server->port, c.port);
            // `host` keeps the original text, while `name` and `port` are split out of it. The
            // port defaults to 80 and must lie in 1..65535.
            EXPECT_EQ(server->host, c.text);
        }
    }
}

TEST(VersionReply, MarkerSplitAtAnyPointIsFound) {
    const std::string reply = "garbage<PALAVERO_CLIENT_VERSION>\n1\n29\nhttp://e.org/\nw\n"
                              "</PALAVERO_CLIENT_VERSION>tail";
    // Tries every first cut and every seventh second cut, including empty slices at both ends.
    for (std::size_t cut = 0; cut <= reply.size(); ++cut) {
        for (std::size_t cut2 = cut; cut2 <= reply.size(); cut2 += 7) {
            MVersionReplyScanner scanner;
            scanner.Feed(std::string_view(reply).substr(0, cut));
            scanner.Feed(std::string_view(reply).substr(cut, cut2 - cut));
            scanner.Feed(std::string_view(reply).substr(cut2));
            ASSERT_TRUE(scanner.Complete()) << cut << " " << cut2;
            auto a = version_parse_block(scanner.Block());
            ASSERT_TRUE(a) << cut << " " << cut2;
            EXPECT_EQ(a->build, 29);
            EXPECT_EQ(a->address, "http://e.org/");
        }
    }
}

TEST(VersionReply, AnEndlessBlockIsCutAtItsLimit) {
    MVersionReplyScanner scanner;
    scanner.Feed("<PALAVERO_CLIENT_VERSION>\n1\n29\n");
    bool stopped = false;
    // Feeds 1000-byte chunks until Feed reports it has stopped, at most a million bytes.
    for (int i = 0; i < 1000 && !stopped; ++i)
        stopped = scanner.Feed(std::string(1000, 'a'));
    EXPECT_TRUE(stopped);
    EXPECT_LE(scanner.Block().size(), kVersionBlockMax);
    // The cut block holds no address and does not parse.
    EXPECT_FALSE(version_parse_block(scanner.Block()));
}

// A reply that ends just past the limit, without the closing marker, before
// the scanner has cut it: the block handed out still keeps to the limit.
TEST(VersionReply, AReplyEndingJustPastTheLimitKeepsToIt) {
    MVersionReplyScanner scanner;
    scanner.Feed("<PALAVERO_CLIENT_VERSION>");
    bool stopped = false;
    // Feeds kVersionBlockMax + 11 single bytes. Feed never reports a stop, yet Block() comes back
    // at exactly kVersionBlockMax.
    for (std::size_t i = 0; i < kVersionBlockMax + 11 && !stopped; ++i)
        stopped = scanner.Feed("a");
    EXPECT_FALSE(stopped);
    EXPECT_EQ(scanner.Block().size(), kVersionBlockMax);
}

} // namespace
