// The window base class, the window group and the shared window procedure.
#include <QTimer>
#include <atomic>
#include <thread>

#include "platform/window/ui_test_env.h"
#include "ui/MWndHandler.h"
#include "ui/ProgramModule.h"

namespace {

::testing::Environment* const kEnv = ::testing::AddGlobalTestEnvironment(new UiEnvironment);

// One record per message a TestWnd receives, in order of arrival. ownHwndThen is the object's
// stored handle at that moment, so a message that came before Create stored the handle shows null
// here.
struct Call {
    std::string who;
    uint32_t message;
    WindowHandle hwnd;
    WindowHandle ownHwndThen;
};
// Shared by every TestWnd and cleared in SetUp and within tests, so a test inspects only the
// messages after the point that matters to it.
std::vector<Call> g_calls;

// Makes a real 240x200 window with one Send button, logs every message under its tag, answers
// WM_USER + 7 itself and records the activation flags it is given.
class TestWnd : public MWndHandler {
  public:
    TestWnd(const char16_t* name, const char16_t* cls, MWndGroup* g, std::string tag)
        : MWndHandler(name, ProgramModule(), cls, g, "", -1), tag_(std::move(tag)) {}

    void Create(MWndHandler* parent, int iconId, int menu) override {
        // Registered is read before the base Create runs. When it already holds, the early return
        // keeps a repeated Create from making a second window and button, as
        // SecondCreateChangesNothing expects.
        bool again = Registered();
        MWndHandler::Create(parent, iconId, menu);
        if (again)
            return;
        // With a parent the window is a visible child of the parent's window; without one it is a
        // visible top-level window.
        uint32_t style = parentHwnd ? WS_CHILD | WS_VISIBLE : WS_VISIBLE;
        hwnd = wnd_create(0, className.data(), windowName.data(), style, 0, 0, 240, 200, parentHwnd,
                          0, instance);
        button = wnd_create(0, u"BUTTON", u"Send", WS_CHILD | WS_VISIBLE, 0, 0, 80, 20, hwnd, 104,
                            instance);
        AddChild(button);
    }
    intptr_t HandleMessage(WindowHandle h, uint32_t m, uintptr_t w, intptr_t l) override {
        // Logged before any handling, so messages the base class answers appear too.
        g_calls.push_back({tag_, m, h, hwnd});
        // Answered here without the base, so a test can check that wnd_send returns this object's
        // value and that no other object saw the message.
        if (m == WM_USER + 7)
            return 70;
        return MWndHandler::HandleMessage(h, m, w, l);
    }
    void OnActivate(int active) override { activations.push_back(active); }
    // Gives this object a command bar (id 110) holding the given menu, so CheckCommand and
    // EnableCommand have a menu to act on; panes never get one.
    void MakeCommandBar(int menu) {
        commandBar = cmdbar_create(instance, hwnd, 110);
        cmdbar_insert_menubar(commandBar, instance, menu);
    }
    WindowHandle button = nullptr;
    std::vector<int> activations;

  private:
    std::string tag_;
};

bool called(const std::string& who, uint32_t m) {
    for (const Call& c : g_calls)
        if (c.who == who && c.message == m)
            return true;
    return false;
}

class WndHandlerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        MWndGroup::ForgetAll();
        g_calls.clear();
        group = new MWndGroup;
    }
    void TearDown() override {
        // Newest first, so the panes are closed and deleted before the frame they sit in; the
        // groups are forgotten before the fixture's group is deleted.
        for (auto it = objects.rbegin(); it != objects.rend(); ++it) {
            (*it)->Close();
            delete *it;
        }
        MWndGroup::ForgetAll();
        delete group;
    }
    TestWnd* make(const char16_t* name, const char16_t* cls, const std::string& tag,
                  MWndGroup* g = nullptr) {
        // Objects with no group given join the fixture's group, in the order they are made.
        objects.push_back(new TestWnd(name, cls, g ? g : group, tag));
        return objects.back();
    }
    // The main frame and two panes inside it.
    void build() {
        // The frame is top-level with icon 101 and menu 236. The two panes are its children with
        // menu 221. Bob's name mixes case and carries a part after the slash for the name lookup
        // tests.
        frame = make(u"Palavero", u"T_FRAME", "frame");
        frame->Create(nullptr, 101, 236);
        a = make(u"alice@example.org", u"T_PANE", "a");
        a->Create(frame, 0, 221);
        b = make(u"Bob@Example.org/home", u"T_PANE", "b");
        b->Create(frame, 0, 221);
    }
    MWndGroup* group = nullptr;
    std::vector<TestWnd*> objects;
    TestWnd *frame = nullptr, *a = nullptr, *b = nullptr;
};

