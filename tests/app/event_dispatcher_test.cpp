#include "app/event_dispatcher.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

std::atomic<int> g_freed{0};

// An event that counts its own destruction.
class CountedEvent : public MEvent {
  public:
    explicit CountedEvent(std::uint32_t id) : MEvent(id) {}
    ~CountedEvent() override { ++g_freed; }
};

class RecordingListener : public MEventListener {
  public:
    int OnEvent(MEvent* event) override {
        std::lock_guard<std::mutex> lock(mutex_);
        ids_.push_back(event->id);
        threads_.push_back(std::this_thread::get_id());
        done_.notify_all();
        return 1;
    }
    bool wait_for(std::size_t count) {
        std::unique_lock<std::mutex> lock(mutex_);
        return done_.wait_for(lock, 5s, [&] { return ids_.size() >= count; });
    }
    std::vector<std::uint32_t> ids() {
        std::lock_guard<std::mutex> lock(mutex_);
        return ids_;
    }
    std::vector<std::thread::id> threads() {
        std::lock_guard<std::mutex> lock(mutex_);
        return threads_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable done_;
    std::vector<std::uint32_t> ids_;
    std::vector<std::thread::id> threads_;
};

bool wait_until_freed(int count) {
    for (int i = 0; i < 500 && g_freed < count; ++i)
        std::this_thread::sleep_for(10ms);
    return g_freed >= count;
}

TEST(EventDispatcher, PostDeliversOnceOnAnotherThread) {
    g_freed = 0;
    MEventDispatcher dispatcher;
    RecordingListener app;
    app.dispatcher = &dispatcher;
    dispatcher.Register(&app, new MSessionEndedEvent);
    dispatcher.Register(&app, new MSessionStartedEvent);

    EXPECT_EQ(dispatcher.Post(new CountedEvent(kEventSessionStarted)), 1);
    ASSERT_TRUE(app.wait_for(1));
    ASSERT_TRUE(wait_until_freed(1)) << "the posted event is freed after delivery";
    std::this_thread::sleep_for(50ms); // a second, wrong delivery would show now
    EXPECT_EQ(app.ids(), std::vector<std::uint32_t>{kEventSessionStarted});
    EXPECT_NE(app.threads().at(0), std::this_thread::get_id());
}

TEST(EventDispatcher, EveryListenerOfTheIdIsCalled) {
    MEventDispatcher dispatcher;
    RecordingListener a, b;
    a.dispatcher = b.dispatcher = &dispatcher;
    dispatcher.Register(&a, new MSessionEndedEvent);
    dispatcher.Register(&b, new MSessionEndedEvent);
    dispatcher.Register(&b, new MSessionStartedEvent);
    dispatcher.Deliver(new MSessionEndedEvent);
    EXPECT_EQ(a.ids(), std::vector<std::uint32_t>{kEventSessionEnded});
    EXPECT_EQ(b.ids(), std::vector<std::uint32_t>{kEventSessionEnded});
}

TEST(EventDispatcher, EventNobodyWantsIsJustFreed) {
    g_freed = 0;
    MEventDispatcher dispatcher;
    RecordingListener app;
    app.dispatcher = &dispatcher;
    dispatcher.Register(&app, new MSessionStartedEvent);
    dispatcher.Post(new CountedEvent(4711));
    ASSERT_TRUE(wait_until_freed(1));
    EXPECT_TRUE(app.ids().empty());
}

TEST(EventDispatcher, DestroyedListenerTakesAllItsEntriesAlong) {
    g_freed = 0;
    MEventDispatcher dispatcher;
    RecordingListener stays;
    stays.dispatcher = &dispatcher;
    dispatcher.Register(&stays, new CountedEvent(kEventSessionStarted));
    {
        RecordingListener goes;
        goes.dispatcher = &dispatcher;
        dispatcher.Register(&goes, new CountedEvent(kEventSessionEnded));
        dispatcher.Register(&goes, new CountedEvent(kEventSessionStarted));
    }
    EXPECT_EQ(g_freed, 2) << "both registered events of the listener are freed";
    // Only the remaining listener hears anything now.
    dispatcher.Deliver(new MSessionStartedEvent);
    dispatcher.Deliver(new MSessionEndedEvent);
    EXPECT_EQ(stays.ids(), std::vector<std::uint32_t>{kEventSessionStarted});
}

TEST(EventDispatcher, DestructorFreesRegisteredEvents) {
    g_freed = 0;
    RecordingListener app; // outlives the dispatcher, so it must not point at it
    {
        MEventDispatcher dispatcher;
        dispatcher.Register(&app, new CountedEvent(1));
        dispatcher.Register(&app, new CountedEvent(2));
    }
    EXPECT_EQ(g_freed, 2);
}

// The application owns the dispatcher and is its listener: its destructor
// unregisters, then deletes the dispatcher, and only after that does the
// listener base's destructor run. Neither order may touch the dispatcher
// once it is gone.
class OwningListener : public MEventListener {
  public:
    explicit OwningListener(bool unregisterFirst) : unregisterFirst_(unregisterFirst) {
        dispatcher = new MEventDispatcher;
        dispatcher->Register(this, new CountedEvent(kEventSessionEnded));
        dispatcher->Register(this, new CountedEvent(kEventSessionStarted));
    }
    ~OwningListener() override {
        MEventDispatcher* owned = dispatcher;
        if (unregisterFirst_)
            owned->UnregisterAll(this);
        delete owned;
    }
    int OnEvent(MEvent*) override { return 1; }

