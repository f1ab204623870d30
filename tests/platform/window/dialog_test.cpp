// Dialogs from templates, message boxes and the command bar, including
// requests from other threads while the UI thread sits in a modal dialog.
#include <QTimer>
#include <atomic>
#include <thread>

#include "platform/window/ui_test_env.h"

namespace {

// Records what account_proc saw in one dialog run: the texts and check state read at IDOK, each
// non-EN_CHANGE command id in order, and WM_INITDIALOG's lParam.
struct AccountDialogRun {
    std::u16string user, password;
    bool remember = false;
    std::vector<int> commands;
    intptr_t initParam = 0;
};
// account_proc writes through this pointer, so each test points it at its own run before calling
// dlg_run.
AccountDialogRun* g_run = nullptr;

// WM_INITDIALOG keeps the init parameter, presets edit 1001 and returns 1. For commands, only IDOK
// reads the fields and ends the dialog with IDOK; any other command is recorded and the dialog
// stays open.
intptr_t account_proc(WindowHandle dlg, uint32_t m, uintptr_t w, intptr_t l) {
    switch (m) {
    case WM_INITDIALOG:
        g_run->initParam = l;
        dlg_set_item_text(dlg, 1001, u"preset");
        return 1;
    case WM_COMMAND:
        // Typing sends EN_CHANGE; skipping it keeps run.commands to button and key commands.
        if (HIWORD(w) == EN_CHANGE)
            return 0;
        g_run->commands.push_back(LOWORD(w));
        if (LOWORD(w) == IDOK) {
            g_run->user = dlg_get_item_text(dlg, 1001);
            g_run->password = dlg_get_item_text(dlg, 1002);
            g_run->remember = dlg_is_button_checked(dlg, 1003) == BST_CHECKED;
            dlg_end(dlg, IDOK);
            return 1;
        }
        return 0; // no cancel path: the dialog stays open
    default:
        return 0;
    }
}

intptr_t frame_proc(WindowHandle h, uint32_t m, uintptr_t w, intptr_t l) {
    return wnd_default_proc(h, m, w, l);
}

class DialogTest : public ::testing::Test {
  protected:
    void SetUp() override {
        WindowClass cls;
        cls.proc = frame_proc;
        cls.className = u"DLGOWNER";
        wnd_register_class(cls);
        owner =
            wnd_create(0, u"DLGOWNER", u"owner", WS_VISIBLE, 0, 0, 320, 240, nullptr, 0, nullptr);
        // module_register gives the module whose dialog templates dlg_run builds from.
        plugin = module_register("windowtest");
    }
    void TearDown() override {
        // Both hooks capture a finished test's locals by reference, so they are cleared before the
        // next test can call them.
        dlg_set_shown_hook(nullptr);
        msgbox_set_hook(nullptr);
        wnd_destroy(owner);
    }
    WindowHandle owner = nullptr;
    ModuleHandle plugin = nullptr;
};

TEST_F(DialogTest, TemplateDialogDrivenThroughItsProcedure) {
    // If the modal loop never returns, the watchdog ends the process instead of letting the run
    // hang.
    Watchdog dog(std::chrono::seconds(30), "template dialog");
    AccountDialogRun run;
    g_run = &run;
    WindowHandle seen = nullptr;
    // The hook runs once the dialog exists and WM_INITDIALOG has been handled, which is why it
    // already sees "preset".
    dlg_set_shown_hook([&](WindowHandle dlg, ModuleHandle m, int id) {
        seen = dlg;
        EXPECT_EQ(m, plugin);
        EXPECT_EQ(id, 500);
        EXPECT_EQ(dlg_template_of(dlg), 500);
        EXPECT_EQ(wnd_get_text(dlg), u"Account");
        EXPECT_EQ(dlg_get_item_text(dlg, 1001), u"preset"); // set by WM_INITDIALOG
        EXPECT_TRUE(wnd_is_window(dlg_item(dlg, 1004)));
        // Act once the dialog's own loop runs, as a user would.
        QTimer::singleShot(0, [dlg] {
            WindowHandle user = dlg_item(dlg, 1001);
            // The preset from WM_INITDIALOG is cleared first so that the typed name stands alone.
            wnd_set_text(user, u"");
            ui_type(user, u"alice");
            dlg_set_item_text(dlg, 1002, u"pw");
            // The click checks box 1003, and the dialog records it as command 1003.
            wnd_send(dlg_item(dlg, 1003), BM_CLICK);
            ui_key(dlg_item(dlg, 1001), KEY_ESCAPE); // asks to cancel; the procedure refuses
            wnd_send(dlg_item(dlg, IDOK), BM_CLICK); // the frame's own OK button
        });
    });
    // 77 reaches WM_INITDIALOG as lParam, and dlg_run returns the value given to dlg_end.
    intptr_t r = dlg_run(plugin, 500, owner, account_proc, 77);
    EXPECT_EQ(r, IDOK);
    EXPECT_EQ(run.initParam, 77);
    EXPECT_EQ(run.user, u"alice");
    EXPECT_EQ(run.password, u"pw");
    EXPECT_TRUE(run.remember);
    // Escape is reported as IDCANCEL, but account_proc returns 0 for it, so the dialog stays open
    // until OK.
    EXPECT_EQ(run.commands, (std::vector<int>{1003, IDCANCEL, IDOK}));
    EXPECT_FALSE(wnd_is_window(seen)); // the dialog is gone afterwards
}

TEST_F(DialogTest, MissingTemplateFails) {
    EXPECT_EQ(dlg_run(plugin, 12345, owner, account_proc), -1);
    // The program's templates are not the plug-in's.
    EXPECT_EQ(dlg_run(module_register("palavero"), 500, owner, account_proc), -1);
}

TEST_F(DialogTest, ProgramTemplatesBuild) {
    // Every control of the program's templates is created with its id.
    struct Case {
        int id;
        std::vector<int> controls;
    };
    const Case cases[] = {
        {106, {1006, 1007, 1008}}, {249, {1048, 1049, 1050, 1051, 1052, 1053, 1054}}, {238, {}}};
    for (const Case& c : cases) {
        std::vector<int> missing;
        // The hook ends each dialog with 5 at once, and the procedure does nothing, so dlg_run
        // returns 5.
        dlg_set_shown_hook([&](WindowHandle dlg, ModuleHandle, int) {
            for (int id : c.controls)
                if (!wnd_is_window(dlg_item(dlg, id)))
                    missing.push_back(id);
            dlg_end(dlg, 5);
        });
        EXPECT_EQ(
            dlg_run(module_register("palavero"), c.id, owner,
                    [](WindowHandle, uint32_t, uintptr_t, intptr_t) -> intptr_t { return 0; }),
            5);
        EXPECT_TRUE(missing.empty()) << "dialog " << c.id;
    }
}

TEST_F(DialogTest, MessageBoxHookSeesWhatWouldBeShown) {
    std::vector<MessageBoxInfo> shown;
    // The hook stands in for the box: its return value IDNO is what msgbox_show returns.
    msgbox_set_hook([&](const MessageBoxInfo& i) {
        shown.push_back(i);
        return IDNO;
    });
    EXPECT_EQ(msgbox_show(owner, u"Clear Phrase?", u"QuickPhrase(tm)", MB_YESNO | MB_ICONQUESTION),
              IDNO);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].owner, owner);
    EXPECT_EQ(shown[0].text, u"Clear Phrase?");
    EXPECT_EQ(shown[0].caption, u"QuickPhrase(tm)");
    EXPECT_EQ(shown[0].flags & MB_TYPEMASK, uint32_t(MB_YESNO));
    EXPECT_EQ(shown[0].flags & MB_ICONMASK, uint32_t(MB_ICONQUESTION));
}