TEST_F(WndHandlerTest, BringToFrontHidesOtherPanesButNeverTheFrame) {
    build();
    // Building windows makes no object current.
    EXPECT_EQ(MWndHandler::GetCurrent(), nullptr);
    a->BringToFront();
    EXPECT_TRUE(wnd_is_visible(frame->Hwnd()));
    EXPECT_TRUE(wnd_is_visible(a->Hwnd()));
    EXPECT_TRUE(wnd_is_visible(a->button));
    EXPECT_FALSE(wnd_is_visible(b->Hwnd()));
    EXPECT_FALSE(wnd_is_visible(b->button)); // children go with their pane
    EXPECT_TRUE(a->IsCurrent());
    b->BringToFront();
    EXPECT_FALSE(wnd_is_visible(a->Hwnd()));
    EXPECT_TRUE(wnd_is_visible(b->Hwnd()));
    EXPECT_EQ(MWndHandler::GetCurrent(), b);
    frame->BringToFront(); // the frame hides every pane, itself stays
    EXPECT_FALSE(wnd_is_visible(b->Hwnd()));
    EXPECT_TRUE(wnd_is_visible(frame->Hwnd()));
    // Activate alone shows a hidden pane again and makes it current.
    a->Activate();
    EXPECT_TRUE(wnd_is_visible(a->Hwnd()));
    EXPECT_TRUE(a->IsCurrent());
}

TEST_F(WndHandlerTest, UnclaimedWindowsMessagesGoToNewestObject) {
    build();
    // Drops the messages from build so only those of c's creation are inspected.
    g_calls.clear();
    TestWnd* c = make(u"carol", u"T_PANE", "c");
    c->Create(frame, 0, 221);
    // WM_CREATE came while c's handle was not yet stored: c got it anyway.
    ASSERT_TRUE(called("c", WM_CREATE));
    // The window procedure already passed c's handle while c's own stored handle was still null.
    for (const Call& call : g_calls)
        if (call.message == WM_CREATE && call.who == "c") {
            EXPECT_EQ(call.ownHwndThen, nullptr);
            EXPECT_EQ(call.hwnd, c->Hwnd());
        }
    EXPECT_FALSE(called("frame", WM_CREATE));
    EXPECT_FALSE(called("a", WM_CREATE));
}

TEST_F(WndHandlerTest, CommandReachesParentObjectFirst) {
    build();
    g_calls.clear();
    // The click makes the button send WM_COMMAND, which the log shows reaching the frame before
    // pane a.
    wnd_send(a->button, BM_CLICK);
    std::vector<std::string> order;
    for (const Call& c : g_calls)
        if (c.message == WM_COMMAND)
            order.push_back(c.who);
    EXPECT_EQ(order, (std::vector<std::string>{"frame", "a"}));
    // Other messages go to the pane alone.
    g_calls.clear();
    // 70 is TestWnd's own answer; the single log entry shows that not even the frame saw this
    // message.
    EXPECT_EQ(wnd_send(a->Hwnd(), WM_USER + 7), 70);
    ASSERT_EQ(g_calls.size(), 1u);
    EXPECT_EQ(g_calls[0].who, "a");
}

TEST_F(WndHandlerTest, SecondCreateChangesNothing) {
    build();
    WindowHandle before = a->Hwnd();
    // No parent and menu 999 this time, yet parent, menu id and handle stay as the first Create
    // set them.
    a->Create(nullptr, 0, 999);
    EXPECT_EQ(a->ParentHandler(), frame);
    EXPECT_EQ(a->MenuId(), 221);
    EXPECT_EQ(a->Hwnd(), before);
    // A second object of the same class shares the registered class.
    EXPECT_TRUE(b->Registered());
    EXPECT_NE(b->Hwnd(), nullptr);
}

