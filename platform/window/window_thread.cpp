// The user-interface thread: start-up, the message loop, posting, and
// carrying calls from other threads over to it.
#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QTimer>
#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/window/window_internal.h"

intptr_t wnd_dispatch(WindowHandle h, uint32_t message, uintptr_t wParam, intptr_t lParam);
void resources_init();

namespace {

// The two event types differ only by their offset from QEvent::User, which is how the dispatcher
// tells a cross-thread call from a posted message.
const QEvent::Type kCallEvent = QEvent::Type(QEvent::User + 0x521);
const QEvent::Type kPostEvent = QEvent::Type(QEvent::User + 0x522);

// Shared through shared_ptr by the waiting thread and the event, so it outlives whichever side
// lets go first; result and done are written only under m, and finish sets both before notifying,
// so the waiter's predicate cannot miss the wake-up.
struct CallRequest {
    std::function<intptr_t()> fn;
    intptr_t result = 0;
    bool done = false;
    std::mutex m;
    std::condition_variable cv;

    void finish(intptr_t r) {
        std::lock_guard<std::mutex> lock(m);
        result = r;
        done = true;
        cv.notify_all();
    }
};

// A call waiting for the UI thread. If the event is dropped unhandled (the
// application is going away) the waiting thread is released with 0.
struct CallEvent : QEvent {
    explicit CallEvent(std::shared_ptr<CallRequest> r) : QEvent(kCallEvent), req(std::move(r)) {}
    // Qt deletes the event after handling it, and also when removePostedEvents drops it; ran tells
    // the two apart, so a dropped call still releases its waiter.
    ~CallEvent() override {
        if (!ran)
            req->finish(0);
    }
    std::shared_ptr<CallRequest> req;
    bool ran = false;
};

struct PostEvent : QEvent {
    PostEvent(WindowHandle h, uint32_t m, uintptr_t w, intptr_t l)
        : QEvent(kPostEvent), hwnd(h), message(m), wParam(w), lParam(l) {}
    WindowHandle hwnd;
    uint32_t message;
    uintptr_t wParam;
    intptr_t lParam;
};

class UiDispatcher;
// Guards g_dispatcher and g_serving, and is held while g_uiThread is first set.
std::mutex g_dispatcherLock;
UiDispatcher* g_dispatcher = nullptr;
// Whether the user-interface thread will handle calls from other threads:
// from wnd_init until its message loop ends. After that the program is on
// its way out and a waiting caller would wait for ever.
bool g_serving = false;
std::thread::id g_uiThread;
bool g_haveUiThread = false;

class UiDispatcher : public QObject {
  public:
    using QObject::QObject;
    // The dispatcher is a child of the QApplication, so it dies with it; clearing the pointer
    // under the lock makes post_to_ui refuse events from then on instead of posting to a deleted
    // object.
    ~UiDispatcher() override {
        std::lock_guard<std::mutex> lock(g_dispatcherLock);
        g_dispatcher = nullptr;
    }
    bool event(QEvent* e) override {
        // Posting holds this lock, so taking it here orders what the poster
        // wrote into the event before what this thread reads, also for
        // thread checkers that cannot see inside Qt's own queue.
        { std::lock_guard<std::mutex> lock(g_dispatcherLock); }
        if (e->type() == kCallEvent) {
            auto* ce = static_cast<CallEvent*>(e);
            // Set before fn runs so the destructor will not finish the request a second time with
            // 0.
            ce->ran = true;
            ce->req->finish(ce->req->fn());
            return true;
        }
        if (e->type() == kPostEvent) {
            auto* pe = static_cast<PostEvent*>(e);
            if (pe->hwnd)
                wnd_dispatch(pe->hwnd, pe->message, pe->wParam, pe->lParam);
            return true;
        }
        return QObject::event(e);
    }
};

// Takes ownership of e either way. Call events are refused once serving stops, but posted messages
// are still queued as long as the dispatcher exists.
bool post_to_ui(QEvent* e) {
    std::lock_guard<std::mutex> lock(g_dispatcherLock);
    if (!g_dispatcher || (e->type() == kCallEvent && !g_serving)) {
        delete e;
        return false;
    }
    QCoreApplication::postEvent(g_dispatcher, e);
    return true;
}

// ---- timers ----
struct TimerKey {
    uintptr_t hwnd;
    uintptr_t id;
    // Ordered by handle, then id; every timer without a window shares handle value 0.
    bool operator<(const TimerKey& o) const { return hwnd != o.hwnd ? hwnd < o.hwnd : id < o.id; }
};
std::map<TimerKey, QTimer*> g_timers;
uintptr_t g_nextTimerId = 0x7000;
// Started once in wnd_init; its elapsed milliseconds, cut to 32 bits, are the time argument handed
// to a TimerProc.
QElapsedTimer g_clock;

} // namespace

