// Windows, classes, messages, threads and timers of the window layer.
#include <atomic>
#include <thread>
#include <vector>

#include "platform/core/wide_text.h"
#include "platform/window/ui_test_env.h"
#include "platform/window/window_internal.h"

namespace {

::testing::Environment* const kEnv = ::testing::AddGlobalTestEnvironment(new UiEnvironment);

struct Seen {
    WindowHandle hwnd;
    uint32_t message;
    uintptr_t wParam;
    intptr_t lParam;
    bool onUiThread;
};
std::vector<Seen> g_seen;

intptr_t recording_proc(WindowHandle h, uint32_t m, uintptr_t w, intptr_t l) {
    g_seen.push_back({h, m, w, l, wnd_is_ui_thread()});
    if (m == WM_USER + 1)
        return intptr_t(w) * 2;
    return wnd_default_proc(h, m, w, l);
}

bool saw(WindowHandle h, uint32_t m) {
    for (const Seen& s : g_seen)
        if (s.message == m && (!h || s.hwnd == h))
            return true;
    return false;
}

class WindowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        g_seen.clear();
        WindowClass cls;
        cls.proc = recording_proc;
        cls.className = u"TESTWND";
        wnd_register_class(cls); // once per process; later calls fail harmlessly
    }
    WindowHandle top(const char16_t* title = u"top") {
        return wnd_create(0, u"TESTWND", title, WS_VISIBLE, 0, 0, 300, 200, nullptr, 0, nullptr);
    }
};

TEST_F(WindowTest, ClassNamesAreUniqueIgnoringCase) {
    WindowClass cls;
    cls.proc = recording_proc;
    cls.className = u"testwnd";
    EXPECT_FALSE(wnd_register_class(cls));
    cls.className = u"";
    EXPECT_FALSE(wnd_register_class(cls));
    EXPECT_EQ(wnd_create(0, u"NOSUCHCLASS", u"", 0, 0, 0, 10, 10, nullptr, 0, nullptr), nullptr);
}

TEST_F(WindowTest, CreationSendsCreateAndSizeBeforeReturning) {
    WindowHandle h = top();
    ASSERT_NE(h, nullptr);
    ASSERT_GE(g_seen.size(), 2u);
    // The window's own messages arrive while wnd_create is still running.
    EXPECT_TRUE(saw(h, WM_CREATE));
    EXPECT_TRUE(saw(h, WM_SIZE));
    bool sizeOk = false;
    for (const Seen& s : g_seen)
        if (s.message == WM_SIZE)
            sizeOk = LOWORD(uintptr_t(s.lParam)) == 300 && HIWORD(uintptr_t(s.lParam)) == 200;
    EXPECT_TRUE(sizeOk);
    EXPECT_EQ(wnd_get_text(h), u"top");
    EXPECT_EQ(wnd_find(u"testwnd", u"top"), h);
    EXPECT_EQ(wnd_find(u"TESTWND", u"other"), nullptr);
    wnd_destroy(h);
}

TEST_F(WindowTest, ChildNeedsParentAndDiesWithIt) {
    EXPECT_EQ(wnd_create(0, u"TESTWND", u"", WS_CHILD, 0, 0, 10, 10, nullptr, 5, nullptr), nullptr);
    WindowHandle parent = top();
    WindowHandle child =
        wnd_create(0, u"TESTWND", u"c", WS_CHILD | WS_VISIBLE, 0, 0, 10, 10, parent, 5, nullptr);
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(wnd_parent(child), parent);
    EXPECT_EQ(wnd_child_by_id(parent, 5), child);
    g_seen.clear();
    EXPECT_TRUE(wnd_destroy(parent));
    EXPECT_TRUE(saw(parent, WM_DESTROY));
    EXPECT_TRUE(saw(child, WM_DESTROY));
    EXPECT_FALSE(wnd_is_window(parent));
    EXPECT_FALSE(wnd_is_window(child));
    // A stale handle addresses nothing.
    EXPECT_EQ(wnd_send(child, WM_USER + 1, 4, 0), 0);
    EXPECT_FALSE(wnd_destroy(parent));
}

TEST_F(WindowTest, CloseByDefaultDestroys) {
    WindowHandle h = top();
    wnd_send(h, WM_CLOSE);
    EXPECT_FALSE(wnd_is_window(h));
}

