#pragma once
// A small publish-and-subscribe facility. Listeners register for an event
// id; posting an event runs the matching listeners on a new short-lived
// thread, so the poster never waits for them.
//
// Registration normally happens while the application is built, before
// anything is posted, but the map is locked all the same: the owner's
// shutdown (unregister, then delete) may meet a delivery still in flight.
// UnregisterAll returns only once no delivery is running that listener's
// handler (except on the handler's own thread), and the destructor only once
// every delivery thread is done with the dispatcher, so neither the listener
// nor the dispatcher is touched after it is gone. The dispatcher must not be
// deleted from inside one of its own deliveries.

#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "app/event.h"

class MEventDispatcher;

class MEventListener {
  public:
    virtual ~MEventListener();
    virtual int OnEvent(MEvent* event) = 0;

    // The dispatcher this listener registered with, set by the owner; the
    // destructor unregisters from it. Cleared when the listener is
    // unregistered or the dispatcher is destroyed.
    MEventDispatcher* dispatcher = nullptr;
};

class MEventDispatcher {
  public:
    MEventDispatcher() = default;
    virtual ~MEventDispatcher();
    MEventDispatcher(const MEventDispatcher&) = delete;
    MEventDispatcher& operator=(const MEventDispatcher&) = delete;

    // Takes ownership of event, which stands for its id.
    int Register(MEventListener* listener, MEvent* event);
    // Removes and frees every entry of listener, then waits until no other
    // thread runs its handler.
    int UnregisterAll(MEventListener* listener);
    // Takes ownership of event and delivers it on a new thread; returns at once.
    int Post(MEvent* event);
    // Calls every listener registered for the event's id, in map order, then
    // frees the event. A listener unregistered meanwhile is not called.
    int Deliver(MEvent* event);

    // Run now and then while UnregisterAll or the destructor waits for a
    // handler. A handler may wait for the waiting thread itself (the
    // application's handler sends to the main frame and waits for the
    // user-interface thread), so an owner that unregisters on that thread
    // sets a pump that serves its cross-thread calls (wnd_serve_calls).
    void SetWaitPump(std::function<void()> pump);

  private:
    struct ById {
        bool operator()(const MEvent* a, const MEvent* b) const { return a->id < b->id; }
    };
    // A handler that is running: whose, and on which thread.
    struct Running {
        MEventListener* listener;
        std::thread::id thread;
    };

    bool IsRegistered(const MEvent* event, const MEventListener* listener) const;
    bool IsRunningElsewhere(const MEventListener* listener) const;
    // Waits, pumping, until done() holds; lock is held on entry and exit.
    void WaitUntil(std::unique_lock<std::mutex>& lock, const std::function<bool()>& done);

    mutable std::mutex lock_;
    std::condition_variable changed_;
    std::multimap<MEvent*, MEventListener*, ById> entries_;
    std::vector<Running> running_;
    int threads_ = 0; // delivery threads that have not finished with this
    std::function<void()> pump_;
};