void wnd_init(int argc, char** argv) {
    if (!QApplication::instance()) {
        // Static because QApplication keeps referring to argc and argv for its whole life.
        static int s_argc = 1;
        static char s_name[] = "palavero";
        static char* s_argv[] = {s_name, nullptr};
        if (argc > 0 && argv) {
            s_argc = argc;
            new QApplication(s_argc, argv);
        } else {
            new QApplication(s_argc, s_argv);
        }
    }
    std::lock_guard<std::mutex> lock(g_dispatcherLock);
    // Only the first call picks the user-interface thread and makes the dispatcher; later calls
    // keep them but run the registrations again.
    if (!g_dispatcher) {
        g_dispatcher = new UiDispatcher(QCoreApplication::instance());
        g_uiThread = std::this_thread::get_id();
        g_haveUiThread = true;
        g_clock.start();
    }
    g_serving = true;
    resources_init();
    controls_register_builtin();
    treeview_register();
    commandbar_register();
}

bool wnd_is_ui_thread() {
    return g_haveUiThread && std::this_thread::get_id() == g_uiThread;
}

int wnd_run_message_loop() {
    if (!QApplication::instance())
        return -1;
    {
        std::lock_guard<std::mutex> lock(g_dispatcherLock);
        g_serving = true;
    }
    // g_serving is cleared and queued calls are removed under one lock hold, so no call event can
    // slip in between and leave its caller waiting.
    const int code = QApplication::exec();
    // Calls still queued are released with 0 (dropping the event does that),
    // and later ones return 0 at once.
    std::lock_guard<std::mutex> lock(g_dispatcherLock);
    g_serving = false;
    if (g_dispatcher)
        QCoreApplication::removePostedEvents(g_dispatcher, kCallEvent);
    return code;
}

void wnd_post_quit(int exitCode) {
    auto req = std::make_shared<CallRequest>();
    // Runs as a call so exit happens on the user-interface thread; nobody waits for it, and it is
    // dropped if calls are no longer served.
    req->fn = [exitCode]() -> intptr_t {
        QCoreApplication::exit(exitCode);
        return 0;
    };
    post_to_ui(new CallEvent(req));
}

