// The built-in controls: "EDIT", "BUTTON", "STATIC", "COMBOBOX", "LISTBOX".
// A control tells its parent about the user's actions with WM_COMMAND; what
// the program itself does to a control (set a text, select an entry) is not
// reported back, so a handler never sees its own changes as user input.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QTextCursor>

#include "platform/window/window_internal.h"

namespace {

// Counts nested control messages rather than holding a single flag, so a message handled inside
// another one does not clear the mark early. The change-signal handlers below read it and stay
// silent while it is above zero.
int g_programmatic = 0; // > 0 while a control message is changing a control
// Construction raises the counter and destruction lowers it, so every return path of a proc
// restores the count, early returns included.
struct Programmatic {
    Programmatic() { ++g_programmatic; }
    ~Programmatic() { --g_programmatic; }
};

// For text messages, lParam holds a pointer to a char16_t string, which qstr turns into a QString.
QString text_arg(intptr_t lParam) {
    return qstr(reinterpret_cast<const char16_t*>(lParam));
}

// Sorted position: before the first entry that compares greater, ignoring case.
int sorted_index(const QStringList& items, const QString& s) {
    // Linear scan, so an entry that compares equal ignoring case goes after the existing ones. For
    // items {"apple", "Cherry"}, "banana" gets index 1, and "APPLE" also gets 1 because "apple" is
    // not greater.
    int i = 0;
    for (; i < items.size(); ++i)
        if (QString::compare(items[i], s, Qt::CaseInsensitive) > 0)
            break;
    return i;
}

// Finds a case-insensitive match, starting just after start and wrapping round. For items {"a",
// "b", "A"}, start 0 and s "a", the search begins at 1, passes "b", and returns 2 for "A". With an
// empty list the loop never runs and the result is -1.
int find_exact(const QStringList& items, intptr_t start, const QString& s) {
    int n = int(items.size());
    // A negative start, or one at or past the end, searches from the first entry.
    int from = start < 0 || start >= n ? 0 : int(start) + 1;
    for (int k = 0; k < n; ++k) {
        int i = (from + k) % n;
        if (QString::compare(items[i], s, Qt::CaseInsensitive) == 0)
            return i;
    }
    return -1;
}

// ---- EDIT ----
intptr_t edit_proc(WindowHandle h, uint32_t msg, uintptr_t wParam, intptr_t lParam) {
    // Each proc returns 0 when the handle has no record or its widget is gone.
    WindowRec* rec = wnd_rec(h);
    if (!rec || !rec->widget)
        return 0;
    // make_edit creates one of these two widget types, chosen by ES_MULTILINE, and the cases below
    // rely on that.
    auto* line = qobject_cast<QLineEdit*>(rec->widget);
    auto* multi = qobject_cast<QPlainTextEdit*>(rec->widget);
    // The guard spans the whole switch, default path included, so text changed through any message
    // raises no EN_CHANGE.
    Programmatic p;
    switch (msg) {
    case WM_SETTEXT:
        if (line)
            line->setText(text_arg(lParam));
        if (multi)
            multi->setPlainText(text_arg(lParam));
        return 1;
    case WM_GETTEXT:
        return intptr_t(wnd_copy_text(line ? line->text() : multi->toPlainText(), wParam, lParam));
    case WM_GETTEXTLENGTH:
        return line ? line->text().size() : multi->toPlainText().size();
    case EM_SETSEL: {
        int len = int(line ? line->text().size() : multi->toPlainText().size());
        int start = int(intptr_t(wParam)), end = int(lParam);
        // A negative start only drops the selection. The caret stays where it was and lParam is
        // ignored.
        if (start < 0) { // remove the selection, keep the caret
            if (line)
                line->deselect();
            if (multi) {
                QTextCursor c = multi->textCursor();
                c.clearSelection();
                multi->setTextCursor(c);
            }
            return 1;
        }
        // A negative end, or one past the text, means the end of the text, and start is clamped to
        // the length. With 5 characters, (2, -1) selects 2..5, and (9, -1) becomes an empty
        // selection at 5.
        if (end < 0 || end > len)
            end = len;
        start = std::min(start, len);
        if (line)
            line->setSelection(start, end - start);
        if (multi) {
            QTextCursor c = multi->textCursor();
            c.setPosition(start);
            c.setPosition(end, QTextCursor::KeepAnchor);
            multi->setTextCursor(c);
        }
        return 1;
    }
    case EM_GETSEL: {
        int s = 0, e = 0;
        if (line) {
            // With no selection, both ends report the caret position.
            s = line->hasSelectedText() ? line->selectionStart() : line->cursorPosition();
            e = line->hasSelectedText() ? line->selectionEnd() : s;
        } else {
            QTextCursor c = multi->textCursor();
            s = c.selectionStart();
            e = c.selectionEnd();
        }
        // Non-zero wParam and lParam are taken as pointers that receive the start and the end.
        if (wParam)
            *reinterpret_cast<uint32_t*>(wParam) = uint32_t(s);
        if (lParam)
            *reinterpret_cast<uint32_t*>(lParam) = uint32_t(e);
        // The return value packs both ends: start in the low 16 bits and end shifted above it. For
        // example, s = 2 and e = 5 give 0x00050002.
        return intptr_t((uint32_t(e) << 16) | (uint32_t(s) & 0xFFFF));
    }
    case EM_REPLACESEL:
        if (line)
            line->insert(text_arg(lParam));
        if (multi)
            multi->insertPlainText(text_arg(lParam));
        return 1;
    case EM_LIMITTEXT:
        // Zero restores 32767. A multi-line edit ignores the limit but still returns 1.
        if (line)
            line->setMaxLength(wParam ? int(wParam) : 32767);
        return 1;
    case WM_CLEAR:
        // QLineEdit::del removes the selection or, with none, the character right of the caret.
        if (line)
            line->del();
        if (multi)
            multi->textCursor().removeSelectedText();
        return 1;
    default:
        return wnd_default_proc(h, msg, wParam, lParam);
    }
}

QWidget* make_edit(WindowRec* rec, QWidget* parent) {
    QWidget* w;
    // The widget class is fixed here from the style, and every later message to this control
    // depends on that choice.
    if (rec->style & ES_MULTILINE) {
        auto* e = new QPlainTextEdit(parent);
        e->setReadOnly(rec->style & ES_READONLY);
        e->setTabChangesFocus(true);
        // The frame is shown only with WS_BORDER or WS_EX_CLIENTEDGE. The single-line branch below
        // applies the same rule.
        if (!(rec->style & WS_BORDER) && !(rec->exStyle & WS_EX_CLIENTEDGE))
            e->setFrameShape(QFrame::NoFrame);
        // textChanged fires for program and user edits alike; the counter tells them apart.
        QObject::connect(e, &QPlainTextEdit::textChanged, [rec] {
            if (!g_programmatic)
                wnd_notify_command(rec, EN_CHANGE);
        });
        w = e;
    } else {
        auto* e = new QLineEdit(parent);
        if (rec->style & ES_PASSWORD)
            e->setEchoMode(QLineEdit::Password);
        if (rec->style & ES_READONLY)
            e->setReadOnly(true);
        if (rec->style & ES_NUMBER)
            e->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9]*"), e));
        if (rec->style & ES_CENTER)
            e->setAlignment(Qt::AlignHCenter);
        e->setFrame((rec->style & WS_BORDER) || (rec->exStyle & WS_EX_CLIENTEDGE));
        QObject::connect(e, &QLineEdit::textChanged, [rec] {
            if (!g_programmatic)
                wnd_notify_command(rec, EN_CHANGE);
        });
        w = e;
    }
    w->setFocusPolicy(Qt::StrongFocus);
    return w;
}