TEST_F(WndHandlerTest, FindByNameIgnoresCaseAndTakesFirst) {
    build();
    // dup is never created, yet the lookup finds it once a is closed, so objects without a window
    // are searched too.
    TestWnd* dup = make(u"ALICE@example.org", u"T_PANE", "dup");
    MWndGroup other;
    TestWnd* elsewhere = make(u"dave", u"T_PANE", "dave", &other);
    // Case is ignored, but the whole name must match: the name without its part after the slash
    // finds nothing. a is found before dup because it was added first.
    EXPECT_EQ(MWndHandler::FindByName(u"Alice@Example.ORG"), a);
    EXPECT_EQ(MWndHandler::FindByName(u"bob@example.org/HOME"), b);
    EXPECT_EQ(MWndHandler::FindByName(u"bob@example.org"), nullptr);
    EXPECT_EQ(MWndHandler::FindByName(u"DAVE"), elsewhere); // groups in order of first use
    a->Close();
    EXPECT_EQ(MWndHandler::FindByName(u"alice@example.org"), dup);
    // A null name finds nothing.
    EXPECT_EQ(MWndHandler::FindByName(nullptr), nullptr);
}

TEST_F(WndHandlerTest, ClosedWindowsLastMessagesReachNoOtherObject) {
    build();
    g_calls.clear();
    WindowHandle old = a->Hwnd();
    a->Close();
    EXPECT_FALSE(wnd_is_window(old));
    EXPECT_FALSE(wnd_is_window(a->button));
    // b is the newest object, the one that gets unclaimed messages in
    // UnclaimedWindowsMessagesGoToNewestObject; none of a's closing messages may reach it.
    for (const Call& c : g_calls)
        EXPECT_NE(c.who, "b") << "message " << c.message;
    // Close takes a out of the group, leaving the others in the order they were added.
    EXPECT_EQ(group->Members(), (std::vector<MWndHandler*>{frame, b}));
}

TEST_F(WndHandlerTest, BaseMessageHandling) {
    build();
    EXPECT_EQ(wnd_send(a->Hwnd(), WM_WININICHANGE), 1);
    b->BringToFront();
    // WM_ACTIVATE sent to the frame returns 1 and is passed to OnActivate of the current pane
    // only.
    EXPECT_EQ(wnd_send(frame->Hwnd(), WM_ACTIVATE, WA_ACTIVE), 1);
    EXPECT_EQ(b->activations, std::vector<int>{WA_ACTIVE}); // the current window hears it
    EXPECT_TRUE(a->activations.empty());
    EXPECT_EQ(a->RequestBringToFront(), 1);
    EXPECT_TRUE(a->IsCurrent());
    EXPECT_FALSE(wnd_is_visible(b->Hwnd()));
}

TEST_F(WndHandlerTest, FontsAreRecorded) {
    build();
    struct Case {
        std::string face;
        int size;
    };
    // An empty face or a size of -1 records nothing and sets no font on the window.
    for (const Case& c : {Case{"", 12}, Case{"Tahoma", -1}}) {
        a->SetFont(nullptr, c.face, c.size);
        EXPECT_EQ(a->FontFace(), "");
        EXPECT_EQ(a->FontSize(), -1);
        EXPECT_EQ(wnd_send(a->Hwnd(), WM_GETFONT), 0);
    }
    a->SetFont(nullptr, "Tahoma", 14);
    EXPECT_EQ(a->FontFace(), "Tahoma");
    EXPECT_EQ(a->FontSize(), 14);
    EXPECT_NE(wnd_send(a->Hwnd(), WM_GETFONT), 0);
    LogFont lf;
    // The expected 144 is height * 72 / dpi: at 96 dpi the height is 192, and 192 * 72 / 96 = 144.
    lf.height = 2 * screen_dpi_y(); // two inches high: 144 points
    wide_copy(lf.faceName, 256, u"Courier");
    // The font goes to the button, but face and size are recorded on a.
    a->SetLogFont(a->button, lf);
    EXPECT_EQ(a->FontSize(), 144);
    EXPECT_EQ(a->FontFace(), "Courier");
    EXPECT_NE(wnd_send(a->button, WM_GETFONT), 0);
}

