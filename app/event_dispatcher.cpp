#include "app/event_dispatcher.h"

#include <algorithm>
#include <chrono>
#include <system_error>

MEventListener::~MEventListener() {
    if (dispatcher)
        dispatcher->UnregisterAll(this);
}

// The owner may delete the dispatcher before its listener's base destructor
// runs (the application owns the dispatcher it listens to), so neither a
// listener still registered nor one that unregistered keeps pointing here.
MEventDispatcher::~MEventDispatcher() {
    std::unique_lock<std::mutex> lock(lock_);
    WaitUntil(lock, [this] { return threads_ == 0; });
    for (auto& [event, listener] : entries_) {
        if (listener->dispatcher == this)
            listener->dispatcher = nullptr;
        delete event;
    }
    entries_.clear();
}

void MEventDispatcher::SetWaitPump(std::function<void()> pump) {
    std::lock_guard<std::mutex> lock(lock_);
    pump_ = std::move(pump);
}

int MEventDispatcher::Register(MEventListener* listener, MEvent* event) {
    if (!listener || !event)
        return 0;
    std::lock_guard<std::mutex> lock(lock_);
    entries_.emplace(event, listener);
    return 1;
}

int MEventDispatcher::UnregisterAll(MEventListener* listener) {
    std::unique_lock<std::mutex> lock(lock_);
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
    // No new call can start now; wait for those already running. A handler
    // that unregisters its own listener does not wait for itself.
    WaitUntil(lock, [this, listener] { return !IsRunningElsewhere(listener); });
    return 1;
}

int MEventDispatcher::Post(MEvent* event) {
    if (!event)
        return 0;
    {
        std::lock_guard<std::mutex> lock(lock_);
        ++threads_;
    }
    try {
        std::thread([this, event] {
            Deliver(event);
            // The last touch of the dispatcher: its destructor may run as soon
            // as the lock is released.
            std::lock_guard<std::mutex> lock(lock_);
            --threads_;
            changed_.notify_all();
        }).detach();
    } catch (const std::system_error&) {
        // No thread to deliver on: the event is dropped, but not leaked.
        delete event;
        std::lock_guard<std::mutex> lock(lock_);
        --threads_;
        changed_.notify_all();
    }
    return 1;
}

int MEventDispatcher::Deliver(MEvent* event) {
    if (!event)
        return 0;
    std::vector<MEventListener*> targets;
    {
        std::lock_guard<std::mutex> lock(lock_);
        auto [first, last] = entries_.equal_range(event);
        for (auto it = first; it != last; ++it)
            targets.push_back(it->second);
    }
    const std::thread::id self = std::this_thread::get_id();
    for (MEventListener* listener : targets) {
        {
            // Checked and marked in one step, so UnregisterAll either sees
            // this call running or this call sees the listener gone.
            std::lock_guard<std::mutex> lock(lock_);
            if (!IsRegistered(event, listener))
                continue;
            running_.push_back({listener, self});
        }
        listener->OnEvent(event);
        std::lock_guard<std::mutex> lock(lock_);
        auto mine = std::find_if(running_.begin(), running_.end(), [&](const Running& r) {
            return r.listener == listener && r.thread == self;
        });
        running_.erase(mine);
        changed_.notify_all();
    }
    delete event;
    return 1;
}

bool MEventDispatcher::IsRegistered(const MEvent* event, const MEventListener* listener) const {
    auto [first, last] = entries_.equal_range(const_cast<MEvent*>(event));
    return std::any_of(first, last, [&](const auto& entry) { return entry.second == listener; });
}

bool MEventDispatcher::IsRunningElsewhere(const MEventListener* listener) const {
    const std::thread::id self = std::this_thread::get_id();
    return std::any_of(running_.begin(), running_.end(), [&](const Running& r) {
        return r.listener == listener && r.thread != self;
    });
}

void MEventDispatcher::WaitUntil(std::unique_lock<std::mutex>& lock,
                                 const std::function<bool()>& done) {
    using namespace std::chrono_literals;
    while (!done()) {
        if (!pump_) {
            changed_.wait(lock);
            continue;
        }
        // The handler may be waiting for this very thread: serve it between
        // short waits. The pump runs unlocked, as what it serves may post.
        const std::function<void()> pump = pump_;
        lock.unlock();
        pump();
        lock.lock();
        if (!done())
            changed_.wait_for(lock, 2ms);
    }
}