// ---- BUTTON ----
intptr_t button_proc(WindowHandle h, uint32_t msg, uintptr_t wParam, intptr_t lParam) {
    WindowRec* rec = wnd_rec(h);
    if (!rec || !rec->widget)
        return 0;
    // A group box is not a QAbstractButton, so at most one of b and g is set, depending on
    // make_button.
    auto* b = qobject_cast<QAbstractButton*>(rec->widget);
    auto* g = qobject_cast<QGroupBox*>(rec->widget);
    switch (msg) {
    case WM_SETTEXT:
        if (b)
            b->setText(text_arg(lParam));
        if (g)
            g->setTitle(text_arg(lParam));
        return 1;
    case WM_GETTEXT:
        return intptr_t(wnd_copy_text(b ? b->text() : g->title(), wParam, lParam));
    case WM_GETTEXTLENGTH:
        return b ? b->text().size() : g->title().size();
    case BM_GETCHECK:
        // Buttons that cannot be checked, such as push buttons, always report unchecked.
        return b && b->isCheckable() && b->isChecked() ? BST_CHECKED : BST_UNCHECKED;
    case BM_SETCHECK:
        if (b && b->isCheckable()) {
            Programmatic p;
            // Any state other than BST_CHECKED unchecks the button.
            b->setChecked(wParam == BST_CHECKED);
        }
        return 0;
    case BM_CLICK:
        // click() emits clicked, so BM_CLICK reaches the parent as BN_CLICKED just like a user
        // click. A disabled button does nothing.
        if (b && b->isEnabled())
            b->click();
        return 0;
    default:
        return wnd_default_proc(h, msg, wParam, lParam);
    }
}

