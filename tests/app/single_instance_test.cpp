// One running instance per user and device folder: the second start hands
// over its command line, bounded, and only this user's processes are heard.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/command_line.h"
#include "app/single_instance.h"

namespace {

namespace fs = std::filesystem;

// Makes an empty folder under the temp directory, named after the pid and `name`, so each test and
// each concurrent run of the suite gets its own folder. The explicit 0700 overrides the umask: the
// refusal test shows that a folder open to others is reported as not private.
fs::path fresh_folder(const std::string& name) {
    const fs::path dir =
        fs::temp_directory_path() / ("palavero_inst_" + std::to_string(getpid()) + "_" + name);
    // Clears anything a previous run with the same pid left behind, so TakeOrFind starts on an
    // empty folder.
    fs::remove_all(dir);
    fs::create_directories(dir);
    ::chmod(dir.c_str(), 0700);
    return dir;
}

// Collects what the running instance receives.
struct Received {
    // Guards `texts`; Add, Take and TakeWhen may run on different threads.
    std::mutex lock;
    // Signalled on each Add, so that TakeWhen re-checks the count.
    std::condition_variable arrived;
    std::vector<std::string> texts;

    // Runs on whatever thread Serve calls the handler from. It appends and notifies under the
    // lock, so a waiter cannot miss a text that lands between its check and its wait.
    void Add(const char* text) {
        std::lock_guard<std::mutex> l(lock);
        texts.emplace_back(text);
        arrived.notify_all();
    }
    // Returns a copy at once, without waiting; it is used where the test expects that nothing has
    // arrived.
    std::vector<std::string> Take() {
        std::lock_guard<std::mutex> l(lock);
        return texts;
    }
    // What arrived once `count` texts have (or after 10 s).
    std::vector<std::string> TakeWhen(size_t count) {
        std::unique_lock<std::mutex> l(lock);
        // The predicate form copes with spurious wakeups and with texts that came before the wait
        // began. On timeout it still returns what is there, so callers assert the size instead of
        // hanging.
        arrived.wait_for(l, std::chrono::seconds(10), [&] { return texts.size() >= count; });
        return texts;
    }
};

TEST(SingleInstance, SecondStartHandsItsCommandLineOverBounded) {
    const fs::path dir = fresh_folder("handover");
    MSingleInstance first(dir.string());
    // Serve is only used on an instance that claimed kFirst; the later starts below must then find
    // it as kRunning.
    ASSERT_EQ(first.TakeOrFind(), MSingleInstance::Claim::kFirst);
    Received received;
    first.Serve([&](const char* text) { received.Add(text); });

    // A 100 KiB text beginning with "-cw ". The expectation is that it arrives cut to
    // kForwardedCommandLineBytes - 1 bytes.
    std::string huge(100 * 1024, 'x');
    huge.replace(0, 4, "-cw ");
    std::string junk;
    for (int i = 0; i < 3000; ++i)
        junk += static_cast<char>((i * 37) % 255 + 1);
    junk[600] = '\0';
    const std::string texts[] = {"-cw \"alice@example.org\"", huge, junk};
    for (const std::string& text : texts) {
        // A fresh object for each text, each one a separate later start that must find the first
        // instance running.
        MSingleInstance second(dir.string());
        ASSERT_EQ(second.TakeOrFind(), MSingleInstance::Claim::kRunning);
        EXPECT_TRUE(second.Forward(text));
    }
    // The Forward calls run one after another, so the three texts are expected in that same order.
    const std::vector<std::string> got = received.TakeWhen(3);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0], "-cw \"alice@example.org\"");
    EXPECT_EQ(got[1], huge.substr(0, kForwardedCommandLineBytes - 1));
    EXPECT_EQ(got[2], junk.substr(0, 600)); // up to the terminator
}

