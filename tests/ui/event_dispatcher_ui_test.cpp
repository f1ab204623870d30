// The event dispatcher with a real user-interface thread: the application's
// handler sends to the main frame and waits, while the application
// unregisters on that very thread.
#include <atomic>
#include <vector>

#include "app/event_dispatcher.h"
#include "platform/window/ui_test_env.h"
#include "ui/messages.h"

namespace {

::testing::Environment* const kEnv = ::testing::AddGlobalTestEnvironment(new UiEnvironment);

// Filled by frame_proc with each session message it handled, so the test can check that the one
// sent message was handled exactly once.
std::vector<uint32_t> g_handled; // UI thread only

// Returns 1 for the two session messages so that the sender's wnd_send result shows they were
// handled; everything else goes to the default procedure.
intptr_t frame_proc(WindowHandle h, uint32_t m, uintptr_t w, intptr_t l) {
    if (m == MSG_SESSIONSTARTED || m == MSG_SESSIONENDED) {
        g_handled.push_back(m);
        return 1;
    }
    return wnd_default_proc(h, m, w, l);
}

class FrameListener : public MEventListener {
  public:
    explicit FrameListener(WindowHandle frame) : frame_(frame) {}
    // Runs while the test's own thread sleeps in its wait loop, so wnd_send here blocks until the
    // frame's thread serves it; until then result stays at -1.
    int OnEvent(MEvent* event) override {
        entered = true;
        result = wnd_send(frame_, event->id, 0, 0);
        return 1;
    }
    std::atomic<bool> entered{false};
    std::atomic<intptr_t> result{-1};

  private:
    WindowHandle frame_;
};

TEST(EventDispatcherOnTheUiThread, UnregisterServesTheHandlersSendInsteadOfDeadlocking) {
    Watchdog dog(std::chrono::seconds(60), "unregister while the handler sends");
    WindowClass cls;
    cls.proc = frame_proc;
    cls.className = u"T_EVENTFRAME";
    ASSERT_TRUE(wnd_register_class(cls));
    WindowHandle frame =
        wnd_create(0, u"T_EVENTFRAME", u"Palavero", 0, 0, 0, 100, 100, nullptr, 0, nullptr);
    ASSERT_NE(frame, nullptr);

    FrameListener app(frame);
    auto* dispatcher = new MEventDispatcher;
    // The pump that UnregisterAll runs while it waits for a running handler; it serves the
    // handler's pending send, and without it both threads would wait on each other until the
    // watchdog fires.
    dispatcher->SetWaitPump(wnd_serve_calls);
    app.dispatcher = dispatcher;
    dispatcher->Register(&app, new MSessionStartedEvent);
    dispatcher->Post(new MSessionStartedEvent);
    // This thread serves no calls here, so the handler's send is still pending when UnregisterAll
    // starts.
    while (!app.entered) // the UI thread serves nothing meanwhile
        std::this_thread::sleep_for(std::chrono::milliseconds(1));

    dispatcher->UnregisterAll(&app);
    EXPECT_EQ(app.result, 1) << "the handler's send returned before it was handled";
    EXPECT_EQ(g_handled, std::vector<uint32_t>{MSG_SESSIONSTARTED});
    delete dispatcher;
    wnd_destroy(frame);
}

} // namespace