QWidget* make_button(WindowRec* rec, QWidget* parent) {
    // The masked value is compared whole, so each BS_ type maps to exactly one widget class.
    uint32_t type = rec->style & BS_TYPEMASK;
    if (type == BS_GROUPBOX)
        return new QGroupBox(parent);
    QAbstractButton* b;
    if (type == BS_CHECKBOX || type == BS_AUTOCHECKBOX) {
        b = new QCheckBox(parent);
    } else if (type == BS_RADIOBUTTON || type == BS_AUTORADIOBUTTON) {
        b = new QRadioButton(parent);
    } else {
        auto* pb = new QPushButton(parent);
        // autoDefault is off, so only a BS_DEFPUSHBUTTON is the default button.
        // DialogFrame::keyPressEvent looks for that default when Return is pressed.
        pb->setAutoDefault(false);
        pb->setDefault(type == BS_DEFPUSHBUTTON);
        b = pb;
    }
    // Without WS_TABSTOP the button takes focus by mouse click but not by Tab.
    b->setFocusPolicy((rec->style & WS_TABSTOP) ? Qt::StrongFocus : Qt::ClickFocus);
    // This handler has no counter check: clicked comes only from user clicks and from click().
    QObject::connect(b, &QAbstractButton::clicked, [rec] { wnd_notify_command(rec, BN_CLICKED); });
    return b;
}

// ---- STATIC ----
intptr_t static_proc(WindowHandle h, uint32_t msg, uintptr_t wParam, intptr_t lParam) {
    WindowRec* rec = wnd_rec(h);
    if (!rec || !rec->widget)
        return 0;
    // This cast relies on make_static having created a QLabel for this class.
    auto* l = static_cast<QLabel*>(rec->widget.data());
    // The low five style bits hold the SS_ type.
    uint32_t type = rec->style & 0x1F;
    switch (msg) {
    case WM_SETTEXT: {
        QString t = text_arg(lParam);
        // For icon and bitmap types, the text "#101" or "101" yields picture id 101. Non-numeric
        // text yields 0.
        if (type == SS_ICON || type == SS_BITMAP) {
            // The text names the picture: "#101" or "101".
            int id = QString(t).remove('#').toInt();
            QImage img = resource_image(rec->module, type == SS_ICON ? "icons" : "bitmaps", id);
            // If the resource is missing, the previous picture stays, but the text is still
            // recorded below.
            if (!img.isNull())
                l->setPixmap(QPixmap::fromImage(img));
            // The label shows a pixmap, so the naming text is kept in a dynamic property for
            // WM_GETTEXT to return.
            l->setProperty("palavero_text", t);
        } else {
            l->setText(t);
        }
        return 1;
    }
    case WM_GETTEXT:
        // A label with a pixmap answers with the stored name; otherwise it answers with its
        // visible text.
        return intptr_t(wnd_copy_text(
            l->pixmap().isNull() ? l->text() : l->property("palavero_text").toString(), wParam,
            lParam));
    case WM_GETTEXTLENGTH:
        return l->text().size();
    default:
        return wnd_default_proc(h, msg, wParam, lParam);
    }
}

