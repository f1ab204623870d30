// The command bar: one strip across the top of a frame holding the menu bar
// built from a menu resource, image buttons with tooltips, and a close
// button. Menu commands and buttons reach the frame as WM_COMMAND.
#include <QApplication>
#include <QChildEvent>
#include <QHBoxLayout>
#include <QMenu>
#include <QMenuBar>
#include <QToolButton>
#include <map>

#include "platform/window/window_internal.h"

// Lookup tables for one built menu: leaf actions keyed by command id, and the actions placed
// directly on the menu bar, in order, for MF_BYPOSITION. QPointer entries become null if Qt
// deletes the action.
struct MenuTag {
    QPointer<QMenuBar> bar;
    std::map<uint32_t, QPointer<QAction>> byCommand;
    std::vector<QPointer<QAction>> topLevel;
};

namespace {

const char16_t* const kBarClass = u"PalaveroCommandBar";

// Per-bar state, held in the window record's control slot and freed by dropControl. images holds
// the slices cut by cmdbar_add_bitmap, indexed by a button's image field; tips[0] belongs to the
// menu bar and tips[i + 1] to the i-th button, so tips and buttons can be added in either order.
struct BarState {
    QMenuBar* menuBar = nullptr;
    QHBoxLayout* layout = nullptr;
    std::vector<QImage> images;
    std::vector<std::pair<int, QToolButton*>> buttons; // command, button
    std::vector<std::u16string> tips;
    MenuTag* menu = nullptr;
};

// Yields null for a handle of any other class, so bar_proc and the cmdbar_ functions refuse
// foreign windows instead of casting their control.
BarState* bar_state(WindowHandle h) {
    WindowRec* rec = wnd_rec(h);
    return rec && rec->className == kBarClass ? static_cast<BarState*>(rec->control) : nullptr;
}

// Linear search; when commands repeat, the first button added wins.
QToolButton* button_for(BarState* s, int command) {
    for (auto& [cmd, b] : s->buttons)
        if (cmd == command)
            return b;
    return nullptr;
}

intptr_t bar_proc(WindowHandle h, uint32_t msg, uintptr_t wParam, intptr_t lParam) {
    BarState* s = bar_state(h);
    if (!s)
        return wnd_default_proc(h, msg, wParam, lParam);
    switch (msg) {
    // wParam carries the command id and the low word of lParam the on/off flag; 1 means a button
    // was found, 0 means no button has that command.
    case TB_ENABLEBUTTON:
    case TB_CHECKBUTTON: {
        QToolButton* b = button_for(s, int(wParam));
        if (!b)
            return 0;
        if (msg == TB_ENABLEBUTTON) {
            b->setEnabled(LOWORD(uintptr_t(lParam)) != 0);
        } else {
            // A button becomes checkable only when it is first checked through this message.
            b->setCheckable(true);
            b->setChecked(LOWORD(uintptr_t(lParam)) != 0);
        }
        return 1;
    }
    case TB_ISBUTTONENABLED: {
        QToolButton* b = button_for(s, int(wParam));
        return b && b->isEnabled();
    }
    case TB_ISBUTTONCHECKED: {
        QToolButton* b = button_for(s, int(wParam));
        return b && b->isChecked();
    }
    default:
        return wnd_default_proc(h, msg, wParam, lParam);
    }
}

// Keeps the bar as wide as its frame, and above the frame's other children:
// panes cover the whole client area, bar included, and one brought to the
// front must not hide the menu.
class WidthFollower : public QObject {
  public:
    // bar_ is a QPointer, so the filter does nothing once the bar widget is gone.
    explicit WidthFollower(QWidget* bar) : QObject(bar), bar_(bar) {}
    bool eventFilter(QObject* o, QEvent* e) override {
        if (!bar_)
            return false;
        if (e->type() == QEvent::Resize && o == bar_->parentWidget())
            bar_->setGeometry(0, 0, bar_->parentWidget()->width(), bar_->height());
        // Each new widget child is watched as well, so its ZOrderChange below reaches this filter
        // and the bar is raised back above it. The filter returns false, so every event still
        // reaches its target.
        if (e->type() == QEvent::ChildAdded && o == bar_->parentWidget()) {
            QObject* child = static_cast<QChildEvent*>(e)->child();
            if (child != bar_ && child->isWidgetType()) {
                child->installEventFilter(this);
                bar_->raise();
            }
        }
        if (e->type() == QEvent::ZOrderChange && o != bar_ && o->parent() == bar_->parentWidget())
            bar_->raise();
        return false;
    }

