// The window layer: windows, classes, messages, controls, dialogs, command
// bar, message boxes, timers, fonts and bitmaps, over Qt Widgets.
//
// Threads: the thread that calls wnd_init is the user-interface thread and
// owns every window. wnd_send from any other thread blocks until the
// user-interface thread has handled the message, also while that thread
// sits in a modal dialog or a message box. Calls that change what is shown
// (menus, command-bar buttons, dialogs, message boxes) are carried over to
// the user-interface thread the same way when made elsewhere.
//
// Messages: Qt's events reach window procedures as WM_SIZE, WM_ACTIVATE,
// WM_SETFOCUS, WM_KEYDOWN/WM_KEYUP and WM_CLOSE. Controls report to their
// parent (WM_COMMAND, WM_NOTIFY) only what the user did, never the
// program's own changes; a selection the program makes in a tree is the one
// exception, reported like the user's.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/window/wintypes.h"

// ---- set-up and the message loop --------------------------------------------
// Creates the application object once (later calls do nothing) and makes the
// calling thread the user-interface thread.
void wnd_init(int argc = 0, char** argv = nullptr);
bool wnd_is_ui_thread();
// Runs until wnd_post_quit; returns its exit code. Once it has returned,
// calls from other threads (wnd_send, wnd_call_on_ui) return 0 at once rather
// than wait for a loop that will not come back; wnd_init serves them again.
int wnd_run_message_loop();
void wnd_post_quit(int exitCode);
// Handles everything that is waiting (posted messages, cross-thread sends,
// timers) and returns. For tests and long operations on the UI thread.
void wnd_process_pending();
// Runs `fn` on the user-interface thread and waits for its result.
intptr_t wnd_call_on_ui(const std::function<intptr_t()>& fn);
// Runs `fn` on the user-interface thread from its message loop, later, and
// returns at once (from any thread). For what must not hold its caller: a
// question to the user asked on behalf of the reader thread.
void wnd_call_later(std::function<void()> fn);
// On the user-interface thread: carries out the sends and calls that other
// threads are waiting on, and nothing else (no input, no timers, no posted
// messages). For a UI thread that must itself wait for a worker which may
// be sending to it. Elsewhere it does nothing.
void wnd_serve_calls();

// ---- classes and windows ------------------------------------------------------
// Fails (false) when a class of that name exists already.
bool wnd_register_class(const WindowClass& cls);
bool wnd_unregister_class(const char16_t* className);
// A control class whose windows are Qt widgets made by `make`; used for the
// built-in controls ("EDIT", "BUTTON", "STATIC", "COMBOBOX", "LISTBOX",
// "SysTreeView32") and for controls added by other parts of the program
// (the HTML viewer's "DISPLAYCLASS").
struct WindowRec;
using ControlFactory = std::function<class QWidget*(WindowRec* rec, class QWidget* parent)>;
bool wnd_register_control_class(const char16_t* className, ControlFactory make, WindowProc proc);

// `parent` is the parent of a WS_CHILD window and the owner of any other.
// `id` is the control identifier of a child window. WM_CREATE and the first
// WM_SIZE have been handled when it returns. Returns null when the class is
// unknown.
WindowHandle wnd_create(uint32_t exStyle, const char16_t* className, const char16_t* text,
                        uint32_t style, int x, int y, int width, int height, WindowHandle parent,
                        uintptr_t id, ModuleHandle module, intptr_t createParam = 0);
bool wnd_destroy(WindowHandle h);
bool wnd_is_window(WindowHandle h);

// A send to a window that is gone returns 0 at once.
intptr_t wnd_send(WindowHandle h, uint32_t message, uintptr_t wParam = 0, intptr_t lParam = 0);
// Test hook: sees every wnd_send on the sending thread before it is carried
// out; `crossesThreads` is true when the sender waits for the user-interface
// thread. A wnd_call_on_ui from another thread is seen as well, with a null
// window and message 0. Pass nullptr to remove.
using SendHook = std::function<void(WindowHandle h, uint32_t message, bool crossesThreads)>;
void wnd_set_send_hook(SendHook hook);
bool wnd_post(WindowHandle h, uint32_t message, uintptr_t wParam = 0, intptr_t lParam = 0);
intptr_t wnd_default_proc(WindowHandle h, uint32_t message, uintptr_t wParam, intptr_t lParam);
// Subclassing: puts `proc` in place of the window's procedure and returns the
// one it replaced, to be called with wnd_call_proc. The new procedure sees
// key messages first; a key it does not pass on to wnd_default_proc never
// reaches the widget.
WindowProc wnd_set_proc(WindowHandle h, WindowProc proc);
WindowProc wnd_get_proc(WindowHandle h);
intptr_t wnd_call_proc(WindowProc proc, WindowHandle h, uint32_t message, uintptr_t wParam,
                       intptr_t lParam);