void wnd_process_pending() {
    if (!wnd_is_ui_thread())
        return;
    // Delivers already queued events, including calls and posted messages, before other pending
    // events are processed.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

namespace {

// The crossing itself, for wnd_call_on_ui and wnd_send alike.
intptr_t call_on_ui(const std::function<intptr_t()>& fn) {
    // Running directly here avoids the thread waiting on its own queue for ever.
    if (wnd_is_ui_thread())
        return fn();
    if (!g_haveUiThread)
        return 0;
    auto req = std::make_shared<CallRequest>();
    req->fn = fn;
    if (!post_to_ui(new CallEvent(req)))
        return 0;
    std::unique_lock<std::mutex> lock(req->m);
    // Released either by the handler's finish or by the event's destructor when the event is
    // dropped, with 0 in that case.
    req->cv.wait(lock, [&] { return req->done; });
    return req->result;
}

} // namespace

namespace {

std::mutex g_sendHookLock;
// Copied under the lock and called outside it, so a hook can replace itself without deadlock and
// stays alive while it runs.
std::shared_ptr<const SendHook> g_sendHook;
// Lets sends skip the lock entirely when no hook is set.
std::atomic<bool> g_haveSendHook{false};

void run_send_hook(WindowHandle h, uint32_t message, bool crossesThreads) {
    std::shared_ptr<const SendHook> hook;
    {
        std::lock_guard<std::mutex> lock(g_sendHookLock);
        hook = g_sendHook;
    }
    if (hook)
        (*hook)(h, message, crossesThreads);
}

} // namespace

void wnd_set_send_hook(SendHook hook) {
    std::lock_guard<std::mutex> lock(g_sendHookLock);
    g_sendHook = hook ? std::make_shared<const SendHook>(std::move(hook)) : nullptr;
    g_haveSendHook = g_sendHook != nullptr;
}

// Delivers only queued cross-thread calls, leaving posted window messages in the queue.
void wnd_serve_calls() {
    if (!wnd_is_ui_thread())
        return;
    UiDispatcher* target;
    {
        std::lock_guard<std::mutex> lock(g_dispatcherLock);
        target = g_dispatcher;
    }
    if (target)
        QCoreApplication::sendPostedEvents(target, kCallEvent);
}

intptr_t wnd_send(WindowHandle h, uint32_t message, uintptr_t wParam, intptr_t lParam) {
    const bool onUi = wnd_is_ui_thread();
    if (g_haveSendHook)
        run_send_hook(h, message, !onUi);
    if (onUi)
        return wnd_dispatch(h, message, wParam, lParam);
    // Off the user-interface thread, a handle that is not a window answers 0 without queueing
    // anything.
    if (!wnd_is_window(h))
        return 0;
    return call_on_ui([=]() -> intptr_t { return wnd_dispatch(h, message, wParam, lParam); });
}

intptr_t wnd_call_on_ui(const std::function<intptr_t()>& fn) {
    if (g_haveSendHook && !wnd_is_ui_thread())
        run_send_hook(nullptr, 0, true);
    return call_on_ui(fn);
}

void wnd_call_later(std::function<void()> fn) {
    // Queued on the application object, so fn later runs from its event loop; with no application
    // nothing happens.
    if (QCoreApplication* app = QCoreApplication::instance())
        QMetaObject::invokeMethod(app, std::move(fn), Qt::QueuedConnection);
}

bool wnd_post(WindowHandle h, uint32_t message, uintptr_t wParam, intptr_t lParam) {
    if (!wnd_is_window(h))
        return false;
    return post_to_ui(new PostEvent(h, message, wParam, lParam));
}

// ---- timers ---------------------------------------------------------------------

uintptr_t timer_set(WindowHandle h, uintptr_t id, uint32_t milliseconds, TimerProc proc) {
    // The timer table is touched only on the user-interface thread, so calls from elsewhere are
    // carried over and the id is returned from there.
    if (!wnd_is_ui_thread())
        return uintptr_t(wnd_call_on_ui(
            [=]() -> intptr_t { return intptr_t(timer_set(h, id, milliseconds, proc)); }));
    if (h && !wnd_is_window(h))
        return 0;
    // A null handle always gets a fresh id, even if one was passed: asking for id 5 with no window
    // returns the next free counter value, skipping ids already keyed to handle 0.
    if (id == 0 || !h) {
        do {
            id = g_nextTimerId++;
        } while (g_timers.count({reinterpret_cast<uintptr_t>(h), id}));
    }
    TimerKey key{reinterpret_cast<uintptr_t>(h), id};
    // An existing key reuses its timer and only restarts it with the new interval; the callback
    // keeps the handle, id and proc captured when the timer was made.
    QTimer*& t = g_timers[key];
    if (!t) {
        t = new QTimer(QCoreApplication::instance());
        QObject::connect(t, &QTimer::timeout, [h, id, proc] {
            if (proc)
                proc(h, WM_TIMER, id, uint32_t(g_clock.elapsed()));
            else
                wnd_send(h, WM_TIMER, id, 0);
        });
    }
    // QTimer repeats by default, so the callback fires every interval until killed.
    t->start(int(milliseconds));
    return id;
}

bool timer_kill(WindowHandle h, uintptr_t id) {
    if (!wnd_is_ui_thread())
        return wnd_call_on_ui([=]() -> intptr_t { return timer_kill(h, id); });
    auto it = g_timers.find({reinterpret_cast<uintptr_t>(h), id});
    if (it == g_timers.end())
        return false;
    it->second->stop();
    // deleteLater rather than delete, because the kill can come from inside this timer's own
    // timeout.
    it->second->deleteLater();
    g_timers.erase(it);
    return true;
}

// Stops and removes every timer keyed to h; like the map, it expects the user-interface thread.
void timers_drop_window(WindowHandle h) {
    for (auto it = g_timers.begin(); it != g_timers.end();) {
        if (it->first.hwnd == reinterpret_cast<uintptr_t>(h)) {
            it->second->stop();
            it->second->deleteLater();
            it = g_timers.erase(it);
        } else {
            ++it;
        }
    }
}
