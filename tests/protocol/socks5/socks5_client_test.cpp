// The proxy client byte by byte against a scripted proxy, and end to end
// through a real SOCKS5 proxy started on loopback.

#include "protocol/socks5/socks5_client.h"
#include "support/scripted_peer.h"
#include "support/socks_proxy.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

using namespace palavero_test;

namespace {

// Each integer becomes one byte, so protocol messages can be written as lists such as {5, 0}.
std::string bytes(std::initializer_list<int> values) {
    std::string out;
    for (int v : values)
        out += static_cast<char>(v);
    return out;
}

// High byte first: 5222 (0x1466) gives {0x14, 0x66}.
std::string port_bytes(int port) {
    return bytes({(port >> 8) & 0xff, port & 0xff});
}

// The greeting the client must send: version 5, two methods offered, 2 (user name and password)
// and 0 (none). The other constants are the proxy's choice of method 0 or 2 and the login reply
// with version 1 and status 0.
const std::string kGreeting = bytes({5, 2, 2, 0});
const std::string kChooseNone = bytes({5, 0});
const std::string kChoosePassword = bytes({5, 2});
const std::string kLoginAccepted = bytes({1, 0});

// Version 5, command 1, a reserved 0, address type 1, four address bytes and two port bytes. That
// makes 10 bytes, which is why the scripts read exactly 10 after the method choice.
std::string connect_request(int a, int b, int c, int d, int port) {
    return bytes({5, 1, 0, 1, a, b, c, d}) + port_bytes(port);
}

std::string connect_reply(int code) {
    return bytes({5, code, 0, 1, 127, 0, 0, 1, 0x30, 0x39});
}

// What the scripted proxy saw, message by message, for the test to compare.
struct Transcript {
    // The script runs on the peer's thread while the test reads afterwards, so both add and all
    // take the lock. all returns a copy.
    std::mutex lock;
    std::vector<std::string> received;
    void add(const std::string& s) {
        std::lock_guard<std::mutex> hold(lock);
        received.push_back(s);
    }
    std::vector<std::string> all() {
        std::lock_guard<std::mutex> hold(lock);
        return received;
    }
};

class Socks5ScriptedTest : public ::testing::Test {
  protected:
    // TearDown closes the kept client socket before counting, so any difference left is a
    // descriptor the client itself did not release.
    void SetUp() override { descriptors_before = open_descriptor_count(); }
    void TearDown() override {
        if (client_socket >= 0)
            close(client_socket);
        EXPECT_EQ(open_descriptor_count(), descriptors_before) << "a descriptor was leaked";
    }

    // Runs the client against `script` and keeps the socket when it succeeded.
    int run(ScriptedPeer::Script script, const char* user, const char* password,
            const char* target = "127.0.0.1", unsigned short target_port = 5222) {
        ScriptedPeer proxy(std::move(script), 3000);
        MSocks5Client client;
        // The socket is read whatever the result, so a failed run can be checked to hand back -1.
        int result = client.ConnectThrough("127.0.0.1", static_cast<unsigned short>(proxy.port()),
                                           user, password, target, target_port);
        client_socket = client.GetSocket();
        if (result != 0) {
            EXPECT_EQ(client_socket, -1) << "a failed client hands over no socket";
        }
        // Waits for the script to end so the transcript holds every message before it is compared.
        proxy.wait_finished(1, 5000);
        return result;
    }