  private:
    bool unregisterFirst_;
};

TEST(EventDispatcher, OwnerMayDeleteTheDispatcherBeforeTheListenerBaseGoes) {
    for (bool unregisterFirst : {true, false}) {
        g_freed = 0;
        delete new OwningListener(unregisterFirst);
        EXPECT_EQ(g_freed, 2) << "unregister first: " << unregisterFirst;
    }
}

// Ends the process when a scenario does not finish in time, so a deadlock
// fails the test instead of hanging it.
class Watchdog {
  public:
    Watchdog(std::chrono::seconds limit, const char* what) {
        thread_ = std::thread([this, limit, what] {
            std::unique_lock<std::mutex> lock(m_);
            if (!cv_.wait_for(lock, limit, [this] { return done_; })) {
                std::fprintf(stderr, "watchdog: %s did not finish (deadlock?)\n", what);
                std::_Exit(3);
            }
        });
    }
    ~Watchdog() {
        {
            std::lock_guard<std::mutex> lock(m_);
            done_ = true;
        }
        cv_.notify_all();
        thread_.join();
    }

  private:
    std::mutex m_;
    std::condition_variable cv_;
    bool done_ = false;
    std::thread thread_;
};

// A listener that takes a moment over each event and notices a call that
// comes after it was unregistered.
class SlowListener : public MEventListener {
  public:
    int OnEvent(MEvent*) override {
        if (gone)
            ++lateCalls;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        ++calls;
        return 1;
    }
    std::atomic<bool> gone{false};
    std::atomic<int> calls{0};
    static inline std::atomic<int> lateCalls{0};
};

// The application's own shutdown order, right after a post: unregister,
// delete the dispatcher, delete the listener. The delivery thread must be
// done with both before they go.
TEST(EventDispatcherShutdown, PostThenUnregisterThenDeleteWaitsForTheDelivery) {
    Watchdog dog(std::chrono::seconds(120), "shutdown after a post");
    constexpr int kRuns = 200;
    g_freed = 0;
    SlowListener::lateCalls = 0;
    int delivered = 0;
    for (int run = 0; run < kRuns; ++run) {
        auto* listener = new SlowListener;
        auto* dispatcher = new MEventDispatcher;
        listener->dispatcher = dispatcher;
        dispatcher->Register(listener, new MSessionStartedEvent);
        dispatcher->Post(new CountedEvent(kEventSessionStarted));
        dispatcher->UnregisterAll(listener);
        listener->gone = true;
        delete dispatcher;
        ASSERT_EQ(g_freed, run + 1)
            << "run " << run << ": the posted event outlived its dispatcher";
        delivered += listener->calls;
        delete listener;
    }
    EXPECT_EQ(SlowListener::lateCalls, 0) << "a listener was called after it unregistered";
    std::printf("delivered before the unregister in %d of %d runs\n", delivered, kRuns);
}

// Blocks in OnEvent until released, as the application does while the main
// frame handles the message.
class GateListener : public MEventListener {
  public:
    int OnEvent(MEvent*) override {
        std::unique_lock<std::mutex> lock(m);
        entered = true;
        cv.notify_all();
        cv.wait(lock, [this] { return open; });
        finished = true;
        return 1;
    }
    void wait_entered() {
        std::unique_lock<std::mutex> lock(m);
        cv.wait(lock, [this] { return entered; });
    }
    void release() {
        std::lock_guard<std::mutex> lock(m);
        open = true;
        cv.notify_all();
    }
    std::mutex m;
    std::condition_variable cv;
    bool entered = false;
    bool open = false;
    std::atomic<bool> finished{false};
};

TEST(EventDispatcherShutdown, UnregisterAndDeleteWaitForARunningHandler) {
    Watchdog dog(std::chrono::seconds(60), "unregister during a delivery");
    for (bool deleteOnly : {false, true}) {
        GateListener listener;
        auto* dispatcher = new MEventDispatcher;
        dispatcher->Register(&listener, new MSessionEndedEvent);
        dispatcher->Post(new MSessionEndedEvent);
        listener.wait_entered();
        std::atomic<bool> returned{false};
        std::thread closer([&] {
            if (!deleteOnly)
                dispatcher->UnregisterAll(&listener);
            delete dispatcher;
            returned = true;
        });
        std::this_thread::sleep_for(100ms);
        EXPECT_FALSE(returned) << "returned while the handler still ran; delete only: "
                               << deleteOnly;
        listener.release();
        closer.join();
        EXPECT_TRUE(listener.finished);
    }
}

// A stand-in for the user-interface thread: the handler asks it to run
// something and waits, as a send to a window does.
class UiQueue {
  public:
    void run_and_wait(std::function<void()> job) {
        auto done = std::make_shared<std::atomic<bool>>(false);
        {
            std::lock_guard<std::mutex> lock(m_);
            jobs_.push_back([job, done] {
                job();
                *done = true;
            });
        }
        while (!*done)
            std::this_thread::sleep_for(1ms);
    }
    void serve() {
        std::vector<std::function<void()>> jobs;
        {
            std::lock_guard<std::mutex> lock(m_);
            jobs.swap(jobs_);
        }
        for (auto& job : jobs)
            job();
    }