  private:
    QPointer<QWidget> bar_;
};

QWidget* make_bar(WindowRec* rec, QWidget* parent) {
    auto* w = new QWidget(parent);
    auto* s = new BarState;
    rec->control = s;
    // The menu tables are deleted before the state that points to them, and control is cleared so
    // that bar_state then finds nothing.
    rec->dropControl = [rec] {
        auto* st = static_cast<BarState*>(rec->control);
        delete st->menu;
        delete st;
        rec->control = nullptr;
    };
    s->layout = new QHBoxLayout(w);
    s->layout->setContentsMargins(0, 0, 0, 0);
    s->layout->setSpacing(2);
    // The stretch goes in first: the menu bar is inserted at index 0, buttons just before the
    // stretch, and the close button after it, which pushes the close button to the right edge.
    s->layout->addStretch(1);
    w->setAutoFillBackground(true);
    w->setFixedHeight(system_metric(SM_CYMENU));
    if (parent)
        parent->installEventFilter(new WidthFollower(w));
    return w;
}

void send_command(WindowHandle bar, int command) {
    WindowHandle frame = wnd_parent(bar);
    // The command travels in the low word with a zero high word, as from a menu or button click;
    // if there is no frame, it is dropped.
    if (frame)
        wnd_send(frame, WM_COMMAND, MAKEWPARAM(uint16_t(command), 0), 0);
}

void build_menu(MenuTag* tag, WindowHandle bar, QWidget* into,
                const std::vector<MenuItemTemplate>& items) {
    for (const MenuItemTemplate& it : items) {
        QAction* a = nullptr;
        // Separators appear only inside pulldown menus; one at menu-bar level is skipped.
        if (it.separator) {
            if (auto* m = qobject_cast<QMenu*>(into))
                m->addSeparator();
            continue;
        }
        QString text = qstr(it.text);
        if (it.isPopup) {
            QMenu* sub = nullptr;
            if (auto* mb = qobject_cast<QMenuBar*>(into))
                sub = mb->addMenu(text);
            else
                sub = static_cast<QMenu*>(into)->addMenu(text);
            // Recurses into the popup. The popup's own action never enters byCommand, so it can be
            // reached only by position, and only at top level.
            build_menu(tag, bar, sub, it.popup);
            a = sub->menuAction();
        } else {
            a = new QAction(text, into);
            into->addAction(a);
            int id = it.id;
            QObject::connect(a, &QAction::triggered, [bar, id] { send_command(bar, id); });
            // A later item with the same id replaces the earlier one in the table, although both
            // still send the command.
            tag->byCommand[uint32_t(id)] = a;
        }
        a->setEnabled(!it.grayed);
        if (it.checked) {
            a->setCheckable(true);
            a->setChecked(true);
        }
        if (qobject_cast<QMenuBar*>(into))
            tag->topLevel.push_back(a);
    }
}

QAction* find_item(MenuHandle menu, uint32_t item, uint32_t flags) {
    if (!menu)
        return nullptr;
    if (flags & MF_BYPOSITION)
        return item < menu->topLevel.size() ? menu->topLevel[item].data() : nullptr;
    auto it = menu->byCommand.find(item);
    return it == menu->byCommand.end() ? nullptr : it->second.data();
}

uint32_t state_of(QAction* a) {
    return (a->isEnabled() ? 0u : uint32_t(MF_GRAYED)) |
           (a->isChecked() ? uint32_t(MF_CHECKED) : 0u);
}

} // namespace

void commandbar_register() {
    static bool done = false;
    if (done)
        return;
    done = true;
    wnd_register_control_class(kBarClass, make_bar, bar_proc);
}

WindowHandle cmdbar_create(ModuleHandle module, WindowHandle parent, int id) {
    Rect r;
    if (!wnd_get_client_rect(parent, &r))
        return nullptr;
    return wnd_create(0, kBarClass, u"", WS_CHILD | WS_VISIBLE, 0, 0, r.right,
                      system_metric(SM_CYMENU), parent, uintptr_t(id), module);
}