WindowProc g_previous = nullptr;
int g_swallowed = 0;
intptr_t subclass_proc(WindowHandle h, uint32_t m, uintptr_t w, intptr_t l) {
    if (m == WM_USER + 1 && w == 100) {
        ++g_swallowed;
        return -1;
    }
    return wnd_call_proc(g_previous, h, m, w, l);
}

TEST_F(WindowTest, SubclassingPutsProcedureInFront) {
    WindowHandle h = top();
    g_previous = wnd_set_proc(h, subclass_proc);
    ASSERT_EQ(g_previous, recording_proc);
    EXPECT_EQ(wnd_send(h, WM_USER + 1, 100, 0), -1); // handled by the new procedure
    EXPECT_EQ(wnd_send(h, WM_USER + 1, 21, 0), 42);  // passed on to the old one
    EXPECT_EQ(g_swallowed, 1);
    wnd_destroy(h);
}

TEST_F(WindowTest, SendFromAnotherThreadRunsOnUiThreadAndWaits) {
    Watchdog dog(std::chrono::seconds(20), "cross-thread send");
    WindowHandle h = top();
    std::atomic<intptr_t> result{0};
    std::atomic<bool> finished{false};
    std::thread worker([&] {
        result = wnd_send(h, WM_USER + 1, 21, 0);
        finished = true;
    });
    ASSERT_TRUE(pump_until([&] { return finished.load(); }));
    worker.join();
    EXPECT_EQ(result.load(), 42);
    ASSERT_TRUE(saw(h, WM_USER + 1));
    for (const Seen& s : g_seen) {
        if (s.message == WM_USER + 1) {
            EXPECT_TRUE(s.onUiThread);
        }
    }
    wnd_destroy(h);
}

TEST_F(WindowTest, SendToDestroyedWindowFromThreadReturnsAtOnce) {
    Watchdog dog(std::chrono::seconds(20), "send to a dead window");
    WindowHandle h = top();
    wnd_destroy(h);
    intptr_t r = -5;
    std::thread([&] { r = wnd_send(h, WM_USER + 1, 3, 0); }).join();
    EXPECT_EQ(r, 0);
}

TEST_F(WindowTest, PostedMessagesArriveLaterInOrder) {
    WindowHandle h = top();
    g_seen.clear();
    for (uintptr_t i = 0; i < 5; ++i)
        EXPECT_TRUE(wnd_post(h, WM_USER + 2, i, 0));
    std::thread([&] { wnd_post(h, WM_USER + 2, 5, 0); }).join();
    EXPECT_FALSE(saw(h, WM_USER + 2)); // nothing is handled before the loop runs
    ASSERT_TRUE(pump_until([] { return g_seen.size() >= 6; }));
    for (uintptr_t i = 0; i < 6; ++i)
        EXPECT_EQ(g_seen[i].wParam, i);
    wnd_destroy(h);
    EXPECT_FALSE(wnd_post(h, WM_USER + 2, 0, 0));
}

TEST_F(WindowTest, MessageLoopEndsWithPostedQuitCode) {
    Watchdog dog(std::chrono::seconds(20), "message loop");
    std::thread([] { wnd_post_quit(7); }).join();
    EXPECT_EQ(wnd_run_message_loop(), 7);
    wnd_init(); // serve other threads again, for the tests that follow
}