intptr_t wnd_get_user_data(WindowHandle h);
void wnd_set_user_data(WindowHandle h, intptr_t value);

// Top-level window of this process by class name and title (either may be null).
WindowHandle wnd_find(const char16_t* className, const char16_t* title);
WindowHandle wnd_parent(WindowHandle h);
WindowHandle wnd_child_by_id(WindowHandle parent, uintptr_t id);
uintptr_t wnd_id(WindowHandle h);
std::u16string wnd_class_name(WindowHandle h);
uint32_t wnd_style(WindowHandle h);

// ---- appearance and geometry ------------------------------------------------------
bool wnd_show(WindowHandle h, bool visible);
bool wnd_is_visible(WindowHandle h); // shown itself and all its parents
bool wnd_move(WindowHandle h, int x, int y, int width, int height, bool repaint = true);
bool wnd_get_window_rect(WindowHandle h, Rect* r); // screen coordinates
// The rectangle wnd_move takes (for a top-level window: without the frame
// the desktop draws round it), so that a place read can be given back.
bool wnd_get_placement(WindowHandle h, Rect* r);
bool wnd_get_client_rect(WindowHandle h, Rect* r); // left and top are 0
bool wnd_update(WindowHandle h);
bool wnd_invalidate(WindowHandle h, bool erase);
bool wnd_enable(WindowHandle h, bool enabled);
bool wnd_is_enabled(WindowHandle h);
std::u16string wnd_get_text(WindowHandle h);
bool wnd_set_text(WindowHandle h, const char16_t* text);
void wnd_set_icon(WindowHandle h, IconHandle icon);

// Bringing forward. A handle with its lowest bit set (wnd_with_owned) also
// brings the windows that it owns.
bool wnd_set_foreground(WindowHandle h);
inline WindowHandle wnd_with_owned(WindowHandle h) {
    return reinterpret_cast<WindowHandle>(reinterpret_cast<uintptr_t>(h) | 1);
}
WindowHandle wnd_set_active(WindowHandle h);
WindowHandle wnd_get_active();
WindowHandle wnd_get_foreground();
// Keyboard focus; returns the window that had it.
WindowHandle wnd_set_focus(WindowHandle h);
WindowHandle wnd_get_focus();

// Caret: the edit controls draw their own; these keep the platform calls
// meaningful (shown or not) for windows that ask for one.
bool caret_create(WindowHandle h, int width, int height);
bool caret_show(WindowHandle h);
bool caret_hide(WindowHandle h);

// ---- keyboard -----------------------------------------------------------------------
// Whether Control is held: during a key message, the state that came with it.
bool key_control_down();

// ---- timers ---------------------------------------------------------------------------
// Identifier 0 (or no window) asks for a new identifier, distinct from every
// other live timer. Without `proc` the window receives WM_TIMER.
uintptr_t timer_set(WindowHandle h, uintptr_t id, uint32_t milliseconds, TimerProc proc = nullptr);
bool timer_kill(WindowHandle h, uintptr_t id);

// ---- modules and resources -------------------------------------------------------------
// Each library carries its own resources under its own name; its module
// handle addresses them. `name` is the library's name, e.g. "palavero". The
// resources are Qt resources under :/palavero/<name>/: resources.json
// (strings, menus, dialog templates in dialog units), bitmaps/<id>.png and
// icons/<id>.png.
ModuleHandle module_register(const char* name);
ModuleHandle module_find(const char* name);
const char* module_name(ModuleHandle m);
std::u16string resource_string(ModuleHandle m, int id); // "" when missing
bool resource_has_dialog(ModuleHandle m, int id);
bool resource_has_menu(ModuleHandle m, int id);