TEST_F(DialogTest, WorkerRequestsAreServedWhileModalDialogIsOpen) {
    Watchdog dog(std::chrono::seconds(30), "worker requests during a modal dialog");
    std::atomic<bool> hookOnUi{false};
    msgbox_set_hook([&](const MessageBoxInfo& i) {
        // The worker calls msgbox_show, but the hook must run on the UI thread, inside the modal
        // loop.
        hookOnUi = wnd_is_ui_thread();
        return i.text == u"continue?" ? IDYES : IDOK;
    });
    std::atomic<int> boxAnswer{0};
    std::atomic<intptr_t> sendAnswer{0};
    std::atomic<intptr_t> nestedDialog{0};
    AccountDialogRun run;
    g_run = &run;
    dlg_set_shown_hook([&](WindowHandle dlg, ModuleHandle, int) {
        // The hook runs for both dialogs. Only the first finds nestedDialog and boxAnswer still 0,
        // because the worker changes both before opening the second.
        if (nestedDialog.load() == 0 && boxAnswer == 0) {
            // The first dialog: while it is open a worker sends, asks with a
            // message box and opens a second dialog of its own.
            std::thread([&, dlg] {
                // The worker's send is served by the UI thread while it sits in the first dialog's
                // loop; the owner's text "owner" gives 5.
                sendAnswer = wnd_send(owner, WM_GETTEXTLENGTH);
                boxAnswer = msgbox_show(owner, u"continue?", u"Palavero", MB_YESNO);
                // Set to -2 before the nested dlg_run, so the hook takes the else branch for the
                // second dialog.
                nestedDialog = -2;
                nestedDialog = dlg_run(plugin, 500, owner, account_proc);
                // The first dialog is closed only after the nested one returns, so the outer
                // dlg_run returns after the send, the box and the nested dialog.
                wnd_send(dlg_item(dlg, IDOK), BM_CLICK);
            }).detach();
        } else {
            // The nested dialog clicks its own OK once its loop runs, and account_proc ends it
            // with IDOK.
            QTimer::singleShot(0, [dlg] { wnd_send(dlg_item(dlg, IDOK), BM_CLICK); });
        }
    });
    EXPECT_EQ(dlg_run(plugin, 500, owner, account_proc), IDOK);
    EXPECT_EQ(sendAnswer.load(), 5); // "owner"
    EXPECT_EQ(boxAnswer.load(), IDYES);
    EXPECT_TRUE(hookOnUi.load());
    EXPECT_EQ(nestedDialog.load(), IDOK);
}