bool cmdbar_insert_menubar(WindowHandle bar, ModuleHandle module, int menuId) {
    // Calls from other threads run again on the UI thread and return its result; the insert, add
    // and menu_ functions below do the same.
    if (!wnd_is_ui_thread())
        return wnd_call_on_ui(
            [=]() -> intptr_t { return cmdbar_insert_menubar(bar, module, menuId); });
    BarState* s = bar_state(bar);
    const std::vector<MenuItemTemplate>* items = resource_menu(module, menuId);
    // A bar holds at most one menu bar: a second call, an unknown resource or a non-bar handle
    // fails.
    if (!s || !items || s->menuBar)
        return false;
    s->menuBar = new QMenuBar(wnd_widget(bar));
    // Keeps the menu inside the strip instead of moving it to a platform-wide menu bar.
    s->menuBar->setNativeMenuBar(false);
    s->layout->insertWidget(0, s->menuBar);
    s->menu = new MenuTag;
    s->menu->bar = s->menuBar;
    build_menu(s->menu, bar, s->menuBar, *items);
    // Tooltips set before the menu bar existed are applied here.
    if (!s->tips.empty() && !s->tips[0].empty())
        s->menuBar->setToolTip(qstr(s->tips[0]));
    return true;
}

bool cmdbar_add_bitmap(WindowHandle bar, ModuleHandle module, int bitmapId, int count, int width,
                       int height) {
    if (!wnd_is_ui_thread())
        return wnd_call_on_ui([=]() -> intptr_t {
            return cmdbar_add_bitmap(bar, module, bitmapId, count, width, height);
        });
    BarState* s = bar_state(bar);
    QImage img = resource_image(module, "bitmaps", bitmapId);
    if (!s || img.isNull() || width <= 0)
        return false;
    // Cuts slices of width pixels from a horizontal strip, stopping at the image's right edge,
    // with height clamped to the image. E.g. width 16, count 5 and a 64-pixel strip: slices 0 to 3
    // fit, and the fifth would need 80, so 4 images are added. Slices are appended, so a later
    // call continues the numbering, and the result is true even when no slice fits.
    for (int i = 0; i < count && (i + 1) * width <= img.width(); ++i)
        s->images.push_back(img.copy(i * width, 0, width, std::min(height, img.height())));
    return true;
}

bool cmdbar_add_buttons(WindowHandle bar, const std::vector<CommandBarButton>& buttons) {
    if (!wnd_is_ui_thread())
        return wnd_call_on_ui([&]() -> intptr_t { return cmdbar_add_buttons(bar, buttons); });
    BarState* s = bar_state(bar);
    if (!s)
        return false;
    QWidget* w = wnd_widget(bar);
    for (const CommandBarButton& b : buttons) {
        auto* tb = new QToolButton(w);
        // An image index outside images leaves the button without an icon.
        if (b.image >= 0 && b.image < int(s->images.size())) {
            tb->setIcon(QIcon(QPixmap::fromImage(s->images[size_t(b.image)])));
            tb->setIconSize(s->images[size_t(b.image)].size());
        }
        tb->setAutoRaise(true);
        tb->setEnabled(b.enabled);
        int command = b.command;
        QObject::connect(tb, &QToolButton::clicked, [bar, command] { send_command(bar, command); });
        // Buttons follow the menu bar, before the stretch.
        s->layout->insertWidget(s->layout->count() - 1, tb);
        size_t index = s->buttons.size();
        s->buttons.emplace_back(command, tb);
        // The tip for button i sits at tips[i + 1]; if there is none yet, cmdbar_add_tooltips
        // supplies it later.
        if (index + 1 < s->tips.size())
            tb->setToolTip(qstr(s->tips[index + 1]));
    }
    return true;
}

bool cmdbar_add_tooltips(WindowHandle bar, const std::vector<std::u16string>& tips) {
    if (!wnd_is_ui_thread())
        return wnd_call_on_ui([&]() -> intptr_t { return cmdbar_add_tooltips(bar, tips); });
    BarState* s = bar_state(bar);
    if (!s)
        return false;
    // Stored for buttons added later, and applied below to the menu bar and to the buttons already
    // present.
    s->tips = tips;
    if (s->menuBar && !tips.empty() && !tips[0].empty())
        s->menuBar->setToolTip(qstr(tips[0]));
    for (size_t i = 0; i < s->buttons.size() && i + 1 < tips.size(); ++i)
        s->buttons[i].second->setToolTip(qstr(tips[i + 1]));
    return true;
}