TEST(SingleInstance, RawPeersCannotOverrunOrStallTheInstance) {
    const fs::path dir = fresh_folder("raw");
    MSingleInstance first(dir.string());
    ASSERT_EQ(first.TakeOrFind(), MSingleInstance::Claim::kFirst);
    Received received;
    first.Serve([&](const char* text) { received.Add(text); });

    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string path = first.SocketPath();
    // Copies the terminating NUL as well; `addr` was zero-filled, so the rest of sun_path stays
    // zero.
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    auto connect_raw = [&] {
        int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        return fd;
    };
    // Nothing sent: nothing handed on.
    ::close(connect_raw());
    // 5000 bytes without a terminator: only the first 1023 count.
    int fd = connect_raw();
    const std::string flood(5000, 'A');
    // MSG_NOSIGNAL makes a closed peer show up as an error return instead of SIGPIPE, which would
    // end the test process.
    EXPECT_GT(::send(fd, flood.data(), flood.size(), MSG_NOSIGNAL), 0);
    ::shutdown(fd, SHUT_WR);
    char ack = 0;
    // The server answers even a text it cut. The handler gets kFirstardedCommandLineBytes - 1
    // 'A's, as checked below.
    EXPECT_EQ(::recv(fd, &ack, 1, 0), 1);
    ::close(fd);
    // A short text whose sender then goes quiet still arrives once it closes.
    fd = connect_raw();
    ::send(fd, "-cw \"x@y\"", 9, MSG_NOSIGNAL);
    ::shutdown(fd, SHUT_WR);
    EXPECT_EQ(::recv(fd, &ack, 1, 0), 1);
    ::close(fd);

    // Exactly two texts: the empty connection added none.
    const std::vector<std::string> got = received.TakeWhen(2);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0], std::string(kForwardedCommandLineBytes - 1, 'A'));
    EXPECT_EQ(got[1], "-cw \"x@y\"");
}

// The running instance may sit in a box of its own while later starts come:
// each is answered at once, and their texts are handled in order once the
// box is gone.
TEST(SingleInstance, LaterStartsAreAnsweredWhileTheHandlerIsBusy) {
    const fs::path dir = fresh_folder("busy");
    MSingleInstance first(dir.string());
    ASSERT_EQ(first.TakeOrFind(), MSingleInstance::Claim::kFirst);
    std::mutex boxLock;
    std::condition_variable boxClosed;
    bool closed = false;
    Received received;
    // The handler holds the first text until `closed` is set, standing in for a modal box. The
    // server must keep accepting and answering the later starts meanwhile.
    first.Serve([&](const char* text) {
        received.Add(text);
        std::unique_lock<std::mutex> l(boxLock);
        boxClosed.wait(l, [&] { return closed; }); // the box each text shows
    });
    for (const char* text : {"-cw \"a@x\"", "-cw \"b@x\"", "-cw \"c@x\""}) {
        MSingleInstance later(dir.string());
        ASSERT_EQ(later.TakeOrFind(), MSingleInstance::Claim::kRunning);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_TRUE(later.Forward(text));
        // Each Forward must return in under 5 s while the handler is still blocked, so the answer
        // cannot wait for the handler.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << text;
    }
    // Only the first text has reached the handler; the other two wait behind it.
    EXPECT_EQ(received.TakeWhen(1).size(), 1u);
    {
        // Setting the flag under boxLock before notifying prevents a lost wakeup. Every later
        // handler call then passes its wait at once.
        std::lock_guard<std::mutex> l(boxLock);
        closed = true;
    }
    boxClosed.notify_all();
    EXPECT_EQ(received.TakeWhen(3),
              (std::vector<std::string>{"-cw \"a@x\"", "-cw \"b@x\"", "-cw \"c@x\""}));
    // Ending leaves neither the socket nor the lock behind.
    first.Stop();
    // Stop must remove both the socket and the lock. The streamed message is evaluated only on
    // failure, when the folder is not empty and the iterator can be dereferenced.
    EXPECT_TRUE(fs::is_empty(dir)) << fs::directory_iterator(dir)->path();
    MSingleInstance next(dir.string());
    // A new instance can claim the same folder, so nothing still holds the lock.
    EXPECT_EQ(next.TakeOrFind(), MSingleInstance::Claim::kFirst);
}

TEST(SingleInstance, OtherFoldersAreOtherInstancesAndLeftoversAreTakenOver) {
    const fs::path a = fresh_folder("a"), b = fresh_folder("b");
    MSingleInstance first(a.string()), other(b.string());
    EXPECT_EQ(first.TakeOrFind(), MSingleInstance::Claim::kFirst);
    // Separate folders are separate instances: both objects claim kFirst.
    EXPECT_EQ(other.TakeOrFind(), MSingleInstance::Claim::kFirst);

    // A socket file left by an instance that died: nobody answers, so the
    // next start takes the folder over.
    const fs::path c = fresh_folder("stale");
    {
        // `dead` never calls TakeOrFind; it is used only to learn the socket path.
        MSingleInstance dead(c.string());
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        const std::string path = dead.SocketPath();
        std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
        int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        // Binding creates the socket file. Closing without listen leaves a file nobody accepts on,
        // and closing does not unlink it, as the next check confirms.
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        ::close(fd);
        ASSERT_TRUE(fs::exists(path));
    }
    MSingleInstance next(c.string());
    // The next start is expected to find no answer and take the folder over.
    EXPECT_EQ(next.TakeOrFind(), MSingleInstance::Claim::kFirst);
}

