#include "app/event_dispatcher.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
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

} // namespace
