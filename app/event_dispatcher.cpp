#include "app/event_dispatcher.h"

#include <system_error>
#include <thread>

MEventListener::~MEventListener() {
    if (dispatcher)
        dispatcher->UnregisterAll(this);
}

// The owner may delete the dispatcher before its listener's base destructor
// runs (the application owns the dispatcher it listens to), so neither a
// listener still registered nor one that unregistered keeps pointing here.
MEventDispatcher::~MEventDispatcher() {
    for (auto& [event, listener] : entries_) {
        if (listener->dispatcher == this)
            listener->dispatcher = nullptr;
        delete event;
    }
}

int MEventDispatcher::Register(MEventListener* listener, MEvent* event) {
    if (!listener || !event)
        return 0;
    entries_.emplace(event, listener);
    return 1;
}

int MEventDispatcher::UnregisterAll(MEventListener* listener) {
    if (listener && listener->dispatcher == this)
        listener->dispatcher = nullptr;
    for (auto it = entries_.begin(); it != entries_.end();) {
        if (it->second == listener) {
            delete it->first;
            it = entries_.erase(it);
        } else {
            ++it;
        }
    }
    return 1;
}

int MEventDispatcher::Post(MEvent* event) {
    if (!event)
        return 0;
    try {
        std::thread([this, event] { Deliver(event); }).detach();
    } catch (const std::system_error&) {
        // No thread to deliver on: the event is dropped, but not leaked.
        delete event;
    }
    return 1;
}

int MEventDispatcher::Deliver(MEvent* event) {
    if (!event)
        return 0;
    auto [first, last] = entries_.equal_range(event);
    for (auto it = first; it != last; ++it)
        it->second->OnEvent(event);
    delete event;
    return 1;
}