QWidget* make_static(WindowRec* rec, QWidget* parent) {
    auto* l = new QLabel(parent);
    l->setTextFormat(Qt::PlainText);
    uint32_t type = rec->style & 0x1F;
    Qt::Alignment a = Qt::AlignLeft;
    if (type == SS_CENTER)
        a = Qt::AlignHCenter;
    if (type == SS_RIGHT)
        a = Qt::AlignRight;
    l->setAlignment(a | Qt::AlignTop);
    // Only types whose value does not exceed SS_RIGHT wrap words; the others stay on one line.
    l->setWordWrap(type <= SS_RIGHT);
    return l;
}

// ---- COMBOBOX ----
QStringList combo_items(QComboBox* c) {
    QStringList out;
    for (int i = 0; i < c->count(); ++i)
        out << c->itemText(i);
    return out;
}

// Adding an entry selects nothing and keeps what is typed in the edit field.
void insert_keeping_selection(QComboBox* c, int i, const QString& s) {
    // The current index and any typed text are captured before inserting, because inserting can
    // change both.
    int before = c->currentIndex();
    QString typed = c->isEditable() ? c->currentText() : QString();
    c->insertItem(i, s);
    // Inserting into a combo with nothing selected can make the new entry current. Restoring index
    // -1 and the typed text keeps the box as it was.
    if (before == -1) {
        c->setCurrentIndex(-1);
        if (c->isEditable())
            c->setEditText(typed);
    }
}

intptr_t combo_proc(WindowHandle h, uint32_t msg, uintptr_t wParam, intptr_t lParam) {
    WindowRec* rec = wnd_rec(h);
    if (!rec || !rec->widget)
        return 0;
    auto* c = static_cast<QComboBox*>(rec->widget.data());
    Programmatic p;
    // n is the count before this message changes anything. The add, insert and range checks below
    // all use it.
    const int n = c->count();
    switch (msg) {
    case CB_ADDSTRING: {
        QString s = text_arg(lParam);
        // Unsorted entries are appended. Sorted ones are placed within a snapshot of the current
        // texts.
        int i = (rec->style & CBS_SORT) ? sorted_index(combo_items(c), s) : n;
        insert_keeping_selection(c, i, s);
        return i;
    }
    case CB_INSERTSTRING: {
        // A negative index, or one past the end, appends. An index equal to the count also
        // appends.
        int i = intptr_t(wParam) < 0 || int(wParam) > n ? n : int(wParam);
        insert_keeping_selection(c, i, text_arg(lParam));
        return i;
    }
    case CB_DELETESTRING:
        if (int(wParam) >= n)
            return CB_ERR;
        c->removeItem(int(wParam));
        // Returns the number of entries left after the removal.
        return c->count();
    case CB_RESETCONTENT:
        c->clear();
        return 0;
    case CB_GETCOUNT:
        return n;
    case CB_GETCURSEL:
        return c->currentIndex();
    case CB_SETCURSEL:
        if (intptr_t(wParam) < 0 || int(wParam) >= n) {
            c->setCurrentIndex(-1);
            return CB_ERR;
        }
        c->setCurrentIndex(int(wParam));
        return intptr_t(wParam);
    case CB_GETLBTEXT:
        if (int(wParam) >= n)
            return CB_ERR;
        // wParam is the entry index here, so the copy limit is fixed at 256 characters.
        return intptr_t(wnd_copy_text(c->itemText(int(wParam)), 256, lParam));
    case CB_GETLBTEXTLEN:
        return int(wParam) >= n ? CB_ERR : c->itemText(int(wParam)).size();
    case CB_FINDSTRINGEXACT:
        return find_exact(combo_items(c), intptr_t(wParam), text_arg(lParam));
    case CB_SETITEMDATA:
        if (int(wParam) >= n)
            return CB_ERR;
        // Item data is stored as a qlonglong in the default user role and read back by
        // CB_GETITEMDATA. An entry without data reads as 0.
        c->setItemData(int(wParam), QVariant::fromValue<qlonglong>(lParam));
        return 1;
    case CB_GETITEMDATA:
        if (int(wParam) >= n)
            return CB_ERR;
        return intptr_t(c->itemData(int(wParam)).toLongLong());
    case WM_SETTEXT:
        // A non-editable combo ignores the text but still reports success.
        if (c->isEditable())
            c->setEditText(text_arg(lParam));
        return 1;
    case WM_GETTEXT:
        return intptr_t(wnd_copy_text(c->currentText(), wParam, lParam));
    case WM_GETTEXTLENGTH:
        return c->currentText().size();
    default:
        return wnd_default_proc(h, msg, wParam, lParam);
    }
}

