// palavero_window_demo [--screenshot FILE] [--quit-after MS]
// Opens a frame with the command bar, a contact tree on the left and a
// conversation pane on the right. With --screenshot it photographs its own
// window from the screen once drawn, prints what it shows, and ends.
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <QTimer>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/core/wide_text.h"
#include "platform/window/window.h"
#include "ui/ProgramModule.h"

namespace {

WindowHandle g_frame, g_bar, g_tree, g_chat, g_edit;

// Handles the frame's menu commands, lays out the two panes on resize, and ends the message loop
// when the frame is destroyed.
intptr_t frame_proc(WindowHandle h, uint32_t m, uintptr_t w, intptr_t l) {
    switch (m) {
    case WM_COMMAND:
        // Command 40005 ends the loop and 40003 shows an information box; every command returns 0
        // here.
        if (LOWORD(w) == 40005)
            wnd_post_quit(0);
        if (LOWORD(w) == 40003)
            msgbox_show(h, u"Palavero window layer demo", u"Palavero", MB_OK | MB_ICONINFORMATION);
        return 0;
    case WM_SIZE: {
        // A WM_SIZE also arrives while the frame is being created, before the tree exists. That
        // one is ignored, and the later wnd_move in main lays out the panes.
        if (!g_tree)
            return 0;
        int width = LOWORD(uintptr_t(l)), height = HIWORD(uintptr_t(l));
        int top = system_metric(SM_CYMENU);
        // Below the command bar, the tree takes a third of the width and the conversation the
        // rest. At a width of 640, the tree gets 213 and the pane starts at 213 with 427.
        wnd_move(g_tree, 0, top, width / 3, height - top);
        wnd_move(g_chat, width / 3, top, width - width / 3, height - top);
        return 0;
    }
    case WM_DESTROY:
        wnd_post_quit(0);
        return 0;
    default:
        return wnd_default_proc(h, m, w, l);
    }
}

intptr_t pane_proc(WindowHandle h, uint32_t m, uintptr_t w, intptr_t l) {
    if (m == WM_SIZE && g_edit) {
        int width = LOWORD(uintptr_t(l)), height = HIWORD(uintptr_t(l));
        // Insets the edit by 4 on each side and leaves 36 pixels at the bottom, where main puts
        // the buttons 28 above the edge.
        wnd_move(g_edit, 4, 4, width - 8, height - 36);
    }
    if (m == WM_COMMAND && LOWORD(w) == 103)
        wnd_set_text(g_edit, u"");
    return wnd_default_proc(h, m, w, l);
}

void fill_tree(ModuleHandle program) {
    ImageListHandle il = imagelist_create(20, 25, 11);
    // If the bitmap cannot be loaded, the tree has no pictures. The bitmap is deleted right after
    // it is added.
    if (BitmapHandle b = bitmap_load(program, 108)) {
        imagelist_add_masked(il, b, 0x00FF00);
        bitmap_delete(b);
    }
    // Set before any item is inserted, so the image indexes below refer to this list.
    wnd_send(g_tree, TVM_SETIMAGELIST, TVSIL_NORMAL, reinterpret_cast<intptr_t>(il));
    TreeItemHandle chats = tree_insert(g_tree, TVI_ROOT, TVI_LAST, u"Active Chats", 11, 11, 0);
    TreeItemHandle contacts = tree_insert(g_tree, TVI_ROOT, TVI_LAST, u"Contacts", 11, 11, 0);
    tree_insert(g_tree, TVI_ROOT, TVI_LAST, u"Services", 11, 11, 0);
    // TVI_SORT orders each parent's children by their text, while top-level entries keep the order
    // given with TVI_LAST.
    tree_insert(g_tree, chats, TVI_SORT, u"bob@example.org", 2, 2, 0);
    const struct {
        const char16_t* name;
        int image;
    } people[] = {
        {u"alice (Away)", 2}, {u"carol", 7}, {u"dave - at work", 3}, {u"erin", 0}, {u"frank", 9}};
    for (const auto& p : people)
        tree_insert(g_tree, contacts, TVI_SORT, p.name, p.image, p.image, 0);
    // Both groups are expanded; Services stays collapsed.
    wnd_send(g_tree, TVM_EXPAND, TVE_EXPAND, reinterpret_cast<intptr_t>(chats));
    wnd_send(g_tree, TVM_EXPAND, TVE_EXPAND, reinterpret_cast<intptr_t>(contacts));
}

} // namespace

