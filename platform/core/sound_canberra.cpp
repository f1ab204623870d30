#include <canberra.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <set>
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

// The sound library and what it brings with it (codecs, a sound server's
// client) is opened when a sound is to be played and closed again once every
// sound has ended: an idle program would otherwise keep all of it mapped for
// good, for a sound now and then.
class SoundLibrary {
  public:
    ~SoundLibrary() { close(); }

    bool open() {
        if (context_)
            return true;
        handle_ = ::dlopen("libcanberra.so.0", RTLD_NOW | RTLD_LOCAL);
        if (!handle_ || !find(create_, "ca_context_create") ||
            !find(change_props_, "ca_context_change_props") || !find(open_, "ca_context_open") ||
            !find(destroy_, "ca_context_destroy") || !find(play_, "ca_context_play_full") ||
            !find(props_create_, "ca_proplist_create") || !find(props_set_, "ca_proplist_sets") ||
            !find(props_destroy_, "ca_proplist_destroy") || !find(strerror_, "ca_strerror") ||
            create_(&context_) != CA_SUCCESS) {
            close();
            return false;
        }
        change_props_(context_, CA_PROP_APPLICATION_NAME, "Palavero", nullptr);
        if (open_(context_) != CA_SUCCESS) {
            close();
            return false;
        }
        return true;
    }

    // Starts playing the file; `ended` is called with `id` once it has
    // ended, unless this returns an error (CA_SUCCESS is 0).
    int play(uint32_t id, const std::string& path, ca_finish_callback_t ended, void* user) {
        ca_proplist* props = nullptr;
        int error = context_ ? props_create_(&props) : CA_ERROR_STATE;
        if (error != CA_SUCCESS)
            return error;
        error = props_set_(props, CA_PROP_MEDIA_FILENAME, path.c_str());
        if (error == CA_SUCCESS)
            error = play_(context_, id, props, ended, user);
        props_destroy_(props);
        return error;
    }

    std::string describe(int error) const {
        const char* text = handle_ && strerror_ ? strerror_(error) : nullptr;
        return text ? text : "the sound library cannot be loaded";
    }

    void close() {
        if (context_)
            destroy_(context_);
        context_ = nullptr;
        if (handle_)
            ::dlclose(handle_);
        handle_ = nullptr;
    }

  private:
    template <typename Function> bool find(Function& function, const char* name) {
        function = reinterpret_cast<Function>(::dlsym(handle_, name));
        return function != nullptr;
    }

    void* handle_ = nullptr;
    ca_context* context_ = nullptr;
    decltype(&ca_context_create) create_ = nullptr;
    decltype(&ca_context_change_props) change_props_ = nullptr;
    decltype(&ca_context_open) open_ = nullptr;
    decltype(&ca_context_destroy) destroy_ = nullptr;
    decltype(&ca_context_play_full) play_ = nullptr;
    decltype(&ca_proplist_create) props_create_ = nullptr;
    decltype(&ca_proplist_sets) props_set_ = nullptr;
    decltype(&ca_proplist_destroy) props_destroy_ = nullptr;
    decltype(&ca_strerror) strerror_ = nullptr;
};

// One player thread owns the sound library: opening the sound server may
// take a while, and the callers (the session's reader thread) must not wait.
//
// Without a sound device every attempt fails, and the sound system's own
// libraries print their complaints each time. So after the first sound that
// cannot be played, the player says so once and stays quiet for the run.
class Player {
  public:
    bool quiet() const { return quiet_; }

    // Takes the descriptor of an opened wave file; it is closed once played.
    void enqueue(int fd) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (quiet_)
            ::close(fd);
        else if (queue_.size() < 16)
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
    static void ended(ca_context*, uint32_t id, int, void* user) {
        static_cast<Player*>(user)->finish(id);
    }

    void finish(uint32_t id) {
        std::lock_guard<std::mutex> lock(mutex_);
        playing_.erase(id);
        wake_.notify_one();
    }

    void run() {
        SoundLibrary library;
        bool open = false;
        for (;;) {
            std::unique_lock<std::mutex> lock(mutex_);
            wake_.wait(lock, [&] { return !queue_.empty() || (open && playing_.empty()); });
            if (queue_.empty()) {
                // Every sound has ended and no other waits. What the library
                // and its sound server's client held is free now, but stays
                // with the process until it is handed back.
                lock.unlock();
                library.close();
                open = false;
                malloc_trim(0);
                continue;
            }
            const int fd = queue_.front();
            queue_.pop_front();
            const uint32_t id = ++last_id_;
            playing_.insert(id);
            lock.unlock();

            if (!open)
                open = library.open();
            // The sound library opens a file by name; the name of the
            // descriptor's own entry reopens exactly the file that was
            // opened beneath the device folder, wherever links point now.
            // It has the file open once the call returns.
            const std::string path = "/proc/self/fd/" + std::to_string(fd);
            const int error = open ? library.play(id, path, ended, this) : CA_ERROR_NOTAVAILABLE;
            ::close(fd);
            if (error != CA_SUCCESS) {
                finish(id);
                fall_quiet(library.describe(error));
            }
        }
    }

    void fall_quiet(const std::string& why) {
        std::deque<int> dropped;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (quiet_)
                return;
            quiet_ = true;
            dropped.swap(queue_);
        }
        for (int fd : dropped)
            ::close(fd);
        std::fprintf(stderr,
                     "palavero: a sound could not be played (%s); sounds stay off until "
                     "Palavero is started again\n",
                     why.c_str());
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<int> queue_;
    std::set<uint32_t> playing_; // sounds started and not yet ended
    uint32_t last_id_ = 0;
    bool started_ = false;
    std::atomic<bool> quiet_{false};
};

Player& player() {
    static Player* p = new Player; // lives until the process ends, like its thread
    return *p;
}

} // namespace

void sound_play(std::string_view device_path) {
    std::string requested(device_path);
    record(requested);
    if (player().quiet())
        return;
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
