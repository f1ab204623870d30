// Modal dialogs built from templates, and message boxes. Both run in a
// nested event loop on the user-interface thread, in which cross-thread
// sends keep being served; asked for from another thread, they are carried
// over to the user-interface thread while the caller waits.
#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <mutex>

#include "platform/window/window_internal.h"

// Lives on run_dialog's stack and is reached through rec->dialog until run_dialog clears that
// pointer. dlg_end sets result and ended, and running is true only during exec, so dlg_end knows
// whether a loop needs closing.
struct DialogState {
    DialogProc proc = nullptr;
    intptr_t result = 0;
    bool ended = false;
    bool running = false;
    int templateId = -1;
    ModuleHandle module = nullptr;
};

namespace {

const char16_t* const kDialogClass = u"PalaveroDialogFrame";

// One mutex guards both hooks. Readers copy a hook under the lock and call the copy after
// releasing it.
std::mutex g_hookLock;
std::function<void(WindowHandle, ModuleHandle, int)> g_shownHook;
std::function<int(const MessageBoxInfo&)> g_msgboxHook;

class DialogFrame : public QDialog {
  public:
    // rec_ belongs to the window layer; the frame only reads its handle.
    explicit DialogFrame(WindowRec* rec) : rec_(rec) {}

    // Escape and QDialog's own accept and reject paths become WM_COMMAND messages, so the dialog
    // procedure decides, and the frame never closes itself this way.
    void reject() override { command(IDCANCEL); }
    void accept() override { command(IDOK); }

  protected:
    // The title-bar close is refused here and becomes WM_CLOSE, which dialog_frame_proc turns into
    // IDCANCEL unless the procedure handles it.
    void closeEvent(QCloseEvent* e) override {
        e->ignore();
        wnd_send(rec_->handle, WM_CLOSE, 0, 0);
    }
    void keyPressEvent(QKeyEvent* e) override {
        // Both Return keys go through the same lookup.
        if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) {
            // Return means the default button, or OK when there is none.
            for (QPushButton* b : findChildren<QPushButton*>())
                if (b->isDefault() && b->isVisible() && b->isEnabled()) {
                    b->click();
                    return;
                }
            command(IDOK);
            return;
        }
        if (e->key() == Qt::Key_Escape) {
            command(IDCANCEL);
            return;
        }
        QDialog::keyPressEvent(e);
    }

  private:
    void command(int id) {
        // The id goes in the low word and BN_CLICKED in the high word, the same shape a button's
        // own notification has.
        wnd_send(rec_->handle, WM_COMMAND, MAKEWPARAM(uint16_t(id), BN_CLICKED), 0);
    }
    WindowRec* rec_;
};

intptr_t dialog_frame_proc(WindowHandle h, uint32_t msg, uintptr_t wParam, intptr_t lParam) {
    WindowRec* rec = wnd_rec(h);
    if (!rec)
        return 0;
    DialogState* st = rec->dialog;
    // The dialog procedure sees every message first. A non-zero return means handled, and the
    // frame's own handling is skipped.
    if (st && st->proc && st->proc(h, msg, wParam, lParam))
        return 1;
    switch (msg) {
    // If the procedure ignores that IDCANCEL too, the dialog stays open.
    case WM_CLOSE:
        // Closing the frame asks the procedure to cancel; it decides.
        wnd_send(h, WM_COMMAND, MAKEWPARAM(IDCANCEL, 0), 0);
        return 0;
    case WM_INITDIALOG:
    case WM_COMMAND:
        return 0;
    default:
        return wnd_default_proc(h, msg, wParam, lParam);
    }
}

void register_frame_class() {
    static bool done = false;
    if (done)
        return;
    done = true;
    wnd_register_control_class(
        kDialogClass, [](WindowRec* rec, QWidget*) -> QWidget* { return new DialogFrame(rec); },
        dialog_frame_proc);
}

