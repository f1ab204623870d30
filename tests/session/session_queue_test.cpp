// Messages typed while offline: kept sealed in the device folder, sent after
// the next login's roster in order and once, also across a restart.

#include <gtest/gtest.h>

#include <regex>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include "platform/core/device_folder.h"
#include "session/MLastingSendQueue.h"
#include "session_fixture.h"
#include "support/prosody_server.h"

using palavero_test::ProsodyServer;

namespace {

const std::string kAlice = "alice@localhost";

// A writer that takes texts until it is told to fail.
struct Socket {
    std::vector<std::string> written;
    int failAfter = 1 << 30;
    MLastingSendQueue::Writer Writer() {
        return [this](const std::string& text) {
            if (int(written.size()) >= failAfter)
                return false;
            written.push_back(text);
            return true;
        };
    }
};

class LastingQueueTest : public ::testing::Test {
  protected:
    std::string FileBytes() {
        return TempDevice::read_file(device_host_path("\\PLV_SendQueue.dat"));
    }
    TempDevice device_;
};

TEST_F(LastingQueueTest, OfflineTextsSurviveInOrderAndLeaveOnlyOnceWritten) {
    Socket socket;
    {
        MLastingSendQueue queue;
        EXPECT_EQ(queue.SendOrKeep(kAlice, "<one/>", false, socket.Writer()), 1);
        EXPECT_EQ(queue.SendOrKeep(kAlice, "<two/>", false, socket.Writer()), 1);
        EXPECT_EQ(queue.SendOrKeep("bob@localhost", "<bobs/>", false, socket.Writer()), 1);
        // Online, but earlier texts wait: this one must not overtake them.
        EXPECT_EQ(queue.SendOrKeep(kAlice, "<three/>", true, socket.Writer()), 1);
        EXPECT_TRUE(socket.written.empty());
        EXPECT_TRUE(queue.Stored());
    }
    // Sealed: no message text in the file.
    const std::string bytes = FileBytes();
    ASSERT_FALSE(bytes.empty());
    EXPECT_EQ(bytes.find("two"), std::string::npos);

    {
        MLastingSendQueue queue; // the next run
        EXPECT_EQ(queue.Waiting(kAlice),
                  (std::vector<std::string>{"<one/>", "<two/>", "<three/>"}));
        // The socket takes one, then fails: the rest stays, in order.
        socket.failAfter = 1;
        EXPECT_EQ(queue.Flush(kAlice, socket.Writer()), 1);
        EXPECT_EQ(socket.written, std::vector<std::string>{"<one/>"});
    }
    {
        MLastingSendQueue queue;
        EXPECT_EQ(queue.Waiting(kAlice), (std::vector<std::string>{"<two/>", "<three/>"}));
        socket.failAfter = 1 << 30;
        EXPECT_EQ(queue.Flush(kAlice, socket.Writer()), 2);
        EXPECT_EQ(queue.Flush(kAlice, socket.Writer()), 0);
        // Online with nothing waiting: written at once, never kept.
        EXPECT_EQ(queue.SendOrKeep(kAlice, "<four/>", true, socket.Writer()), 0);
        // The write fails: kept.
        socket.failAfter = 0;
        EXPECT_EQ(queue.SendOrKeep(kAlice, "<five/>", true, socket.Writer()), 1);
    }
    EXPECT_EQ(socket.written,
              (std::vector<std::string>{"<one/>", "<two/>", "<three/>", "<four/>"}));
    MLastingSendQueue queue;
    EXPECT_EQ(queue.Waiting(kAlice), std::vector<std::string>{"<five/>"});
    // Another account's texts were neither sent nor lost.
    EXPECT_EQ(queue.Waiting("bob@localhost"), std::vector<std::string>{"<bobs/>"});
}

TEST_F(LastingQueueTest, UnreadableFileIsSetAsideNotOverwritten) {
    ASSERT_FALSE(device_root().empty());
    int fd = device_open("\\PLV_SendQueue.dat", O_WRONLY | O_CREAT | O_TRUNC);
    ASSERT_GE(fd, 0);
    const std::string junk = "PLVP not a sealed blob";
    ASSERT_EQ(write(fd, junk.data(), junk.size()), ssize_t(junk.size()));
    close(fd);

    Socket socket;
    MLastingSendQueue queue;
    EXPECT_TRUE(queue.Waiting(kAlice).empty());
    EXPECT_EQ(queue.SendOrKeep(kAlice, "<new/>", false, socket.Writer()), 1);
    EXPECT_EQ(TempDevice::read_file(device_host_path("\\PLV_SendQueue.dat.unreadable")), junk);
    EXPECT_EQ(MLastingSendQueue().Waiting(kAlice), std::vector<std::string>{"<new/>"});
}

// Files this process writes may grow no further than `bytes` while it
// lives: the way a full disk refuses a write, without filling one.
class FileSizeLimit {
  public:
    explicit FileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &saved_);
        previous_ = signal(SIGXFSZ, SIG_IGN);
        rlimit limit = saved_;
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &saved_);
        signal(SIGXFSZ, previous_);
    }

  private:
    rlimit saved_{};
    sighandler_t previous_ = SIG_DFL;
};