    int descriptors_before = 0;
    int client_socket = -1;
    Transcript seen;
};

TEST_F(Socks5ScriptedTest, NoAuthenticationGoesStraightToTheRequest) {
    int result = run(
        [&](PeerLink& link) {
            seen.add(link.read_exact(4));
            link.write(kChooseNone);
            // Receives the 10-byte IPv4 CONNECT request directly after choosing method 0, with no
            // login message in between.
            seen.add(link.read_exact(10));
            link.write(connect_reply(0));
        },
        "alice", "secret", "127.0.0.1", 5223);
    EXPECT_EQ(result, 0);
    EXPECT_GE(client_socket, 0);
    std::vector<std::string> expected = {kGreeting, connect_request(127, 0, 0, 1, 5223)};
    EXPECT_EQ(seen.all(), expected) << "no user name message even though one is configured";
}

// 300 bytes is more than a one-byte length can state, for the case where the name is cut to 255.
const std::string kLongName(300, 'u');

struct LoginCase {
    const char* name;
    const char* user;
    const char* password;
    // The exact subnegotiation bytes the client must send: version 1, name length, name, password
    // length, password.
    std::string login_message;
};

void PrintTo(const LoginCase& c, std::ostream* os) {
    *os << c.name;
}

class Socks5LoginTest : public Socks5ScriptedTest,
                        public ::testing::WithParamInterface<LoginCase> {};

TEST_P(Socks5LoginTest, SendsUserNameAndPasswordWhenAsked) {
    const LoginCase& c = GetParam();
    int result = run(
        [&](PeerLink& link) {
            seen.add(link.read_exact(4));
            link.write(kChoosePassword);
            // Reads exactly as many bytes as the expected message, so the transcript entry can be
            // compared whole.
            seen.add(link.read_exact(c.login_message.size()));
            link.write(kLoginAccepted);
            seen.add(link.read_exact(10));
            link.write(connect_reply(0));
        },
        c.user, c.password, "localhost", 5222);
    EXPECT_EQ(result, 0);
    std::vector<std::string> expected = {kGreeting, c.login_message,
                                         connect_request(127, 0, 0, 1, 5222)};
    EXPECT_EQ(seen.all(), expected);
}

// Lengths are counted in bytes: "alice" is 5 and "s3cret!" is 7. Empty and null texts both give
// zero lengths. The name with a two-byte sequence counts 5. The 300-byte name is sent as 255 bytes
// with length 255.
INSTANTIATE_TEST_SUITE_P(
    Logins, Socks5LoginTest,
    ::testing::Values(LoginCase{"UserAndPassword", "alice", "s3cret!",
                                bytes({1, 5}) + "alice" + bytes({7}) + "s3cret!"},
                      LoginCase{"NothingConfigured", "", "", bytes({1, 0, 0})},
                      LoginCase{"NullTexts", nullptr, nullptr, bytes({1, 0, 0})},
                      LoginCase{"Utf8LengthInBytes", "j\xc3\xb6rg", "",
                                bytes({1, 5}) + "j\xc3\xb6rg" + bytes({0})},
                      LoginCase{"LongNameCutAt255", kLongName.c_str(), "p",
                                bytes({1, 255}) + std::string(255, 'u') + bytes({1}) + "p"}),
    [](const ::testing::TestParamInfo<LoginCase>& info) { return info.param.name; });

// Failures before the proxy is asked to connect: the client stops at once.
struct RefusalCase {
    const char* name;
    std::function<void(PeerLink&)> script;
    // The value ConnectThrough must return for this script.
    int result;
};

void PrintTo(const RefusalCase& c, std::ostream* os) {
    *os << c.name;
}

class Socks5RefusalTest : public Socks5ScriptedTest,
                          public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(Socks5RefusalTest, EndsWithTheRightResult) {
    // A user and password are always configured, so a proxy that chooses method 2 receives a login
    // message.
    EXPECT_EQ(run(GetParam().script, "alice", "secret"), GetParam().result);
}

INSTANTIATE_TEST_SUITE_P(
    Proxies, Socks5RefusalTest,
    ::testing::Values(RefusalCase{"NoAcceptableMethod",
                                  [](PeerLink& l) {
                                      l.read_exact(4);
                                      // 0xff: none of the offered methods is acceptable.
                                      l.write(bytes({5, 0xff}));
                                  },
                                  10061},
                      RefusalCase{"ClosesAfterGreeting",
                                  [](PeerLink& l) {
                                      l.read_exact(4);
                                      l.close();
                                  },
                                  10061},
                      RefusalCase{"MethodChoiceOfOneByte",
                                  [](PeerLink& l) {
                                      l.read_exact(4);
                                      // The client takes one receive per reply, so the second byte
                                      // arriving 200 ms later is never read and the one-byte
                                      // choice ends the attempt.
                                      l.write(bytes({5}));
                                      std::this_thread::sleep_for(std::chrono::milliseconds(200));
                                      l.write(bytes({0})); // too late: one receive per reply
                                  },
                                  10061},
                      RefusalCase{"PasswordRejected",
                                  [](PeerLink& l) {
                                      l.read_exact(4);
                                      l.write(kChoosePassword);
                                      // Takes whatever login message arrived, without checking it.
                                      l.read_some();
                                      // Status 1: the login is refused.
                                      l.write(bytes({1, 1}));
                                  },
                                  10061},
                      RefusalCase{"ClosesInsteadOfLoginReply",
                                  [](PeerLink& l) {
                                      l.read_exact(4);
                                      l.write(kChoosePassword);
                                      l.read_some();
                                      l.close();
                                  },
                                  10061},
                      // An unknown method is not refused by itself; what follows it is not
                      // a success reply either.
                      RefusalCase{"WebServerInsteadOfProxy",
                                  [](PeerLink& l) {
                                      l.read_exact(4);
                                      l.write("HTTP/1.1 400 Bad Request\r\n\r\n");
                                  },
                                  10053},
                      RefusalCase{"EightByteConnectReply",
                                  [](PeerLink& l) {
                                      l.read_exact(4);
                                      l.write(kChooseNone);
                                      l.read_exact(10);
                                      std::string reply = connect_reply(0);
                                      // Only the first 8 of the 10 reply bytes; the two port bytes
                                      // follow too late for the single receive.
                                      l.write(reply.substr(0, 8));
                                      std::this_thread::sleep_for(std::chrono::milliseconds(200));
                                      l.write(reply.substr(8)); // too late: one receive per reply
                                  },
                                  10061},
                      RefusalCase{"ClosesInsteadOfConnectReply",
                                  [](PeerLink& l) {
                                      l.read_exact(4);
                                      l.write(kChooseNone);
                                      l.read_exact(10);
                                      l.close();
                                  },
                                  10061}),
    [](const ::testing::TestParamInfo<RefusalCase>& info) { return info.param.name; });

struct ReplyCodeCase {
    // The byte at offset 1 of the connect reply.
    int code;
    int result;
};

class Socks5ReplyCodeTest : public Socks5ScriptedTest,
                            public ::testing::WithParamInterface<ReplyCodeCase> {};

TEST_P(Socks5ReplyCodeTest, MapsTheProxysAnswer) {
    int code = GetParam().code;
    int result = run(
        [&](PeerLink& l) {
            l.read_exact(4);
            l.write(kChooseNone);
            l.read_exact(10);
            l.write(connect_reply(code));
        },
        "", "");
    EXPECT_EQ(result, GetParam().result) << "reply code " << code;
}

// Traced mapping: 0 gives success (0), 3 gives 10051, 4 gives 10065, 5 gives 10061 and 6 gives
// 10060. Codes 1, 2, 7, 8 and the unlisted 255 all give 10053.
INSTANTIATE_TEST_SUITE_P(Codes, Socks5ReplyCodeTest,
                         ::testing::Values(ReplyCodeCase{0, 0}, ReplyCodeCase{1, 10053},
                                           ReplyCodeCase{2, 10053}, ReplyCodeCase{3, 10051},
                                           ReplyCodeCase{4, 10065}, ReplyCodeCase{5, 10061},
                                           ReplyCodeCase{6, 10060}, ReplyCodeCase{7, 10053},
                                           ReplyCodeCase{8, 10053}, ReplyCodeCase{255, 10053}));

TEST_F(Socks5ScriptedTest, ALongerBoundAddressDoesNotLeakIntoTheStream) {
    int result = run(
        [&](PeerLink& l) {
            l.read_exact(4);
            l.write(kChooseNone);
            l.read_exact(10);
            // Address type 4 with 16 address bytes (15 zeros then 1) and port 80 makes a 22-byte
            // reply instead of 10. The stream text follows it in the same write.
            std::string v6 =
                bytes({5, 0, 0, 4}) + std::string(15, '\0') + bytes({1}) + port_bytes(80);
            l.write(v6 + "<stream:stream>");
        },
        "", "");
    ASSERT_EQ(result, 0);
    char buffer[64] = {};
    // The first receive after success must hold only the text after the reply, which shows the
    // client consumed all 22 reply bytes.
    long n = recv(client_socket, buffer, sizeof buffer - 1, 0);
    EXPECT_EQ(std::string(buffer, n > 0 ? n : 0), "<stream:stream>");
}

TEST_F(Socks5ScriptedTest, TargetThatDoesNotResolveStopsBeforeTheRequest) {
    int result = run(
        [&](PeerLink& l) {
            l.read_exact(4);
            l.write(kChooseNone);
            // Records whatever arrives after the method choice. The expected empty string means
            // the client sent nothing further before closing.
            seen.add(l.read_some());
        },
        "", "", "no-such-host.invalid", 5222);
    // -1 rather than a proxy code, since the failure comes from looking up the target.
    EXPECT_EQ(result, -1);
    std::vector<std::string> expected = {""};
    EXPECT_EQ(seen.all(), expected) << "nothing after the greeting";
}

TEST(Socks5ProxyHost, LeadingDigitMeansAddressOtherwiseName) {
    // A proxy that only reads gives OpenProxy something to connect to. A successful open returns
    // 1.
    ScriptedPeer proxy([](PeerLink& l) { l.read_some(); });
    int before = open_descriptor_count();
    struct {
        const char* host;
        int result;
    } cases[] = {
        {"127.0.0.1", 1},
        {"localhost", 1},
        {"0.0.0.0", 1},     // starts with 0: looked up, and this host answers
        {"1localhost", -1}, // starts with 1 to 9: must be an address
        {"no-such-host.invalid", -1},
        {"", -1},
    };
    for (const auto& c : cases) {
        MSocks5Client client;
        EXPECT_EQ(client.OpenProxy(c.host, proxy.port()), c.result) << c.host;
        // Each successful open leaves a socket the test must close, or the descriptor count would
        // not match.
        if (client.GetSocket() >= 0)
            close(client.GetSocket());
    }
    MSocks5Client client;
    // A null host gives -1, the same as an empty one.
    EXPECT_EQ(client.OpenProxy(nullptr, proxy.port()), -1);
    EXPECT_EQ(open_descriptor_count(), before);
}

TEST(Socks5ProxyHost, NoProxyListening) {
    // The peer is created and destroyed so the port names a loopback port with nothing listening.
    // The connect is then refused, and no socket is kept.
    int port;
    {
        ScriptedPeer gone([](PeerLink&) {});
        port = gone.port();
    }
    int before = open_descriptor_count();
    MSocks5Client client;
    EXPECT_EQ(client.ConnectThrough("127.0.0.1", static_cast<unsigned short>(port), "", "",
                                    "127.0.0.1", 5222),
              -1);
    EXPECT_EQ(client.GetSocket(), -1);
    EXPECT_EQ(open_descriptor_count(), before);
}

// Through a real proxy to an echoing peer.
class Socks5RealProxyTest : public ::testing::Test {
  protected:
    // Sends back one chunk with "echo:" in front. An empty read sends nothing.
    static void echo(PeerLink& link) {
        std::string got = link.read_some();
        if (!got.empty())
            link.write("echo:" + got);
    }
    std::string round_trip(int sock) {
        // MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE; 11 is the length of
        // "<presence/>".
        if (send(sock, "<presence/>", 11, MSG_NOSIGNAL) != 11)
            return "send failed";
        char buffer[64] = {};
        long n = recv(sock, buffer, sizeof buffer - 1, 0);
        return std::string(buffer, n > 0 ? n : 0);
    }
};

TEST_F(Socks5RealProxyTest, WithoutAuthentication) {
    SocksProxy proxy;
    ASSERT_TRUE(proxy.running());
    ScriptedPeer target(&echo);
    MSocks5Client client;
    ASSERT_EQ(client.ConnectThrough("127.0.0.1", static_cast<unsigned short>(proxy.port()), "", "",
                                    "localhost", static_cast<unsigned short>(target.port())),
              0);
    EXPECT_EQ(round_trip(client.GetSocket()), "echo:<presence/>");
    close(client.GetSocket());
}

TEST_F(Socks5RealProxyTest, WithUserNameAndPassword) {
    // The proxy accepts only this user name and password.
    SocksProxy proxy("palavero", "proxy-pass");
    ASSERT_TRUE(proxy.running());
    ScriptedPeer target(&echo);
    int before = open_descriptor_count();
    {
        MSocks5Client client;
        // A wrong password must give a nonzero result and no socket. The scope then lets the count
        // check that no descriptor stayed open.
        EXPECT_NE(client.ConnectThrough("127.0.0.1", static_cast<unsigned short>(proxy.port()),
                                        "palavero", "wrong", "127.0.0.1",
                                        static_cast<unsigned short>(target.port())),
                  0);
        EXPECT_EQ(client.GetSocket(), -1);
    }
    EXPECT_EQ(open_descriptor_count(), before);
    MSocks5Client client;
    // The proxy is named "localhost" here, so its address comes from a lookup rather than from a
    // numeric address.
    ASSERT_EQ(client.ConnectThrough("localhost", static_cast<unsigned short>(proxy.port()),
                                    "palavero", "proxy-pass", "127.0.0.1",
                                    static_cast<unsigned short>(target.port())),
              0);
    EXPECT_EQ(round_trip(client.GetSocket()), "echo:<presence/>");
    close(client.GetSocket());
}

TEST_F(Socks5RealProxyTest, TargetRefusingIsReportedAsRefused) {
    SocksProxy proxy;
    ASSERT_TRUE(proxy.running());
    int closed_port;
    {
        ScriptedPeer gone([](PeerLink&) {});
        closed_port = gone.port();
    }
    MSocks5Client client;
    // The port was freed as in NoProxyListening. The refused connect is reported as 10061, the
    // same value reply code 5 maps to.
    EXPECT_EQ(client.ConnectThrough("127.0.0.1", static_cast<unsigned short>(proxy.port()), "", "",
                                    "127.0.0.1", static_cast<unsigned short>(closed_port)),
              10061);
}

} // namespace