QFont dialog_font(const DialogTemplate& t) {
    QFont f = QApplication::font();
    QString face = qstr(t.fontFace);
    // The application's family follows as a fallback for when the template face is missing.
    if (!face.isEmpty())
        f.setFamilies({face, QApplication::font().family()});
    if (t.fontSize > 0)
        f.setPointSize(t.fontSize);
    return f;
}

intptr_t run_dialog(ModuleHandle module, int templateId, WindowHandle owner, DialogProc proc,
                    intptr_t param) {
    const DialogTemplate* t = resource_dialog(module, templateId);
    if (!t)
        return -1;
    register_frame_class();

    QFont font = dialog_font(*t);
    QFontMetrics fm(font);
    // Dialog units: a quarter of the average character width, an eighth of its height.
    const int cw = std::max(1, fm.horizontalAdvance(QStringLiteral(
                                   "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ")) /
                                   52);
    const int ch = std::max(1, fm.height());
    // For example, a 52-letter advance of 364 px gives cw 7, so px(8) is 14; a font height of 16
    // gives ch 16, so py(8) is 16.
    auto px = [&](int du) { return du * cw / 4; };
    auto py = [&](int du) { return du * ch / 8; };

    WindowHandle owner_top = owner;
    // The owner's top-level window is used, so a control handle can serve as the owner.
    if (QWidget* ow = wnd_widget(owner))
        owner_top = wnd_handle_of(ow->window());
    // Adds 18 dialog units of height below the template area to hold an added OK button.
    const int okRow = t->okButton ? py(18) : 0;
    WindowHandle dlg =
        wnd_create(0, kDialogClass, t->caption.c_str(), WS_POPUP | WS_CAPTION | WS_SYSMENU, 0, 0,
                   px(t->cx), py(t->cy) + okRow, owner_top, 0, module);
    WindowRec* rec = wnd_rec(dlg);
    if (!rec)
        return -1;
    // st is stack-owned, so rec->dialog is cleared before this function returns.
    DialogState st;
    st.proc = proc;
    st.templateId = templateId;
    st.module = module;
    rec->dialog = &st;
    auto* frame = static_cast<DialogFrame*>(rec->widget.data());
    frame->setFont(font);
    frame->setFixedSize(px(t->cx), py(t->cy) + okRow);
    frame->setModal(true);

    WindowHandle firstFocus = nullptr;
    bool haveOk = false;
    for (const DialogItemTemplate& it : t->items) {
        // Items are always children and are visible unless the template marks them hidden.
        uint32_t style = it.style | WS_CHILD | (it.hidden ? 0u : uint32_t(WS_VISIBLE));
        WindowHandle c =
            wnd_create(it.exStyle, it.className.c_str(), it.text.c_str(), style, px(it.x), py(it.y),
                       px(it.cx), py(it.cy), dlg, uintptr_t(it.id < 0 ? 0xFFFF : it.id), module);
        if (QWidget* cw_ = wnd_widget(c))
            cw_->setFont(font);
        if (it.id == IDOK)
            haveOk = true;
        // Focus goes to the first created item that has WS_TABSTOP or is an EDIT.
        if (!firstFocus && c && (it.style & WS_TABSTOP || it.className == u"EDIT"))
            firstFocus = c;
    }
    // Added only when the template asks for it and no item already has id IDOK. It sits 44 dialog
    // units from the right edge, in the added row.
    if (t->okButton && !haveOk) {
        WindowHandle ok = wnd_create(0, u"BUTTON", u"OK", WS_CHILD | WS_VISIBLE | BS_PUSHBUTTON,
                                     px(t->cx) - px(40) - px(4), py(t->cy) + py(2), px(40), py(14),
                                     dlg, IDOK, module);
        if (QWidget* ow = wnd_widget(ok))
            ow->setFont(font);
    }

    // A non-zero WM_INITDIALOG result means the first focus item is focused; otherwise the
    // procedure keeps whatever focus it set.
    if (wnd_send(dlg, WM_INITDIALOG, reinterpret_cast<uintptr_t>(firstFocus), param) && firstFocus)
        wnd_set_focus(firstFocus);

    std::function<void(WindowHandle, ModuleHandle, int)> hook;
    {
        std::lock_guard<std::mutex> lock(g_hookLock);
        hook = g_shownHook;
    }
    // The hook runs only if the dialog survived initialization without being ended.
    if (hook && !st.ended && wnd_is_window(dlg))
        hook(dlg, module, templateId);
    // If dlg_end ran during WM_INITDIALOG, exec is skipped and the stored result is returned
    // straight away.
    if (!st.ended && wnd_is_window(dlg)) {
        st.running = true;
        frame->exec();
        st.running = false;
    }
    // The result is 0 unless dlg_end set a value.
    intptr_t result = st.result;
    if (WindowRec* r = wnd_rec(dlg))
        r->dialog = nullptr;
    wnd_destroy(dlg);
    return result;
}

} // namespace