// A line that cannot be stored is not kept at all: the pane then says it was
// not sent, rather than show it as waiting and lose it at exit.
TEST_F(LastingQueueTest, ALineThatCannotBeStoredIsNotKept) {
    Socket socket;
    MLastingSendQueue queue;
    ASSERT_EQ(queue.SendOrKeep(kAlice, "<one/>", false, socket.Writer()), 1);
    const rlim_t size = FileBytes().size();
    ASSERT_GT(size, 0u);
    {
        FileSizeLimit full(size + 16);
        EXPECT_EQ(queue.SendOrKeep(kAlice, "<" + std::string(2000, 'x') + "/>", false,
                                   socket.Writer()),
                  -1);
        EXPECT_FALSE(queue.Stored());
    }
    EXPECT_EQ(queue.Waiting(kAlice), std::vector<std::string>{"<one/>"});
    EXPECT_EQ(MLastingSendQueue().Waiting(kAlice), std::vector<std::string>{"<one/>"});
    // With room again, the next line is kept and stored.
    EXPECT_EQ(queue.SendOrKeep(kAlice, "<two/>", false, socket.Writer()), 1);
    EXPECT_EQ(MLastingSendQueue().Waiting(kAlice), (std::vector<std::string>{"<one/>", "<two/>"}));
}

// The ids of the messages a text holds, in order.
std::vector<std::string> MessageIds(const std::string& text) {
    std::vector<std::string> ids;
    const std::regex id("<message[^>]* id='([^']*)'");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), id);
         it != std::sregex_iterator(); ++it)
        ids.push_back((*it)[1].str());
    return ids;
}

class SessionQueueTest : public SessionTest {};

// Two messages typed offline, the program ended, a new session on the same
// device folder logs in: bob gets both, in order, once; a later login sends
// nothing again.
TEST_F(SessionQueueTest, MessagesTypedOfflineAreDeliveredAfterARestartExactlyOnce) {
    ProsodyServer server;
    ASSERT_TRUE(server.running()) << server.error();
    ASSERT_TRUE(server.add_account("alice", "secret"));
    ASSERT_TRUE(server.add_account("bob", "secret"));
    WatchingClient bob(server.jid_text("bob", "Phone"), "secret");
    ASSERT_TRUE(bob.WaitFor({"<presence", "bob@localhost/Phone"})) << bob.All();
    const std::string serverText = "localhost:" + std::to_string(server.c2s_port());

    MJabberSession* first = MakeSession();
    EXPECT_EQ(first->SendChatMessage("bob@localhost/Phone", "chat", "first line"), 1);
    EXPECT_EQ(first->SendChatMessage("bob@localhost/Phone", "chat", "second & last"), 1);
    delete session_; // the program ends
    session_ = nullptr;
    EXPECT_EQ(TempDevice::read_file(device_host_path("\\PLV_SendQueue.dat")).find("first line"),
              std::string::npos);

    MJabberSession* second = MakeSession();
    EXPECT_EQ(second->WaitingMessages().size(), 2u);
    // Each kept line carries an id of its own, kept with it: sent again after
    // a crash, it is the same line to the receiver.
    std::vector<std::string> keptIds;
    for (const std::string& text : second->WaitingMessages())
        for (const std::string& id : MessageIds(text))
            keptIds.push_back(id);
    ASSERT_EQ(keptIds.size(), 2u);
    EXPECT_NE(keptIds[0], keptIds[1]);
    EXPECT_GE(keptIds[0].size(), 16u);
    second->SetAgentsTimeout(60000);
    ASSERT_EQ(second->Login(serverText.c_str(), "alice", "secret", false), 0);
    ASSERT_TRUE(bob.WaitFor({"<body>second &amp; last</body>"})) << bob.All() << LogText();
    EXPECT_TRUE(second->WaitingMessages().empty());
    // Typed while connected, after the roster: straight out.
    EXPECT_EQ(second->SendChatMessage("bob@localhost/Phone", "chat", "live"), 0);
    ASSERT_TRUE(bob.WaitFor({"<body>live</body>"})) << bob.All();
    delete session_;
    session_ = nullptr;

    // A further run logs in and sends nothing old.
    MJabberSession* third = MakeSession();
    EXPECT_TRUE(third->WaitingMessages().empty());
    third->SetAgentsTimeout(60000);
    ASSERT_EQ(third->Login(serverText.c_str(), "alice", "secret", false), 0);
    // Queued or sent, the marker goes out after anything older that waited.
    EXPECT_GE(third->SendChatMessage("bob@localhost/Phone", "chat", "marker"), 0);
    ASSERT_TRUE(bob.WaitFor({"<body>marker</body>"})) << bob.All();

    const std::string all = bob.All();
    auto count = [&](const std::string& part) {
        int n = 0;
        for (size_t at = all.find(part); at != std::string::npos; at = all.find(part, at + 1))
            ++n;
        return n;
    };
    EXPECT_EQ(count("<body>first line</body>"), 1) << all;
    EXPECT_EQ(count("<body>second &amp; last</body>"), 1) << all;
    EXPECT_LT(all.find("<body>first line</body>"), all.find("<body>second &amp; last</body>"));
    const std::vector<std::string> received = MessageIds(all);
    ASSERT_GE(received.size(), 2u);
    EXPECT_EQ(received[0], keptIds[0]);
    EXPECT_EQ(received[1], keptIds[1]);
}

} // namespace
