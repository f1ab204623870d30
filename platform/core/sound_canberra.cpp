#include <canberra.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <thread>

#include "platform/core/device_folder.h"
#include "platform/core/sound.h"

namespace {

std::mutex g_recorder_mutex;
std::function<void(const std::string&)> g_recorder;

void record(const std::string& device_path) {
    if (const char* log = std::getenv("PALAVERO_SOUND_LOG"); log && *log) {
        std::string line = device_path + "\n";
        int fd = ::open(log, O_CREAT | O_WRONLY | O_APPEND | O_CLOEXEC, 0600);
        if (fd >= 0) {
            // One write per line, so lines of several threads or processes never interleave.
            [[maybe_unused]] ssize_t n = ::write(fd, line.data(), line.size());
            ::close(fd);
        }
    }
    std::lock_guard<std::mutex> lock(g_recorder_mutex);
    if (g_recorder)
        g_recorder(device_path);
}

// One player thread owns the sound context: opening the sound server may
// take a while, and the callers (the session's reader thread) must not wait.
class Player {
  public:
    // Takes the descriptor of an opened wave file; it is closed once played.
    void enqueue(int fd) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (queue_.size() < 16)
            queue_.push_back(fd);
        else
            ::close(fd);
        if (!started_) {
            started_ = true;
            std::thread([this] { run(); }).detach();
        }
        wake_.notify_one();
    }

  private:
    void run() {
        ca_context* context = nullptr;
        bool usable = ca_context_create(&context) == CA_SUCCESS;
        if (usable) {
            ca_context_change_props(context, CA_PROP_APPLICATION_NAME, "Palavero", nullptr);
            usable = ca_context_open(context) == CA_SUCCESS;
        }
        for (;;) {
            std::unique_lock<std::mutex> lock(mutex_);
            wake_.wait(lock, [this] { return !queue_.empty(); });
            int fd = queue_.front();
            queue_.pop_front();
            lock.unlock();
            // The sound library opens a file by name; the name of the
            // descriptor's own entry reopens exactly the file that was
            // opened beneath the device folder, wherever links point now.
            // It has the file open once the call returns.
            std::string path = "/proc/self/fd/" + std::to_string(fd);
            if (usable)
                ca_context_play(context, 0, CA_PROP_MEDIA_FILENAME, path.c_str(), nullptr);
            ::close(fd);
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<int> queue_;
    bool started_ = false;
};

Player& player() {
    static Player* p = new Player; // lives until the process ends, like its thread
    return *p;
}

} // namespace

void sound_play(std::string_view device_path) {
    std::string requested(device_path);
    record(requested);
    int fd = device_open(device_path, O_RDONLY | O_NONBLOCK);
    if (fd < 0)
        return;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return;
    }
    player().enqueue(fd);
}

void sound_set_recorder(std::function<void(const std::string&)> recorder) {
    std::lock_guard<std::mutex> lock(g_recorder_mutex);
    g_recorder = std::move(recorder);
}