intptr_t dlg_run(ModuleHandle module, int templateId, WindowHandle owner, DialogProc proc,
                 intptr_t param) {
    if (!wnd_is_ui_thread())
        return wnd_call_on_ui(
            [=]() -> intptr_t { return run_dialog(module, templateId, owner, proc, param); });
    return run_dialog(module, templateId, owner, proc, param);
}

bool dlg_end(WindowHandle dialog, intptr_t result) {
    if (!wnd_is_ui_thread())
        return wnd_call_on_ui([=]() -> intptr_t { return dlg_end(dialog, result); });
    WindowRec* rec = wnd_rec(dialog);
    if (!rec || !rec->dialog)
        return false;
    rec->dialog->result = result;
    rec->dialog->ended = true;
    // Before exec starts, the flags alone make run_dialog skip the loop.
    if (rec->dialog->running)
        static_cast<QDialog*>(rec->widget.data())->done(0);
    return true;
}

WindowHandle dlg_item(WindowHandle dialog, int id) {
    return wnd_child_by_id(dialog, uintptr_t(id));
}

bool dlg_set_item_text(WindowHandle dialog, int id, const char16_t* text) {
    WindowHandle c = dlg_item(dialog, id);
    return c && wnd_set_text(c, text);
}

std::u16string dlg_get_item_text(WindowHandle dialog, int id, int maxChars) {
    WindowHandle c = dlg_item(dialog, id);
    if (!c || maxChars <= 0)
        return {};
    // WM_GETTEXT's return value trims the buffer; a negative result leaves it empty.
    std::u16string buf(size_t(maxChars), u'\0');
    intptr_t n =
        wnd_send(c, WM_GETTEXT, uintptr_t(maxChars), reinterpret_cast<intptr_t>(buf.data()));
    buf.resize(size_t(std::max<intptr_t>(0, n)));
    return buf;
}

bool dlg_check_button(WindowHandle dialog, int id, uintptr_t state) {
    WindowHandle c = dlg_item(dialog, id);
    if (!c)
        return false;
    wnd_send(c, BM_SETCHECK, state, 0);
    return true;
}

uintptr_t dlg_is_button_checked(WindowHandle dialog, int id) {
    WindowHandle c = dlg_item(dialog, id);
    return c ? uintptr_t(wnd_send(c, BM_GETCHECK, 0, 0)) : 0;
}

intptr_t dlg_send_item(WindowHandle dialog, int id, uint32_t message, uintptr_t wParam,
                       intptr_t lParam) {
    return wnd_send(dlg_item(dialog, id), message, wParam, lParam);
}

int dlg_template_of(WindowHandle dialog) {
    WindowRec* rec = wnd_rec(dialog);
    // Returns -1 for windows that are not running dialogs.
    return rec && rec->dialog ? rec->dialog->templateId : -1;
}