TEST_F(WndHandlerTest, CommandStatesThroughTheCommandBar) {
    build();
    frame->MakeCommandBar(236);
    frame->CheckCommand(40162, MF_CHECKED);
    frame->EnableCommand(40027, MF_GRAYED);
    // The states are read back from the first menu of the command bar that MakeCommandBar built.
    MenuHandle menu = cmdbar_menu(frame->CommandBar(), 0);
    EXPECT_EQ(menu_item_state(menu, 40162), uint32_t(MF_CHECKED));
    EXPECT_EQ(menu_item_state(menu, 40027), uint32_t(MF_GRAYED));
    frame->CheckCommand(40162, MF_UNCHECKED);
    EXPECT_EQ(menu_item_state(menu, 40162), 0u);
    a->EnableCommand(40027, MF_ENABLED); // a pane without a command bar: no effect, no crash
    EXPECT_EQ(menu_item_state(menu, 40027), uint32_t(MF_GRAYED));
}

// Handles nothing, so the dialog ends only through dlg_end from the worker thread.
intptr_t ending_proc(WindowHandle, uint32_t, uintptr_t, intptr_t) {
    return 0;
}

TEST_F(WndHandlerTest, WorkerBringsToFrontAndAsksWhileModalDialogIsOpen) {
    Watchdog dog(std::chrono::seconds(30), "worker requests during a modal dialog");
    build();
    std::vector<MessageBoxInfo> boxes;
    // Records each box and answers IDOK without showing anything.
    msgbox_set_hook([&](const MessageBoxInfo& i) {
        boxes.push_back(i);
        return IDOK;
    });
    std::atomic<intptr_t> answer{0};
    std::atomic<int> box{0};
    std::atomic<bool> found{false};
    // Once the About box is shown, a detached thread does the lookup, the raise and the message
    // box, then ends the dialog with 9. dlg_run returns that value, and it does not return before
    // dlg_end, so the variables captured by reference outlive the thread's use of them.
    dlg_set_shown_hook([&](WindowHandle dlg, ModuleHandle, int) {
        std::thread([&, dlg] {
            // The session's reader thread: looks a window up, brings it forward, asks.
            found = MWndHandler::FindByName(u"BOB@example.org/home") == b;
            answer = b->RequestBringToFront();
            box =
                msgbox_show(frame->Hwnd(), u"Connection lost", u"Palavero", MB_OK | MB_ICONWARNING);
            dlg_end(dlg, 9);
        }).detach();
    });
    // The About box of the program, modal on the UI thread.
    EXPECT_EQ(dlg_run(ProgramModule(), 238, frame->Hwnd(), ending_proc), 9);
    // The hooks are removed before the checks so that later tests run without them.
    dlg_set_shown_hook(nullptr);
    msgbox_set_hook(nullptr);
    EXPECT_TRUE(found.load());
    EXPECT_EQ(answer.load(), 1);
    EXPECT_TRUE(b->IsCurrent());
    EXPECT_FALSE(wnd_is_visible(a->Hwnd()));
    EXPECT_EQ(box.load(), IDOK);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, u"Connection lost");
}

TEST_F(WndHandlerTest, LookupsFromAnotherThreadDuringChanges) {
    Watchdog dog(std::chrono::seconds(60), "concurrent lookups");
    build();
    std::atomic<bool> stop{false};
    std::atomic<long> lookups{0};
    std::thread reader([&] {
        while (!stop) {
            // Keeps looking a pane up and querying it while the main thread makes, raises, closes
            // and deletes panes.
            MWndHandler* h = MWndHandler::FindByName(u"alice@example.org");
            if (h)
                h->IsCurrent();
            ++lookups;
        }
    });
    for (int i = 0; i < 200; ++i) {
        TestWnd* t = new TestWnd(u"temp", u"T_PANE", group, "t");
        t->Create(frame, 0, 0);
        t->BringToFront();
        t->Close();
        delete t;
    }
    stop = true;
    reader.join();
    EXPECT_GT(lookups.load(), 0);
    // Every temporary pane left the group, leaving the frame and both panes.
    EXPECT_EQ(group->Members().size(), 3u);
    EXPECT_EQ(MWndHandler::GetCurrent(), nullptr); // the deleted object is not left current
}

} // namespace
