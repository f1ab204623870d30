// Shared by the window layer's own sources; not for the rest of the program.
#pragma once

#include <QFont>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <atomic>
#include <map>

#include "platform/window/window.h"

struct DialogState;

// Other threads look records up (wnd_rec, under the table lock) and read
// them: the fields fixed at creation are filled in before the record joins
// the table, and those that change later and are read from any thread are
// atomic. The rest is touched on the user-interface thread only. Records
// are never freed, so a record looked up stays readable after its window is
// destroyed.
struct WindowRec {
    WindowHandle handle = nullptr;
    QPointer<QWidget> widget;
    std::u16string className; // as registered
    std::atomic<WindowProc> proc{nullptr};
    WindowHandle parent = nullptr; // parent of a child, owner of a top-level window
    uintptr_t id = 0;
    uint32_t style = 0;
    uint32_t exStyle = 0;
    ModuleHandle module = nullptr;
    std::atomic<intptr_t> userData{0};
    FontHandle font = nullptr;
    std::atomic<bool> destroyed{false};
    std::atomic<bool> caretShown{false};
    DialogState* dialog = nullptr;
    void* control = nullptr; // per-control state (tree items, command bar)
    std::function<void()> dropControl;
};

// Lookups; null when the handle names no live window.
WindowRec* wnd_rec(WindowHandle h);
WindowRec* wnd_rec_of(const QWidget* w);
WindowHandle wnd_handle_of(const QWidget* w);
QWidget* wnd_widget(WindowHandle h);

// Runs the window's procedure for an event that Qt delivered. Answers true
// when the procedure let the message reach the default handling, i.e. Qt
// should go on with the event as usual.
bool wnd_dispatch_input(WindowRec* rec, uint32_t message, uintptr_t wParam, intptr_t lParam,
                        Qt::KeyboardModifiers mods);
// Marks the input message being dispatched as passed on to Qt.
void wnd_pass_input_to_qt();

// Sends WM_COMMAND from a control to its parent.
void wnd_notify_command(WindowRec* control, uint16_t code);
// Sends WM_NOTIFY from a control to its parent with `hdr` filled in.
intptr_t wnd_notify(WindowRec* control, NotifyHeader* hdr, uint32_t code);

// Registers widgets that make up a control so their events reach it.
void wnd_watch_widget(QWidget* w, WindowRec* rec);

QString qstr(const char16_t* s);
QString qstr(const std::u16string& s);
std::u16string wstr(const QString& s);
size_t wnd_copy_text(const QString& text, uintptr_t maxChars, intptr_t buffer);

QFont font_to_qfont(FontHandle f);
QFont logfont_to_qfont(const LogFont& lf);
class QImage;
const QImage* bitmap_image(BitmapHandle b);
class QIcon;
QIcon* icon_qicon(IconHandle i);
QImage resource_image(ModuleHandle m, const char* kind, int id);
const std::vector<QImage>* imagelist_images(ImageListHandle il);
QSize imagelist_size(ImageListHandle il);

void controls_register_builtin();
void treeview_register();
void commandbar_register();
intptr_t dialog_default_proc(WindowRec* rec, uint32_t message, uintptr_t wParam, intptr_t lParam);

// Resource data of a module, read from the module's resources.json.
struct DialogItemTemplate {
    std::u16string className;
    std::u16string text;
    int id = -1;
    uint32_t style = 0;
    uint32_t exStyle = 0;
    int x = 0, y = 0, cx = 0, cy = 0;
    bool hidden = false;
};
struct DialogTemplate {
    std::u16string caption;
    std::u16string fontFace;
    int fontSize = 8;
    uint32_t style = 0;
    int cx = 0, cy = 0;
    bool okButton = true; // the frame's own OK button (IDOK)
    std::vector<DialogItemTemplate> items;
};
struct MenuItemTemplate {
    std::u16string text;
    int id = 0;
    bool separator = false;
    bool checked = false;
    bool grayed = false;
    std::vector<MenuItemTemplate> popup; // not empty: a popup
    bool isPopup = false;
};
const DialogTemplate* resource_dialog(ModuleHandle m, int id);
const std::vector<MenuItemTemplate>* resource_menu(ModuleHandle m, int id);
uint32_t style_from_name(const QString& name, bool* ok);