QWidget* make_combo(WindowRec* rec, QWidget* parent) {
    auto* c = new QComboBox(parent);
    // The low two style bits pick the combo type; CBS_DROPDOWN and CBS_SIMPLE get an edit field.
    uint32_t type = rec->style & 0x3;
    c->setEditable(type == CBS_DROPDOWN || type == CBS_SIMPLE);
    // NoInsert keeps Return in the edit field from adding the typed text as an entry, so entries
    // change only through messages.
    c->setInsertPolicy(QComboBox::NoInsert);
    // The template's height includes the dropped-down list; the box itself is one line.
    c->setMaximumHeight(c->sizeHint().height());
    c->setFocusPolicy(Qt::StrongFocus);
    // activated comes from user choices and from ui_choose, which emits it itself. Message-driven
    // changes are filtered out by the counter.
    QObject::connect(c, qOverload<int>(&QComboBox::activated), [rec](int) {
        if (!g_programmatic)
            wnd_notify_command(rec, CBN_SELCHANGE);
    });
    if (c->lineEdit()) {
        wnd_watch_widget(c->lineEdit(), rec);
        // textEdited fires only for typing, not for setEditText, so WM_SETTEXT stays silent
        // anyway.
        QObject::connect(c->lineEdit(), &QLineEdit::textEdited, [rec] {
            if (!g_programmatic)
                wnd_notify_command(rec, CBN_EDITCHANGE);
        });
    }
    return c;
}

// ---- LISTBOX ----
QStringList list_items(QListWidget* l) {
    QStringList out;
    for (int i = 0; i < l->count(); ++i)
        out << l->item(i)->text();
    return out;
}