TEST(SingleInstance, FoldersOpenToOthersOrNotOwnedAreRefused) {
    const fs::path open = fresh_folder("open");
    ::chmod(open.c_str(), 0755);
    // With 0755, group and others may enter and list the folder, so it is not private, and the
    // instance in it is kUnavailable.
    EXPECT_FALSE(IsPrivateFolder(open.string()));
    MSingleInstance inOpen(open.string());
    EXPECT_EQ(inOpen.TakeOrFind(), MSingleInstance::Claim::kUnavailable);

    const fs::path real = fresh_folder("real");
    const fs::path link =
        fs::temp_directory_path() / ("palavero_inst_link_" + std::to_string(getpid()));
    fs::remove(link);
    // The link points at a private folder, yet the link itself must be refused.
    fs::create_directory_symlink(real, link);
    EXPECT_TRUE(IsPrivateFolder(real.string()));
    EXPECT_FALSE(IsPrivateFolder(link.string())); // a link could be moved elsewhere
    fs::remove(link);

    if (geteuid() == 0) {
        const fs::path foreign = fresh_folder("foreign");
        // Only root can hand the folder to another owner, so this case runs only as root.
        ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
        EXPECT_FALSE(IsPrivateFolder(foreign.string()));
    }
    // An empty folder string is refused as kUnavailable rather than claimed.
    EXPECT_EQ(MSingleInstance("").TakeOrFind(), MSingleInstance::Claim::kUnavailable);
}

TEST(SingleInstance, AnotherUsersProcessIsNotHeard) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to start a process of another user";
    const fs::path dir = fresh_folder("peer");
    MSingleInstance first(dir.string());
    ASSERT_EQ(first.TakeOrFind(), MSingleInstance::Claim::kFirst);
    Received received;
    first.Serve([&](const char* text) { received.Add(text); });
    // Open the door on purpose, so that only the peer check stands in the way.
    ::chmod(dir.c_str(), 0711);
    ::chmod(first.SocketPath().c_str(), 0777);

    const std::string path = first.SocketPath();
    // The child drops to uid and gid 65534 and tries the socket. Its exit code tells the parent
    // what happened: 3 means the drop failed, 4 means connect failed, 5 means an answer came, and
    // 0 means it was refused. setgid comes first because after setuid the process may no longer
    // change its group.
    const pid_t child = fork();
    if (child == 0) {
        if (setgid(65534) != 0 || setuid(65534) != 0)
            _exit(3);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
        int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
            _exit(4);
        // The whole 1024-byte buffer is sent: the text followed by zero bytes.
        char buf[1024] = "-cw \"intruder@example.org\"";
        ::send(fd, buf, sizeof buf, MSG_NOSIGNAL);
        char ack = 0;
        // Refused: closed without an answer.
        _exit(::recv(fd, &ack, 1, 0) == 1 ? 5 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    // Exit code 0 means the connection got through the opened permissions but was closed without
    // an answer. The next check shows the handler was never called.
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(received.Take().empty());
}

TEST(SingleInstance, FolderFollowsUserRuntimeFolderAndDeviceFolder) {
    const fs::path runtime = fresh_folder("runtime");
    const fs::path device1 = fresh_folder("device1"), device2 = fresh_folder("device2");
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    setenv("PALAVERO_DEVICE_DIR", device1.c_str(), 1);
    // The folder is expected under the runtime folder with a "palavero-" prefix, and it must
    // differ between the two device folders.
    const std::string one = InstanceFolder();
    setenv("PALAVERO_DEVICE_DIR", device2.c_str(), 1);
    const std::string two = InstanceFolder();
    // rfind(prefix, 0) == 0 is a prefix test that looks only at position 0.
    EXPECT_EQ(one.rfind(runtime.string() + "/palavero-", 0), 0u) << one;
    EXPECT_EQ(two.rfind(runtime.string() + "/palavero-", 0), 0u) << two;
    EXPECT_NE(one, two);
    EXPECT_TRUE(IsPrivateFolder(one));

    // A runtime folder open to others is not used: the device folder's own
    // private folder is.
    ::chmod(runtime.c_str(), 0777);
    // With the runtime folder made 0777, the folder is expected to lie inside device2 instead, and
    // still be private.
    const std::string fallback = InstanceFolder();
    EXPECT_EQ(fallback.rfind(device2.string(), 0), 0u) << fallback;
    EXPECT_TRUE(IsPrivateFolder(fallback));
    unsetenv("XDG_RUNTIME_DIR");
    // Without XDG_RUNTIME_DIR at all, the same fallback is chosen.
    EXPECT_EQ(InstanceFolder(), fallback);
}

} // namespace
