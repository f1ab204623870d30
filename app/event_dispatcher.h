#pragma once
// A small publish-and-subscribe facility. Listeners register for an event
// id; posting an event runs the matching listeners on a new short-lived
// thread, so the poster never waits for them.
//
// Registration happens while the application is built, before anything is
// posted; afterwards the delivery threads only read the map, which
// therefore carries no lock.

#include <map>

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
    // Removes and frees every entry of listener.
    int UnregisterAll(MEventListener* listener);
    // Takes ownership of event and delivers it on a new thread; returns at once.
    int Post(MEvent* event);
    // Calls every listener registered for the event's id, in map order, then
    // frees the event.
    int Deliver(MEvent* event);

  private:
    struct ById {
        bool operator()(const MEvent* a, const MEvent* b) const { return a->id < b->id; }
    };
    std::multimap<MEvent*, MEventListener*, ById> entries_;
};