void dlg_set_shown_hook(std::function<void(WindowHandle, ModuleHandle, int)> hook) {
    std::lock_guard<std::mutex> lock(g_hookLock);
    g_shownHook = std::move(hook);
}

// ---- message boxes ----

namespace {

int show_box(const MessageBoxInfo& info) {
    std::function<int(const MessageBoxInfo&)> hook;
    {
        std::lock_guard<std::mutex> lock(g_hookLock);
        hook = g_msgboxHook;
    }
    if (hook)
        return hook(info);

    // The box is parented to the owner's top-level window, or has no parent.
    QMessageBox box(wnd_widget(info.owner) ? wnd_widget(info.owner)->window() : nullptr);
    box.setWindowTitle(qstr(info.caption));
    // The texts carry addresses and words from the network: never markup.
    box.setTextFormat(Qt::PlainText);
    box.setText(qstr(info.text));
    switch (info.flags & MB_ICONMASK) {
    case MB_ICONERROR:
        box.setIcon(QMessageBox::Critical);
        break;
    case MB_ICONQUESTION:
        box.setIcon(QMessageBox::Question);
        break;
    case MB_ICONWARNING:
        box.setIcon(QMessageBox::Warning);
        break;
    case MB_ICONINFORMATION:
        box.setIcon(QMessageBox::Information);
        break;
    default:
        break;
    }
    struct Choice {
        QMessageBox::StandardButton button;
        int id;
    };
    std::vector<Choice> choices;
    switch (info.flags & MB_TYPEMASK) {
    case MB_OKCANCEL:
        choices = {{QMessageBox::Ok, IDOK}, {QMessageBox::Cancel, IDCANCEL}};
        break;
    case MB_ABORTRETRYIGNORE:
        choices = {{QMessageBox::Abort, IDABORT},
                   {QMessageBox::Retry, IDRETRY},
                   {QMessageBox::Ignore, IDIGNORE}};
        break;
    case MB_YESNOCANCEL:
        choices = {
            {QMessageBox::Yes, IDYES}, {QMessageBox::No, IDNO}, {QMessageBox::Cancel, IDCANCEL}};
        break;
    case MB_YESNO:
        choices = {{QMessageBox::Yes, IDYES}, {QMessageBox::No, IDNO}};
        break;
    case MB_RETRYCANCEL:
        choices = {{QMessageBox::Retry, IDRETRY}, {QMessageBox::Cancel, IDCANCEL}};
        break;
    default:
        choices = {{QMessageBox::Ok, IDOK}};
        break;
    }
    QMessageBox::StandardButtons buttons;
    for (const Choice& c : choices)
        buttons |= c.button;
    box.setStandardButtons(buttons);
    if (info.flags & MB_TOPMOST)
        box.setWindowFlag(Qt::WindowStaysOnTopHint);
    // exec returns the standard button that was clicked.
    auto answer = QMessageBox::StandardButton(box.exec());
    for (const Choice& c : choices)
        if (c.button == answer)
            return c.id;
    // Closed without a button: the cancelling choice, or the only one.
    for (const Choice& c : choices)
        if (c.id == IDCANCEL || c.id == IDNO)
            return c.id;
    // For example, MB_ABORTRETRYIGNORE has neither Cancel nor No, so closing it yields IDABORT.
    return choices.front().id;
}

} // namespace

int msgbox_show(WindowHandle owner, const char16_t* text, const char16_t* caption, uint32_t flags) {
    MessageBoxInfo info;
    info.owner = owner;
    info.text = text ? text : u"";
    // A null caption shows "Error".
    info.caption = caption ? caption : u"Error";
    info.flags = flags;
    if (!wnd_is_ui_thread())
        return int(wnd_call_on_ui([&]() -> intptr_t { return show_box(info); }));
    return show_box(info);
}

void msgbox_set_hook(std::function<int(const MessageBoxInfo&)> hook) {
    std::lock_guard<std::mutex> lock(g_hookLock);
    g_msgboxHook = std::move(hook);
}