// ---- command bar ----

std::vector<int> g_frameCommands;
// Records each command id that reaches the frame, such as those from menu_trigger.
intptr_t bar_frame_proc(WindowHandle h, uint32_t m, uintptr_t w, intptr_t l) {
    if (m == WM_COMMAND)
        g_frameCommands.push_back(LOWORD(w));
    return wnd_default_proc(h, m, w, l);
}

TEST(CommandBarTest, MenuStatesButtonsAndCommands) {
    Watchdog dog(std::chrono::seconds(30), "command bar");
    WindowClass cls;
    cls.proc = bar_frame_proc;
    cls.className = u"BARFRAME";
    wnd_register_class(cls);
    ModuleHandle program = module_register("palavero");
    WindowHandle frame =
        wnd_create(0, u"BARFRAME", u"Palavero", WS_VISIBLE | WS_SYSMENU, CW_USEDEFAULT,
                   CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, nullptr, 0, program);
    WindowHandle bar = cmdbar_create(program, frame, 110);
    ASSERT_NE(bar, nullptr);
    EXPECT_TRUE(cmdbar_insert_menubar(bar, program, 236));
    // An unknown menu id makes the insertion fail.
    EXPECT_FALSE(cmdbar_insert_menubar(bar, program, 9999));
    EXPECT_TRUE(cmdbar_add_tooltips(bar, {u"", u"Connection Status", u"Encryption Status"}));
    EXPECT_TRUE(cmdbar_add_bitmap(bar, program, 216, 2, 16, 16));
    EXPECT_TRUE(cmdbar_add_buttons(bar, {{0, 40065, true}, {1, 40066, true}}));
    EXPECT_TRUE(cmdbar_add_close(bar));
    EXPECT_EQ(cmdbar_height(bar), system_metric(SM_CYMENU));
    EXPECT_EQ(cmdbar_menu_titles(bar), (std::vector<std::u16string>{u"Login", u"Menu", u"View"}));

    MenuHandle menu = cmdbar_menu(bar, 0);
    ASSERT_NE(menu, nullptr);
    // A state of 0 means neither checked nor grayed.
    EXPECT_EQ(menu_item_state(menu, 40160), 0u);
    // menu_check_item returns the previous check state: first MF_UNCHECKED, then, after checking,
    // MF_CHECKED.
    EXPECT_EQ(menu_check_item(menu, 40160, MF_BYCOMMAND | MF_CHECKED), uint32_t(MF_UNCHECKED));
    EXPECT_EQ(menu_item_state(menu, 40160), uint32_t(MF_CHECKED));
    EXPECT_EQ(menu_check_item(menu, 40160, MF_UNCHECKED), uint32_t(MF_CHECKED));
    // Items in nested popups are found by their command too.
    EXPECT_EQ(menu_enable_item(menu, 40041, MF_GRAYED), uint32_t(MF_ENABLED));
    EXPECT_EQ(menu_item_state(menu, 40041), uint32_t(MF_GRAYED));
    EXPECT_FALSE(menu_trigger(menu, 40041)); // a grayed item cannot be chosen
    // An id found in no popup returns MENU_ITEM_MISSING.
    EXPECT_EQ(menu_enable_item(menu, 12345, MF_GRAYED), MENU_ITEM_MISSING);

    // A worker thread changes states while the UI thread runs its loop.
    std::atomic<bool> done{false};
    std::thread worker([&] {
        menu_enable_item(menu, 40008, MF_GRAYED);
        wnd_send(bar, TB_ENABLEBUTTON, 40066, 0);
        done = true;
    });
    // The UI thread pumps until the worker is done, and only then joins it, so that whatever the
    // worker's calls wait for on the UI thread gets served.
    ASSERT_TRUE(pump_until([&] { return done.load(); }));
    worker.join();
    EXPECT_EQ(menu_item_state(menu, 40008), uint32_t(MF_GRAYED));
    EXPECT_EQ(wnd_send(bar, TB_ISBUTTONENABLED, 40066), 0);
    EXPECT_EQ(wnd_send(bar, TB_ISBUTTONENABLED, 40065), 1);
    // An unknown button id makes TB_ENABLEBUTTON return 0.
    EXPECT_EQ(wnd_send(bar, TB_ENABLEBUTTON, 4242, 1), 0);

    g_frameCommands.clear();
    EXPECT_TRUE(menu_trigger(menu, 40034));
    // The triggered command reaches the frame with no pumping between the trigger and this check.
    EXPECT_EQ(g_frameCommands, std::vector<int>{40034});
    wnd_destroy(frame);
    // Destroying the frame also destroys the command bar made on it.
    EXPECT_FALSE(wnd_is_window(bar));
}

} // namespace