  private:
    std::mutex m_;
    std::vector<std::function<void()>> jobs_;
};

class SendingListener : public MEventListener {
  public:
    explicit SendingListener(UiQueue& ui) : ui_(ui) {}
    int OnEvent(MEvent* event) override {
        entered = true;
        ui_.run_and_wait([this, id = event->id] { handled.push_back(id); });
        return 1;
    }
    std::atomic<bool> entered{false};
    std::vector<std::uint32_t> handled; // touched on the "UI thread" only

  private:
    UiQueue& ui_;
};

// The owner unregisters on the thread that the handler is waiting for: the
// wait serves that thread's calls through the pump instead of deadlocking.
TEST(EventDispatcherShutdown, WaitingOnTheThreadAHandlerSendsToServesItsCalls) {
    Watchdog dog(std::chrono::seconds(60), "unregister on the UI thread");
    UiQueue ui;
    SendingListener listener(ui);
    auto* dispatcher = new MEventDispatcher;
    dispatcher->SetWaitPump([&ui] { ui.serve(); });
    listener.dispatcher = dispatcher;
    dispatcher->Register(&listener, new MSessionStartedEvent);
    dispatcher->Post(new MSessionStartedEvent);
    while (!listener.entered)
        std::this_thread::sleep_for(1ms);
    dispatcher->UnregisterAll(&listener);
    EXPECT_EQ(listener.handled, std::vector<std::uint32_t>{kEventSessionStarted});
    delete dispatcher;
}

// A handler may unregister its own listener (and the owner may then delete
// the dispatcher from another thread) without waiting for itself.
class SelfRemovingListener : public MEventListener {
  public:
    int OnEvent(MEvent*) override {
        dispatcher->UnregisterAll(this);
        done = true;
        return 1;
    }
    std::atomic<bool> done{false};
};

TEST(EventDispatcherShutdown, HandlerMayUnregisterItself) {
    Watchdog dog(std::chrono::seconds(60), "unregister from inside a handler");
    g_freed = 0;
    SelfRemovingListener listener;
    auto* dispatcher = new MEventDispatcher;
    listener.dispatcher = dispatcher;
    dispatcher->Register(&listener, new CountedEvent(kEventSessionEnded));
    dispatcher->Post(new CountedEvent(kEventSessionEnded));
    while (!listener.done)
        std::this_thread::sleep_for(1ms);
    delete dispatcher; // waits for the delivery to free the posted event
    EXPECT_EQ(g_freed, 2);
    EXPECT_EQ(listener.dispatcher, nullptr);
}

} // namespace