// Once the message loop has ended the program is on its way out; a worker
// that sends then (a reader thread reporting the end of its session) must
// not wait for a loop that will not come back, or whoever waits for that
// worker at exit waits for ever.
TEST_F(WindowTest, SendAfterTheMessageLoopEndedReturnsAtOnce) {
    Watchdog dog(std::chrono::seconds(30), "send after the message loop");
    WindowHandle h = top();
    std::thread([] { wnd_post_quit(0); }).join();
    EXPECT_EQ(wnd_run_message_loop(), 0);
    g_seen.clear();

    std::atomic<bool> finished{false};
    std::atomic<intptr_t> result{-1};
    std::thread worker([&] {
        result = wnd_send(h, WM_USER + 1, 21, 0);
        finished = true;
    });
    // The UI thread serves nothing here, as at the end of the program.
    for (int i = 0; i < 300 && !finished; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const bool released = finished;
    if (!released)
        pump_until([&] { return finished.load(); }); // let the worker go, so the test can end
    worker.join();
    EXPECT_TRUE(released) << "the send waited for a message loop that had ended";
    EXPECT_EQ(result.load(), 0);
    EXPECT_FALSE(saw(h, WM_USER + 1));

    // A new start serves other threads again.
    wnd_init();
    std::thread later([&] { result = wnd_send(h, WM_USER + 1, 21, 0); });
    ASSERT_TRUE(pump_until([&] { return result.load() == 42; }));
    later.join();
    wnd_destroy(h);
}

// Workers read a window's user data and look its children up by id (as a
// reader thread finds a control of a pane) while the UI thread changes the
// one and creates and destroys the others.
TEST_F(WindowTest, RecordsAreReadOnOtherThreadsWhileTheUiThreadChangesThem) {
    Watchdog dog(std::chrono::seconds(120), "concurrent record reads");
    constexpr int kRounds = 300;
    constexpr uintptr_t kChildId = 77;
    WindowHandle parent = top(u"records");
    std::atomic<bool> stop{false};
    std::atomic<int> badUserData{0}, badChild{0}, found{0};
    auto reader = [&] {
        while (!stop) {
            const intptr_t v = wnd_get_user_data(parent);
            if (v < 0 || v > 2 * kRounds || v % 2 != 0)
                ++badUserData;
            if (WindowHandle child = wnd_child_by_id(parent, kChildId)) {
                ++found;
                // Gone meanwhile is fine; a record half filled in is not.
                const std::u16string cls = wnd_class_name(child);
                if (wnd_is_window(child) && cls != u"TESTWND")
                    ++badChild;
                if (wnd_parent(child) != parent && wnd_parent(child) != nullptr)
                    ++badChild;
            }
        }
    };
    std::thread a(reader), b(reader);
    for (int i = 1; i <= kRounds; ++i) {
        wnd_set_user_data(parent, intptr_t(2 * i));
        WindowHandle child =
            wnd_create(0, u"TESTWND", u"", WS_CHILD, 0, 0, 5, 5, parent, kChildId, nullptr);
        ASSERT_NE(child, nullptr);
        EXPECT_EQ(wnd_child_by_id(parent, kChildId), child);
        wnd_destroy(child);
        EXPECT_EQ(wnd_child_by_id(parent, kChildId), nullptr);
    }
    stop = true;
    a.join();
    b.join();
    EXPECT_EQ(badUserData, 0);
    EXPECT_EQ(badChild, 0);
    EXPECT_EQ(wnd_get_user_data(parent), 2 * kRounds);
    std::printf("children seen by the readers: %d\n", found.load());
    wnd_destroy(parent);
}

// A UI thread that waits for a worker serves the worker's send, and only
// that: a message posted earlier still waits for the loop.
TEST_F(WindowTest, ServingCallsRunsWaitingSendsOnly) {
    Watchdog dog(std::chrono::seconds(30), "serving calls");
    WindowHandle h = top();
    ASSERT_TRUE(wnd_post(h, WM_USER + 2, 9, 0));
    g_seen.clear();
    std::atomic<intptr_t> result{-1};
    std::thread worker([&] { result = wnd_send(h, WM_USER + 1, 5, 0); });
    while (result == -1) {
        wnd_serve_calls();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    worker.join();
    EXPECT_EQ(result, 10);
    EXPECT_TRUE(saw(h, WM_USER + 1));
    EXPECT_FALSE(saw(h, WM_USER + 2)) << "a posted message ran outside the loop";
    ASSERT_TRUE(pump_until([&] { return saw(h, WM_USER + 2); }));
    std::thread([] { wnd_serve_calls(); }).join(); // elsewhere it does nothing
    wnd_destroy(h);
}

std::vector<uintptr_t> g_fired;
void timer_proc(WindowHandle, uint32_t msg, uintptr_t id, uint32_t) {
    if (msg == WM_TIMER)
        g_fired.push_back(id);
}

TEST_F(WindowTest, TimersFireUntilKilledAndGetDistinctIds) {
    WindowHandle h = top();
    uintptr_t a = timer_set(h, 0, 10, timer_proc);
    uintptr_t b = timer_set(h, 0, 10, timer_proc);
    EXPECT_NE(a, 0u);
    EXPECT_NE(a, b);
    ASSERT_TRUE(pump_until([&] {
        return std::count(g_fired.begin(), g_fired.end(), a) &&
               std::count(g_fired.begin(), g_fired.end(), b);
    }));
    EXPECT_TRUE(timer_kill(h, a));
    EXPECT_FALSE(timer_kill(h, a));
    // Without a routine the window receives WM_TIMER with the identifier.
    g_seen.clear();
    EXPECT_EQ(timer_set(h, 42, 5), 42u);
    ASSERT_TRUE(pump_until([&] { return saw(h, WM_TIMER); }));
    EXPECT_EQ(g_seen.back().wParam, 42u);
    wnd_destroy(h); // takes its timers with it
    EXPECT_FALSE(timer_kill(h, b));
}

TEST_F(WindowTest, ShowHideAndGeometry) {
    WindowHandle parent = top();
    WindowHandle child =
        wnd_create(0, u"TESTWND", u"", WS_CHILD, 10, 20, 50, 60, parent, 1, nullptr);
    EXPECT_FALSE(wnd_is_visible(child)); // created without WS_VISIBLE
    wnd_show(child, true);
    EXPECT_TRUE(wnd_is_visible(child));
    wnd_move(child, 1, 2, 30, 40);
    Rect r;
    ASSERT_TRUE(wnd_get_client_rect(child, &r));
    EXPECT_EQ(r.right, 30);
    EXPECT_EQ(r.bottom, 40);
    wnd_show(parent, false);
    EXPECT_FALSE(wnd_is_visible(child)); // a hidden parent hides its children
    wnd_destroy(parent);
}

TEST(ModuleTest, EachLibraryHasItsOwnResources) {
    ModuleHandle test = module_register("windowtest");
    ModuleHandle program = module_register("palavero");
    EXPECT_EQ(module_register("windowtest"), test);
    EXPECT_EQ(resource_string(test, 7), u"Test module");
    EXPECT_EQ(resource_string(program, 1), u"Palavero");
    EXPECT_EQ(resource_string(program, 3), u"PALAVERO");
    EXPECT_EQ(resource_string(test, 1), u""); // not the program's
    EXPECT_TRUE(resource_has_dialog(test, 500));
    EXPECT_FALSE(resource_has_dialog(program, 500));
    EXPECT_TRUE(resource_has_menu(program, 236));
    EXPECT_EQ(resource_string(nullptr, 1), u"");
}

TEST(GdiTest, BitmapsAndImageListWithMask) {
    ModuleHandle program = module_register("palavero");
    BitmapHandle b = bitmap_load(program, 108);
    ASSERT_NE(b, nullptr);
    int w = 0, h = 0;
    ASSERT_TRUE(bitmap_size(b, &w, &h));
    EXPECT_EQ(w, 245);
    EXPECT_EQ(h, 25);
    ImageListHandle il = imagelist_create(20, 25, 11);
    EXPECT_EQ(imagelist_add_masked(il, b, 0x00FF00), 0);
    EXPECT_EQ(imagelist_count(il), 12); // 245 / 20
    EXPECT_EQ(bitmap_load(program, 99999), nullptr);
    EXPECT_EQ(imagelist_add_masked(il, nullptr, 0), -1);
    // A bitmap loaded again shares the pixels of the first load.
    BitmapHandle again = bitmap_load(program, 108);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(bitmap_image(again)->constBits(), bitmap_image(b)->constBits());
    bitmap_delete(again);
    bitmap_delete(b);
    imagelist_destroy(il);
}

TEST(GdiTest, FontsAndMetrics) {
    EXPECT_FALSE(font_families().empty());
    EXPECT_GT(screen_dpi_y(), 0);
    EXPECT_GT(system_metric(SM_CYMENU), 0);
    Rect wa = work_area();
    EXPECT_GT(wa.right - wa.left, 0);
    LogFont lf;
    lf.height = -13;
    lf.weight = FW_BOLD;
    wide_copy(lf.faceName, 256, u"Tahoma");
    FontHandle f = font_create(lf);
    LogFont back;
    ASSERT_TRUE(font_get_logfont(f, &back));
    EXPECT_EQ(back.height, -13);
    EXPECT_EQ(std::u16string(back.faceName), u"Tahoma");
    font_delete(f);
}

TEST(TextTest, ConversionsRespectLimits) {
    EXPECT_EQ(wide_from_utf8("h\xC3\xA9llo"), u"h\u00e9llo");
    EXPECT_EQ(wide_from_utf8("abcdef", 3), u"abc");
    char16_t buf[4];
    EXPECT_EQ(wide_copy(buf, 4, u"abcdef"), 3u);
    EXPECT_EQ(std::u16string(buf), u"abc");
}

} // namespace