// ---- fonts, bitmaps, icons, metrics ---------------------------------------------------
FontHandle font_create(const LogFont& lf);
void font_delete(FontHandle f);
bool font_get_logfont(FontHandle f, LogFont* out);
// Family names available on this machine, and the faces of one family.
std::vector<std::u16string> font_families();
std::vector<std::u16string> font_faces(const std::u16string& family);
int screen_dpi_y(); // logical pixels per inch, vertically

BitmapHandle bitmap_load(ModuleHandle m, int id);
void bitmap_delete(BitmapHandle b);
bool bitmap_size(BitmapHandle b, int* width, int* height);
IconHandle icon_load(ModuleHandle m, int id, int width = 0, int height = 0);

int system_metric(int index);
Rect work_area();

// ---- image lists ------------------------------------------------------------------------
ImageListHandle imagelist_create(int width, int height, int initial);
// Cuts the bitmap into images of the list's width; pixels of `maskColor`
// (0xRRGGBB) become transparent. Returns the index of the first image added or -1.
int imagelist_add_masked(ImageListHandle il, BitmapHandle bmp, uint32_t maskColor);
int imagelist_count(ImageListHandle il);
void imagelist_destroy(ImageListHandle il);

// ---- dialogs ------------------------------------------------------------------------------
// Runs dialog template `templateId` of `module` modally, owned by `owner`,
// and returns the value given to dlg_end, or -1 when there is no such
// template. Called from another thread it runs on the UI thread while the
// caller waits. Every dialog gets the frame's own OK button (IDOK) unless
// its template says "ok_button": false. Return is the default button or
// IDOK; Escape and closing the frame are IDCANCEL. The dialog ends only
// through dlg_end, so a procedure that ignores IDCANCEL cannot be left by it.
intptr_t dlg_run(ModuleHandle module, int templateId, WindowHandle owner, DialogProc proc,
                 intptr_t param = 0);
bool dlg_end(WindowHandle dialog, intptr_t result);
WindowHandle dlg_item(WindowHandle dialog, int id);
bool dlg_set_item_text(WindowHandle dialog, int id, const char16_t* text);
std::u16string dlg_get_item_text(WindowHandle dialog, int id, int maxChars = 255);
bool dlg_check_button(WindowHandle dialog, int id, uintptr_t state);
uintptr_t dlg_is_button_checked(WindowHandle dialog, int id);
intptr_t dlg_send_item(WindowHandle dialog, int id, uint32_t message, uintptr_t wParam = 0,
                       intptr_t lParam = 0);
int dlg_template_of(WindowHandle dialog); // template id of a running dialog, else -1
// Called on the UI thread once a dialog has been initialised and before it is
// shown; tests drive dialogs through it. Pass nullptr to remove.
void dlg_set_shown_hook(
    std::function<void(WindowHandle dialog, ModuleHandle module, int templateId)> hook);

// ---- message boxes ---------------------------------------------------------------------------
struct MessageBoxInfo {
    WindowHandle owner = nullptr;
    std::u16string text;
    std::u16string caption;
    uint32_t flags = 0;
};
// Returns the button chosen (IDOK, IDYES, ...). Called from another thread it
// runs on the UI thread while the caller waits.
int msgbox_show(WindowHandle owner, const char16_t* text, const char16_t* caption, uint32_t flags);
// While set, message boxes are not shown: the hook sees each and answers it.
void msgbox_set_hook(std::function<int(const MessageBoxInfo&)> hook);

// ---- menus and the command bar -----------------------------------------------------------
struct CommandBarButton {
    int image = 0;
    int command = 0;
    bool enabled = true;
};
// The bar keeps itself as wide as its frame and above the frame's other
// children, so panes that cover the whole client area never hide it.
WindowHandle cmdbar_create(ModuleHandle module, WindowHandle parent, int id);
bool cmdbar_insert_menubar(WindowHandle bar, ModuleHandle module, int menuId);
bool cmdbar_add_bitmap(WindowHandle bar, ModuleHandle module, int bitmapId, int count, int width,
                       int height);
