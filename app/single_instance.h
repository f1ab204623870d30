#pragma once
// One running client per user and device folder. The running instance
// listens on a local socket in a private folder; a second start connects,
// hands over its command line and ends once the running instance has read
// it. Another user, or another device folder, finds another folder and so
// starts an instance of its own.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

// The private folder of this user's instance for this device folder:
// $XDG_RUNTIME_DIR/palavero-<hash of the device folder's path> when the
// runtime folder is set and private, else "instance" in the device folder's
// private folder. Created with mode 0700; "" when it cannot be made or is
// not the user's own or is open to others (then no instance is shared).
std::string InstanceFolder();

// Whether a folder may hold the instance's socket: a real folder (not a
// link) owned by this user that nobody else may enter.
bool IsPrivateFolder(const std::string& path);

class MSingleInstance {
  public:
    enum class Claim {
        kFirst,       // this process is the running instance now
        kRunning,     // another instance answers: Forward, then end
        kUnavailable, // no folder or socket: run alone
    };

    explicit MSingleInstance(std::string folder);
    ~MSingleInstance();
    MSingleInstance(const MSingleInstance&) = delete;
    MSingleInstance& operator=(const MSingleInstance&) = delete;

    // Takes the instance's socket, or finds the instance that holds it. Two
    // processes starting at once agree through a lock file; a socket nobody
    // answers on is a leftover and is replaced.
    Claim TakeOrFind();

    // Second instance: sends the command line, cut to 1023 bytes, and waits
    // (at most 30 s) until the running instance has taken it. False when it
    // did not answer.
    bool Forward(std::string_view commandLine);

    // Running instance: from now on every command line that arrives from a
    // process of this user is passed to `handler` (terminated text of at
    // most 1023 bytes, one at a time, in the order they came, on a thread of
    // its own). The sender is answered as soon as its text is read, not when
    // the handler returns: a running instance busy with a box of its own
    // still takes every later start at once. Anything from another user
    // (SO_PEERCRED) is refused unread; a sender gets 5 s to deliver its text.
    void Serve(std::function<void(const char* commandLine)> handler);
    // Stops serving (texts not yet handled are dropped; one being handled
    // is waited for) and removes the socket and the lock file.
    void Stop();

    std::string SocketPath() const;

  private:
    void AcceptLoop();
    void ReceiveFrom(int fd);
    void HandleLoop();

    std::string folder_;
    int listenFd_ = -1;
    int peerFd_ = -1; // the running instance, after kRunning
    int stopPipe_[2] = {-1, -1};
    std::function<void(const char*)> handler_;
    std::thread acceptThread_;
    // Texts taken and not yet handled, for the handling thread.
    std::mutex queueLock_;
    std::condition_variable queued_;
    std::deque<std::string> queue_;
    bool stopping_ = false;
    std::thread handleThread_;
};