bool cmdbar_add_close(WindowHandle bar) {
    if (!wnd_is_ui_thread())
        return wnd_call_on_ui([=]() -> intptr_t { return cmdbar_add_close(bar); });
    BarState* s = bar_state(bar);
    if (!s)
        return false;
    auto* tb = new QToolButton(wnd_widget(bar));
    tb->setText(QStringLiteral("\u00D7"));
    tb->setToolTip(QStringLiteral("Close"));
    tb->setAutoRaise(true);
    tb->setObjectName(QStringLiteral("close"));
    // Asks the frame to close with WM_CLOSE instead of sending a command.
    QObject::connect(tb, &QToolButton::clicked, [bar] {
        if (WindowHandle frame = wnd_parent(bar))
            wnd_send(frame, WM_CLOSE, 0, 0);
    });
    s->layout->addWidget(tb);
    return true;
}

bool cmdbar_show(WindowHandle bar, bool visible) {
    // The comma expression makes the result true whenever the handle is a bar, whatever wnd_show
    // does.
    return bar_state(bar) && (wnd_show(bar, visible), true);
}

int cmdbar_height(WindowHandle bar) {
    Rect r;
    // The bottom of the client rect serves as the height; 0 for a non-bar handle or a failed rect.
    return bar_state(bar) && wnd_get_client_rect(bar, &r) ? r.bottom : 0;
}

MenuHandle cmdbar_menu(WindowHandle bar, int index) {
    BarState* s = bar_state(bar);
    return s && index == 0 ? s->menu : nullptr;
}

std::vector<std::u16string> cmdbar_menu_titles(WindowHandle bar) {
    std::vector<std::u16string> out;
    BarState* s = bar_state(bar);
    if (!s || !s->menu)
        return out;
    // Actions Qt has deleted are skipped, so there may be fewer titles than topLevel entries.
    for (auto& a : s->menu->topLevel)
        if (a)
            out.push_back(wstr(a->text()));
    return out;
}

uint32_t menu_enable_item(MenuHandle menu, uint32_t item, uint32_t flags) {
    if (!wnd_is_ui_thread())
        return uint32_t(wnd_call_on_ui(
            [=]() -> intptr_t { return intptr_t(menu_enable_item(menu, item, flags)); }));
    QAction* a = find_item(menu, item, flags);
    if (!a)
        return MENU_ITEM_MISSING;
    // Returns the prior MF_GRAYED bit. Either MF_GRAYED or MF_DISABLED in flags disables the item,
    // and flags with neither enable it. E.g. an enabled item given MF_GRAYED returns 0, and the
    // next call on it returns MF_GRAYED.
    uint32_t before = state_of(a) & MF_GRAYED;
    a->setEnabled(!(flags & (MF_GRAYED | MF_DISABLED)));
    return before;
}

uint32_t menu_check_item(MenuHandle menu, uint32_t item, uint32_t flags) {
    if (!wnd_is_ui_thread())
        return uint32_t(wnd_call_on_ui(
            [=]() -> intptr_t { return intptr_t(menu_check_item(menu, item, flags)); }));
    QAction* a = find_item(menu, item, flags);
    if (!a)
        return MENU_ITEM_MISSING;
    // Returns the prior MF_CHECKED bit; the action is made checkable first so that setChecked
    // takes effect.
    uint32_t before = state_of(a) & MF_CHECKED;
    a->setCheckable(true);
    a->setChecked(flags & MF_CHECKED);
    return before;
}

uint32_t menu_item_state(MenuHandle menu, uint32_t item) {
    if (!wnd_is_ui_thread())
        return uint32_t(
            wnd_call_on_ui([=]() -> intptr_t { return intptr_t(menu_item_state(menu, item)); }));
    // Looks up only by command id, so popup titles, which are not in byCommand, report
    // MENU_ITEM_MISSING.
    QAction* a = find_item(menu, item, MF_BYCOMMAND);
    return a ? state_of(a) : MENU_ITEM_MISSING;
}

bool menu_trigger(MenuHandle menu, uint32_t commandId) {
    if (!wnd_is_ui_thread())
        return wnd_call_on_ui([=]() -> intptr_t { return menu_trigger(menu, commandId); });
    QAction* a = find_item(menu, commandId, MF_BYCOMMAND);
    // A disabled or unknown item is not triggered; trigger emits triggered, whose handler sends
    // WM_COMMAND to the frame.
    if (!a || !a->isEnabled())
        return false;
    a->trigger();
    return true;
}