bool cmdbar_add_buttons(WindowHandle bar, const std::vector<CommandBarButton>& buttons);
// The first text belongs to the menu bar, the others to the buttons in order.
bool cmdbar_add_tooltips(WindowHandle bar, const std::vector<std::u16string>& tips);
bool cmdbar_add_close(WindowHandle bar);
bool cmdbar_show(WindowHandle bar, bool visible);
int cmdbar_height(WindowHandle bar);
MenuHandle cmdbar_menu(WindowHandle bar, int index);
std::vector<std::u16string> cmdbar_menu_titles(WindowHandle bar);
// Previous state (MF_GRAYED / MF_CHECKED bits), or MENU_ITEM_MISSING.
uint32_t menu_enable_item(MenuHandle menu, uint32_t item, uint32_t flags);
uint32_t menu_check_item(MenuHandle menu, uint32_t item, uint32_t flags);
uint32_t menu_item_state(MenuHandle menu, uint32_t item);
// Chooses a command as the user would (tests).
bool menu_trigger(MenuHandle menu, uint32_t commandId);

// ---- the desktop's tray ------------------------------------------------------------------------
// A click on a tray icon reaches its owner as this message.
inline constexpr uint32_t WM_TRAYCLICK = 0x8001;
struct TrayTag;
using TrayHandle = TrayTag*;
struct TrayMenuItem {
    uint32_t command = 0; // 0: a separator
    std::u16string text;
    bool checked = false;
    bool enabled = true;
};
// Whether the desktop shows tray icons now.
bool tray_available();
// Tests: a tray is taken as present though no desktop shows one; its icons
// keep their picture, tip and menu for the test to read.
void tray_pretend_available(bool on);
// An icon in the desktop's tray for `owner`: a click reaches the owner as
// WM_TRAYCLICK, a menu choice as WM_COMMAND. Null without a tray.
TrayHandle tray_create(WindowHandle owner);
void tray_destroy(TrayHandle tray);
// Image `index` of the list, with `badge` (when above 0) drawn over it as a
// count; above 9 it reads "9+".
bool tray_set_picture(TrayHandle tray, ImageListHandle images, int index, int badge);
bool tray_set_tip(TrayHandle tray, const std::u16string& tip);
bool tray_set_menu(TrayHandle tray, const std::vector<TrayMenuItem>& items);
// What the icon shows (tests).
std::u16string tray_tip(TrayHandle tray);
std::vector<TrayMenuItem> tray_menu(TrayHandle tray);
int tray_badge(TrayHandle tray);
// Acting as the user: a click on the icon, a choice in its menu.
bool ui_tray_click(TrayHandle tray);
bool ui_tray_choose(TrayHandle tray, uint32_t command);

// ---- text helpers ------------------------------------------------------------------------------
// Conversions to and from UTF-8 are in platform/core/wide_text.h.
size_t wide_copy(char16_t* dst, size_t dstChars, const std::u16string& src);

// ---- acting as the user (tests and scripted demos) -----------------------------------------
// Chooses entry `index` of a list box or combo box and notifies the parent
// as a user's choice does.
bool ui_choose(WindowHandle h, int index);
// Presses and releases a key in the window as the keyboard would.
bool ui_key(WindowHandle h, uint32_t key, bool control = false);
// The same with Control let go before the key (`controlAtRelease` false), as
// quick fingers do.
bool ui_key_chord(WindowHandle h, uint32_t key, bool control, bool controlAtRelease);
// Types text into an edit control as the keyboard would.
bool ui_type(WindowHandle h, const char16_t* text);
// Tree view: the user's expanding or collapsing, selecting, and double-tapping.
bool ui_tree_expand(WindowHandle tree, TreeItemHandle item, bool expand);
bool ui_tree_select(WindowHandle tree, TreeItemHandle item);
bool ui_tree_double_click(WindowHandle tree, TreeItemHandle item);

// Tree view helpers over the TVM_* messages (usable from any thread).
TreeItemHandle tree_insert(WindowHandle tree, TreeItemHandle parent, TreeItemHandle after,
                           const char16_t* text, int image, int selectedImage, intptr_t param);
TreeItemHandle tree_next(WindowHandle tree, TreeItemHandle item, uintptr_t relation);
std::u16string tree_text(WindowHandle tree, TreeItemHandle item);
intptr_t tree_param(WindowHandle tree, TreeItemHandle item);
bool tree_images(WindowHandle tree, TreeItemHandle item, int* image, int* selectedImage);
bool tree_is_expanded(WindowHandle tree, TreeItemHandle item);
// Where the item's row is drawn, in the tree's own coordinates; false when it
// is not in view (scrolled away or in a collapsed group).
bool tree_item_rect(WindowHandle tree, TreeItemHandle item, Rect* rect);