int main(int argc, char** argv) {
    const char* shot = nullptr;
    int quitAfter = 0;
    for (int i = 1; i < argc; ++i) {
        // An option whose value is missing is ignored. A --quit-after of 0, a negative number or
        // non-numeric text sets no timer.
        if (!std::strcmp(argv[i], "--screenshot") && i + 1 < argc)
            shot = argv[++i];
        else if (!std::strcmp(argv[i], "--quit-after") && i + 1 < argc)
            quitAfter = std::atoi(argv[++i]);
    }
    // Must come before any other window call.
    wnd_init(argc, argv);
    ModuleHandle program = ProgramModule();

    WindowClass frameClass;
    frameClass.proc = frame_proc;
    frameClass.className = u"PALAVERO_DEMO";
    frameClass.icon = icon_load(program, 101, 16, 16);
    WindowClass paneClass;
    paneClass.proc = pane_proc;
    paneClass.className = u"DEMO_PANE";
    // Both classes are registered before any window of theirs is created.
    wnd_register_class(frameClass);
    wnd_register_class(paneClass);

    // The frame's title is string resource 1 of the program module.
    g_frame = wnd_create(0, u"PALAVERO_DEMO", resource_string(program, 1).c_str(), WS_SYSMENU, 40,
                         40, 640, 400, nullptr, 0, program);
    g_bar = cmdbar_create(program, g_frame, 110);
    cmdbar_insert_menubar(g_bar, program, 236);
    cmdbar_add_tooltips(g_bar, {u"", u"Connection Status", u"Encryption Status"});
    cmdbar_add_bitmap(g_bar, program, 216, 2, 16, 16);
    cmdbar_add_buttons(g_bar, {{0, 40065, true}, {1, 40066, false}});
    cmdbar_add_close(g_bar);
    // The check mark goes on an item of the command bar's first menu.
    menu_check_item(cmdbar_menu(g_bar, 0), 40162, MF_CHECKED);

    g_tree = wnd_create(WS_EX_CLIENTEDGE, u"SysTreeView32", u"",
                        WS_CHILD | WS_VISIBLE | TVS_HASLINES | TVS_LINESATROOT | TVS_HASBUTTONS, 0,
                        0, 10, 10, g_frame, 200, program);
    g_chat = wnd_create(0, u"DEMO_PANE", u"bob@example.org", WS_CHILD | WS_VISIBLE, 0, 0, 10, 10,
                        g_frame, 0, program);
    g_edit = wnd_create(WS_EX_CLIENTEDGE, u"EDIT", u"Hello Bob!\nSee you at eight.",
                        WS_CHILD | WS_VISIBLE | WS_BORDER | ES_MULTILINE | ES_WANTRETURN, 0, 0, 10,
                        10, g_chat, 102, program);
    const char16_t* buttons[] = {u"Send", u"Clear", u"Close"};
    const int buttonIds[] = {104, 103, 105};
    // Buttons are spaced 84 apart, their width of 80 plus a gap of 4. Their ids let
    // wnd_child_by_id find them again after layout.
    for (int i = 0; i < 3; ++i)
        wnd_create(0, u"BUTTON", buttons[i], WS_CHILD | WS_VISIBLE | WS_BORDER, 4 + 84 * i, 0, 80,
                   24, g_chat, uintptr_t(buttonIds[i]), program);
    fill_tree(program);
    // Moving the frame to the same place now that the children exist brings a WM_SIZE that lays
    // them out.
    wnd_move(g_frame, 40, 40, 640, 400);
    wnd_show(g_frame, true);
    // Place the buttons along the bottom of the conversation pane.
    Rect r;
    // Read after the frame has placed the pane, so bottom is the pane's real height.
    wnd_get_client_rect(g_chat, &r);
    for (int i = 0; i < 3; ++i)
        if (WindowHandle b = wnd_child_by_id(g_chat, uintptr_t(buttonIds[i])))
            wnd_move(b, 4 + 84 * i, r.bottom - 28, 80, 24);

    std::string titles;
    for (const std::u16string& t : cmdbar_menu_titles(g_bar))
        titles += (titles.empty() ? "" : "|") + utf8_from_wide(t);
    std::printf("menu: %s\n", titles.c_str());
    std::printf("menubar-height: %d\n", cmdbar_height(g_bar));
    std::fflush(stdout);

    if (shot) {
        // Waits 800 ms for the window to be drawn, then grabs the whole primary screen.
        QTimer::singleShot(800, [shot] {
            Rect wr;
            wnd_get_window_rect(g_frame, &wr);
            Rect cr;
            wnd_get_client_rect(g_frame, &cr);
            QScreen* screen = QGuiApplication::primaryScreen();
            // The client area on the screen: the frame's top-left plus its decoration.
            QPixmap all = screen->grabWindow(0);
            // The border is half the difference between window and client widths, and the top is
            // the window's bottom minus the client height minus that border. A window spanning
            // 40–688 with a client 640 wide gives a border of 4 and a left of 44. A window bottom
            // of 448 with a client 380 high gives a top of 64.
            int left = wr.left + ((wr.right - wr.left) - cr.right) / 2;
            int top = wr.bottom - cr.bottom - ((wr.right - wr.left) - cr.right) / 2;
            QPixmap client = all.copy(left, top, cr.right, cr.bottom);
            bool ok = client.save(QString::fromLocal8Bit(shot), "PNG");
            std::printf("screenshot: %s %dx%d at %d,%d\n", ok ? "saved" : "failed", cr.right,
                        cr.bottom, left, top);
            std::fflush(stdout);
            // A failed save ends with exit code 1.
            wnd_post_quit(ok ? 0 : 1);
        });
    } else if (quitAfter > 0) {
        QTimer::singleShot(quitAfter, [] { wnd_post_quit(0); });
    }
    // The loop's return value becomes the process's exit code.
    return wnd_run_message_loop();
}