intptr_t list_proc(WindowHandle h, uint32_t msg, uintptr_t wParam, intptr_t lParam) {
    WindowRec* rec = wnd_rec(h);
    if (!rec || !rec->widget)
        return 0;
    auto* l = static_cast<QListWidget*>(rec->widget.data());
    Programmatic p;
    const int n = l->count();
    // The index is cast back to int, so a wParam carrying -1 comes out negative and is rejected.
    auto valid = [&](uintptr_t i) { return int(i) >= 0 && int(i) < n; };
    switch (msg) {
    case LB_ADDSTRING: {
        QString s = text_arg(lParam);
        int i = (rec->style & LBS_SORT) ? sorted_index(list_items(l), s) : n;
        l->insertItem(i, s);
        return i;
    }
    case LB_INSERTSTRING: {
        int i = intptr_t(wParam) < 0 || int(wParam) > n ? n : int(wParam);
        l->insertItem(i, text_arg(lParam));
        return i;
    }
    case LB_DELETESTRING:
        if (!valid(wParam))
            return LB_ERR;
        // takeItem only detaches the item; deleting it frees it.
        delete l->takeItem(int(wParam));
        return l->count();
    case LB_RESETCONTENT:
        l->clear();
        return 0;
    case LB_GETCOUNT:
        return n;
    case LB_GETCURSEL:
        // A current row can exist with nothing selected, for example after clearSelection; then
        // the answer is LB_ERR.
        return l->currentItem() && l->currentItem()->isSelected() ? l->currentRow() : LB_ERR;
    case LB_SETCURSEL:
        // An index out of range, such as -1, clears both the selection and the current row and
        // still returns LB_ERR.
        if (!valid(wParam)) {
            l->clearSelection();
            l->setCurrentRow(-1);
            return LB_ERR;
        }
        l->setCurrentRow(int(wParam));
        return intptr_t(wParam);
    case LB_GETTEXT:
        if (!valid(wParam))
            return LB_ERR;
        return intptr_t(wnd_copy_text(l->item(int(wParam))->text(), 256, lParam));
    case LB_GETTEXTLEN:
        return valid(wParam) ? l->item(int(wParam))->text().size() : LB_ERR;
    case LB_SETITEMDATA:
        if (!valid(wParam))
            return LB_ERR;
        l->item(int(wParam))->setData(Qt::UserRole, QVariant::fromValue<qlonglong>(lParam));
        return 1;
    case LB_GETITEMDATA:
        if (!valid(wParam))
            return LB_ERR;
        return intptr_t(l->item(int(wParam))->data(Qt::UserRole).toLongLong());
    case LB_FINDSTRINGEXACT:
        return find_exact(list_items(l), intptr_t(wParam), text_arg(lParam));
    default:
        return wnd_default_proc(h, msg, wParam, lParam);
    }
}

QWidget* make_list(WindowRec* rec, QWidget* parent) {
    auto* l = new QListWidget(parent);
    l->setSelectionMode(QAbstractItemView::SingleSelection);
    l->setFocusPolicy(Qt::StrongFocus);
    if (rec->style & LBS_NOTIFY) {
        // currentRowChanged also fires for message-driven changes and for clearing (row -1); both
        // are filtered out.
        QObject::connect(l, &QListWidget::currentRowChanged, [rec](int row) {
            // The handler may refill the list; let the view finish this change first.
            if (!g_programmatic && row >= 0)
                QMetaObject::invokeMethod(
                    rec->widget,
                    [rec] {
                        // The window may be destroyed before the queued call runs, so the flag is
                        // checked first.
                        if (!rec->destroyed)
                            wnd_notify_command(rec, LBN_SELCHANGE);
                    },
                    Qt::QueuedConnection);
        });
        // Double clicks come only from the user, so they are not filtered.
        QObject::connect(l, &QListWidget::itemDoubleClicked,
                         [rec] { wnd_notify_command(rec, LBN_DBLCLK); });
    }
    return l;
}

} // namespace

// A static flag turns repeat calls into no-ops.
void controls_register_builtin() {
    static bool done = false;
    if (done)
        return;
    done = true;
    wnd_register_control_class(u"EDIT", make_edit, edit_proc);
    wnd_register_control_class(u"BUTTON", make_button, button_proc);
    wnd_register_control_class(u"STATIC", make_static, static_proc);
    wnd_register_control_class(u"COMBOBOX", make_combo, combo_proc);
    wnd_register_control_class(u"LISTBOX", make_list, list_proc);
}

