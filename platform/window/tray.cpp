// Tray icons over Qt's system tray. The picture comes from an image list,
// so it is the one the program shows elsewhere, with a count drawn on it.
#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QPointer>
#include <QSystemTrayIcon>

#include <atomic>
#include <memory>

#include "platform/window/window.h"
#include "platform/window/window_internal.h"

// owner receives the click and command messages; items keeps the menu as given so tray_menu can
// return it, and badge holds the last count drawn.
struct TrayTag {
    WindowHandle owner = nullptr;
    std::unique_ptr<QSystemTrayIcon> icon;
    std::unique_ptr<QMenu> menu;
    std::vector<TrayMenuItem> items;
    int badge = 0;
};

namespace {

// While set, tray_available reports true even without a system tray and needs no trip to the UI
// thread.
std::atomic<bool> g_pretend{false};

QPixmap with_badge(const QImage& picture, int badge) {
    QPixmap pixmap = QPixmap::fromImage(picture);
    if (badge <= 0 || pixmap.isNull())
        return pixmap;
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    // Side is three fifths of the shorter edge, at least 9: a 16-pixel picture gives 9, a 32-pixel
    // one gives 19.
    const int side = std::max(9, std::min(pixmap.width(), pixmap.height()) * 3 / 5);
    // A disc in the top right corner.
    const QRect dot(pixmap.width() - side, 0, side, side);
    painter.setBrush(QColor(0xD0, 0x20, 0x20));
    painter.setPen(Qt::NoPen);
    painter.drawEllipse(dot);
    QFont font = painter.font();
    // Text is three quarters of the disc, so a side of 9 gives 6-pixel text.
    font.setPixelSize(side * 3 / 4);
    font.setBold(true);
    painter.setFont(font);
    painter.setPen(Qt::white);
    painter.drawText(dot, Qt::AlignCenter,
                     badge > 9 ? QStringLiteral("9+") : QString::number(badge));
    return pixmap;
}

} // namespace

bool tray_available() {
    if (g_pretend)
        return true;
    // The real answer is asked on the UI thread; from another thread it comes back through
    // wnd_call_on_ui.
    if (!wnd_is_ui_thread())
        return wnd_call_on_ui([]() -> intptr_t { return tray_available(); });
    return QSystemTrayIcon::isSystemTrayAvailable();
}

void tray_pretend_available(bool on) {
    g_pretend = on;
}

TrayHandle tray_create(WindowHandle owner) {
    if (!wnd_is_ui_thread())
        return reinterpret_cast<TrayHandle>(
            wnd_call_on_ui([owner] { return reinterpret_cast<intptr_t>(tray_create(owner)); }));
    // Fails for an owner that is not a window, or when there is no tray and pretending is off.
    if (!tray_available() || !wnd_is_window(owner))
        return nullptr;
    // The owner may now be hidden while a box or dialog closes: that must
    // not end the program, which ends when its frame does.
    QApplication::setQuitOnLastWindowClosed(false);
    auto* tray = new TrayTag;
    tray->owner = owner;
    tray->icon = std::make_unique<QSystemTrayIcon>();
    tray->menu = std::make_unique<QMenu>();
    tray->icon->setContextMenu(tray->menu.get());
    // Only a plain click (Trigger) reaches the owner, as WM_TRAYCLICK; other activation reasons
    // are dropped.
    QObject::connect(tray->icon.get(), &QSystemTrayIcon::activated,
                     [owner](QSystemTrayIcon::ActivationReason reason) {
                         if (reason == QSystemTrayIcon::Trigger)
                             wnd_send(owner, WM_TRAYCLICK);
                     });
    // Where nothing shows it, it is not asked to appear.
    if (QSystemTrayIcon::isSystemTrayAvailable())
        tray->icon->show();
    return tray;
}

void tray_destroy(TrayHandle tray) {
    if (!tray)
        return;
    if (!wnd_is_ui_thread()) {
        wnd_call_on_ui([tray]() -> intptr_t {
            tray_destroy(tray);
            return 0;
        });
        return;
    }
    // Hidden first so the icon leaves the tray before delete frees its objects.
    tray->icon->hide();
    delete tray;
}

bool tray_set_picture(TrayHandle tray, ImageListHandle images, int index, int badge) {
    if (!tray)
        return false;
    if (!wnd_is_ui_thread())
        return wnd_call_on_ui(
            [=]() -> intptr_t { return tray_set_picture(tray, images, index, badge); });
    const std::vector<QImage>* pictures = imagelist_images(images);
    // A null list or an index outside it fails; a negative badge is stored as 0, which draws none.
    if (!pictures || index < 0 || index >= int(pictures->size()))
        return false;
    tray->badge = std::max(0, badge);
    tray->icon->setIcon(QIcon(with_badge((*pictures)[index], tray->badge)));
    return true;
}

bool tray_set_tip(TrayHandle tray, const std::u16string& tip) {
    if (!tray)
        return false;
    if (!wnd_is_ui_thread())
        return wnd_call_on_ui([&]() -> intptr_t { return tray_set_tip(tray, tip); });
    tray->icon->setToolTip(qstr(tip));
    return true;
}

bool tray_set_menu(TrayHandle tray, const std::vector<TrayMenuItem>& items) {
    if (!tray)
        return false;
    if (!wnd_is_ui_thread())
        return wnd_call_on_ui([&]() -> intptr_t { return tray_set_menu(tray, items); });
    // Rebuilds the whole menu each time; clear() takes the earlier actions and their connections
    // with it.
    tray->items = items;
    tray->menu->clear();
    const WindowHandle owner = tray->owner;
    for (const TrayMenuItem& item : items) {
        // A command of 0 means a separator.
        if (item.command == 0) {
            tray->menu->addSeparator();
            continue;
        }
        QAction* action = tray->menu->addAction(qstr(item.text));
        action->setEnabled(item.enabled);
        // Only items given as checked are made checkable.
        action->setCheckable(item.checked);
        action->setChecked(item.checked);
        action->setData(uint(item.command));
        const uint32_t command = item.command;
        QObject::connect(action, &QAction::triggered, [owner, command] {
            // The command goes in the low 16 bits of wParam with 0 above it, and lParam is 0.
            wnd_send(owner, WM_COMMAND, MAKEWPARAM(uint16_t(command), 0), 0);
        });
    }
    return true;
}

std::u16string tray_tip(TrayHandle tray) {
    return tray ? wstr(tray->icon->toolTip()) : std::u16string();
}

std::vector<TrayMenuItem> tray_menu(TrayHandle tray) {
    return tray ? tray->items : std::vector<TrayMenuItem>();
}

int tray_badge(TrayHandle tray) {
    return tray ? tray->badge : 0;
}

bool ui_tray_click(TrayHandle tray) {
    if (!tray)
        return false;
    if (!wnd_is_ui_thread())
        return wnd_call_on_ui([tray]() -> intptr_t { return ui_tray_click(tray); });
    // Emits the signal a real click would, so the same WM_TRAYCLICK path runs.
    emit tray->icon->activated(QSystemTrayIcon::Trigger);
    return true;
}

bool ui_tray_choose(TrayHandle tray, uint32_t command) {
    if (!tray)
        return false;
    if (!wnd_is_ui_thread())
        return wnd_call_on_ui([=]() -> intptr_t { return ui_tray_choose(tray, command); });
    for (QAction* action : tray->menu->actions())
        if (action->data().toUInt() == command && action->isEnabled()) {
            action->trigger();
            return true;
        }
    return false;
}