bool ui_choose(WindowHandle h, int index) {
    // Calls from other threads run on the user-interface thread, and the result comes back as a
    // bool.
    if (!wnd_is_ui_thread())
        return wnd_call_on_ui([=]() -> intptr_t { return ui_choose(h, index); });
    WindowRec* rec = wnd_rec(h);
    if (!rec || !rec->widget)
        return false;
    if (auto* c = qobject_cast<QComboBox*>(rec->widget)) {
        if (index < 0 || index >= c->count())
            return false;
        // setCurrentIndex emits no activated signal, so emitting it here makes the choice reach
        // the parent as CBN_SELCHANGE, the same as a user pick.
        c->setCurrentIndex(index);
        emit c->activated(index);
        return true;
    }
    if (auto* l = qobject_cast<QListWidget*>(rec->widget)) {
        if (index < 0 || index >= l->count())
            return false;
        // make_list's LBN_SELCHANGE is queued, not sent, so it only arrives once pending events
        // are handled.
        l->setCurrentRow(index);
        wnd_process_pending();
        return true;
    }
    return false;
}

bool ui_key(WindowHandle h, uint32_t key, bool control) {
    // The same modifier is used at press and at release.
    return ui_key_chord(h, key, control, control);
}

bool ui_key_chord(WindowHandle h, uint32_t key, bool control, bool controlAtRelease) {
    if (!wnd_is_ui_thread())
        return wnd_call_on_ui(
            [=]() -> intptr_t { return ui_key_chord(h, key, control, controlAtRelease); });
    QWidget* w = wnd_widget(h);
    if (!w)
        return false;
    // An editable combo receives the keys through its inner line edit.
    if (auto* c = qobject_cast<QComboBox*>(w); c && c->lineEdit())
        w = c->lineEdit();
    int qk = 0;
    // Named keys map to Qt key codes. Any other value is passed through unchanged, so 0x41 reaches
    // the widget as Qt::Key_A.
    switch (key) {
    case KEY_RETURN:
        qk = Qt::Key_Return;
        break;
    case KEY_UP:
        qk = Qt::Key_Up;
        break;
    case KEY_DOWN:
        qk = Qt::Key_Down;
        break;
    case KEY_LEFT:
        qk = Qt::Key_Left;
        break;
    case KEY_RIGHT:
        qk = Qt::Key_Right;
        break;
    case KEY_TAB:
        qk = Qt::Key_Tab;
        break;
    case KEY_ESCAPE:
        qk = Qt::Key_Escape;
        break;
    case KEY_BACK:
        qk = Qt::Key_Backspace;
        break;
    case KEY_SPACE:
        qk = Qt::Key_Space;
        break;
    default:
        qk = int(key);
        break;
    }
    Qt::KeyboardModifiers mods = control ? Qt::ControlModifier : Qt::NoModifier;
    // Return carries "\r". Printable ASCII without Ctrl carries its own character, for example
    // 0x61 gives "a". Every other key carries no text.
    QString text = key == KEY_RETURN
                       ? QStringLiteral("\r")
                       : (key >= 0x20 && key < 0x7F && !control ? QString(QChar(key)) : QString());
    QKeyEvent press(QEvent::KeyPress, qk, mods, text);
    QKeyEvent release(QEvent::KeyRelease, qk,
                      controlAtRelease ? Qt::ControlModifier : Qt::NoModifier, text);
    // The press handler may destroy the widget, so the release is sent only if it still exists.
    QPointer<QWidget> guard(w);
    QApplication::sendEvent(w, &press);
    if (guard)
        QApplication::sendEvent(w, &release);
    return true;
}

bool ui_type(WindowHandle h, const char16_t* text) {
    if (!wnd_is_ui_thread())
        return wnd_call_on_ui([=]() -> intptr_t { return ui_type(h, text); });
    QWidget* w = wnd_widget(h);
    if (!w || !text)
        return false;
    if (auto* c = qobject_cast<QComboBox*>(w); c && c->lineEdit())
        w = c->lineEdit();
    // Each character goes out as a key press with key code 0 and the character as its text; no
    // release events follow.
    for (QChar ch : qstr(text)) {
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(ch));
        QApplication::sendEvent(w, &press);
    }
    return true;
}
