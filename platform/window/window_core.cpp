// Window records, classes, creation and destruction, the default window
// procedure and the translation of Qt events into window messages.
#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPalette>
#include <QScreen>
#include <atomic>
#include <mutex>
#include <unordered_map>

#include "platform/window/window_internal.h"

namespace {

// Keeps a record for every window, keyed by a handle number, and tags each watched Qt widget with
// that number so Qt events can be traced back to the record and turned into messages for the
// window's procedure. Classes map upper-cased names to a procedure and, for control classes, a
// widget factory. wnd_create puts the record in the table before it makes the widget, then sends
// WM_SETTEXT, WM_CREATE and the first WM_SIZE. Key events go through a stack of input contexts,
// which records whether the chain of procedures let the key reach wnd_default_proc and so the
// widget. wnd_destroy tears down dependents newest first and leaves the record allocated.
const char* const kHandleProperty = "palavero_hwnd";
// Widget property that holds the window text for the default WM_SETTEXT, WM_GETTEXT and
// WM_GETTEXTLENGTH handling.
const char* const kTextProperty = "palavero_text";

// Registration sets cls.className to null; name holds the class name as registered, with its case
// kept.
struct ClassInfo {
    WindowClass cls;
    std::u16string name;
    // Without a factory, wnd_create makes a plain white-filled QWidget.
    ControlFactory make; // set for control classes
};

// Guards g_windows, g_nextHandle and g_createOrder.
std::mutex g_tableLock;
std::unordered_map<uintptr_t, WindowRec*> g_windows;
// Handles count up in steps of 4 from 0x1000, so they are never reused and
// their lowest bit is free for the "with owned windows" marker.
uintptr_t g_nextHandle = 0x1000;
// Dependents are destroyed in reverse of this order. wnd_find and wnd_child_by_id return the
// oldest match.
std::vector<WindowRec*> g_createOrder; // live records, oldest first

// Guards g_classes.
std::mutex g_classLock;
// Keys are upper-cased names, so class lookups ignore case.
std::map<std::u16string, ClassInfo> g_classes;

// Case folding goes through QString::toUpper, so it is not limited to ASCII.
std::u16string upper(const char16_t* s) {
    return wstr(qstr(s).toUpper());
}

// The input message being dispatched: whether the chain of procedures let it
// reach the default handling, and the modifiers that came with it.
struct InputContext {
    // input is true only for contexts pushed by wnd_dispatch_input. passed is set by
    // wnd_pass_input_to_qt once the message reaches the default handling.
    bool input = false;
    bool passed = false;
    Qt::KeyboardModifiers mods;
};
// Procedures send messages while handling others, so contexts nest. The innermost context is at
// the back.
std::vector<InputContext*> g_inputStack; // UI thread only

// Maps a Qt key to a key code. Keys with no mapping give 0.
uint32_t key_from_qt(int key) {
    switch (key) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        return KEY_RETURN;
    case Qt::Key_Up:
        return KEY_UP;
    case Qt::Key_Down:
        return KEY_DOWN;
    case Qt::Key_Left:
        return KEY_LEFT;
    case Qt::Key_Right:
        return KEY_RIGHT;
    case Qt::Key_Tab:
        return KEY_TAB;
    case Qt::Key_Backspace:
        return KEY_BACK;
    case Qt::Key_Escape:
        return KEY_ESCAPE;
    case Qt::Key_Space:
        return KEY_SPACE;
    case Qt::Key_Control:
        return KEY_CONTROL;
    case Qt::Key_Shift:
        return 0x10;
    case Qt::Key_Delete:
        return 0x2E;
    default:
        break;
    }
    // Qt's codes for letters and digits are already the uppercase ASCII values (Qt::Key_A is
    // 0x41), so they pass through unchanged.
    if ((key >= Qt::Key_A && key <= Qt::Key_Z) || (key >= Qt::Key_0 && key <= Qt::Key_9))
        return uint32_t(key);
    // Function keys are numbered on from F1, e.g. F5 gives 0x70 + 4 = 0x74.
    if (key >= Qt::Key_F1 && key <= Qt::Key_F24)
        return 0x70 + uint32_t(key - Qt::Key_F1);
    return 0;
}

// Packs width into the low 16 bits and height into the high 16, e.g. 640×480 gives 0x01E00280.
intptr_t size_param(const QSize& s) {
    return intptr_t((uint32_t(s.height() & 0xFFFF) << 16) | (s.width() & 0xFFFF));
}

class EventTranslator : public QObject {
  public:
    // Key and focus events are translated for any widget tagged with a record. Resize, activation
    // and close events are translated only for the record's own widget, since wnd_watch_widget may
    // tag further widgets for the same record.
    bool eventFilter(QObject* obj, QEvent* ev) override {
        auto* w = qobject_cast<QWidget*>(obj);
        if (!w)
            return false;
        WindowRec* rec = wnd_rec_of(w);
        if (!rec || rec->destroyed)
            return false;
        const bool own = (obj == rec->widget.data());
        switch (ev->type()) {
        case QEvent::KeyPress:
        case QEvent::KeyRelease: {
            auto* ke = static_cast<QKeyEvent*>(ev);
            // Auto-repeated releases are dropped, so a held key gives repeated WM_KEYDOWN messages
            // but only one WM_KEYUP.
            if (ev->type() == QEvent::KeyRelease && ke->isAutoRepeat())
                return false;
            uint32_t msg = ev->type() == QEvent::KeyPress ? WM_KEYDOWN : WM_KEYUP;
            bool passed = wnd_dispatch_input(rec, msg, key_from_qt(ke->key()), 1, ke->modifiers());
            // When no procedure passed the key on, the event is accepted and filtered out, so the
            // widget never sees it.
            if (!passed)
                ke->accept();
            return !passed;
        }
        case QEvent::Resize:
            if (own) {
                QSize s = static_cast<QResizeEvent*>(ev)->size();
                wnd_send(rec->handle, WM_SIZE, 0, size_param(s));
            }
            return false;
        case QEvent::FocusIn:
            wnd_send(rec->handle, WM_SETFOCUS, 0, 0);
            return false;
        case QEvent::FocusOut:
            wnd_send(rec->handle, WM_KILLFOCUS, 0, 0);
            return false;
        case QEvent::WindowActivate:
        case QEvent::WindowDeactivate:
            // Activation is reported only for a top-level widget.
            if (own && w->isWindow())
                wnd_send(rec->handle, WM_ACTIVATE,
                         ev->type() == QEvent::WindowActivate ? WA_ACTIVE : WA_INACTIVE, 0);
            return false;
        case QEvent::Close:
            if (own) {
                // The window's procedure decides; the default destroys the window.
                ev->ignore();
                wnd_send(rec->handle, WM_CLOSE, 0, 0);
                // Returning true stops Qt from handling the ignored close itself.
                return true;
            }
            return false;
        default:
            return false;
        }
    }
};

// One translator serves every watched widget. It is created on first use and never deleted.
EventTranslator* translator() {
    static EventTranslator* t = new EventTranslator;
    return t;
}

WindowHandle to_handle(uintptr_t v) {
    return reinterpret_cast<WindowHandle>(v);
}
// Strips the lowest bit (the wnd_with_owned marker), so a marked handle finds the same record.
uintptr_t handle_value(WindowHandle h) {
    return reinterpret_cast<uintptr_t>(h) & ~uintptr_t(1);
}

} // namespace

// A null pointer gives a null QString.
QString qstr(const char16_t* s) {
    return s ? QString::fromUtf16(s) : QString();
}
QString qstr(const std::u16string& s) {
    return QString::fromUtf16(s.data(), qsizetype(s.size()));
}
std::u16string wstr(const QString& s) {
    return std::u16string(reinterpret_cast<const char16_t*>(s.utf16()), size_t(s.size()));
}

// Truncates to dstChars - 1 units and always terminates. Returns the units copied, e.g. "hello"
// into a 4-unit buffer gives "hel" and 3. Writes nothing and returns 0 for a null buffer or zero
// size.
size_t wide_copy(char16_t* dst, size_t dstChars, const std::u16string& src) {
    if (!dst || dstChars == 0)
        return 0;
    size_t n = std::min(src.size(), dstChars - 1);
    std::copy_n(src.data(), n, dst);
    dst[n] = 0;
    return n;
}

// WM_GETTEXT form: maxChars is wParam and the buffer pointer comes in lParam.
size_t wnd_copy_text(const QString& text, uintptr_t maxChars, intptr_t buffer) {
    return wide_copy(reinterpret_cast<char16_t*>(buffer), maxChars, wstr(text));
}

// Null for an unknown or destroyed handle. wnd_destroy erases the entry before the widget is
// deleted.
WindowRec* wnd_rec(WindowHandle h) {
    if (!h)
        return nullptr;
    std::lock_guard<std::mutex> lock(g_tableLock);
    auto it = g_windows.find(handle_value(h));
    return it == g_windows.end() ? nullptr : it->second;
}

// Reads the handle from the widget's property. wnd_destroy clears that property, so a widget being
// deleted maps to no record.
WindowRec* wnd_rec_of(const QWidget* w) {
    if (!w)
        return nullptr;
    QVariant v = w->property(kHandleProperty);
    if (!v.isValid())
        return nullptr;
    return wnd_rec(to_handle(v.value<quintptr>()));
}

// Walks up the parents, so an inner Qt widget of a control resolves to the control's handle.
WindowHandle wnd_handle_of(const QWidget* w) {
    for (; w; w = w->parentWidget())
        if (WindowRec* r = wnd_rec_of(w))
            return r->handle;
    return nullptr;
}

QWidget* wnd_widget(WindowHandle h) {
    WindowRec* r = wnd_rec(h);
    return r ? r->widget.data() : nullptr;
}

// Tags the widget with the record's handle and installs the shared event filter.
void wnd_watch_widget(QWidget* w, WindowRec* rec) {
    if (!w)
        return;
    w->setProperty(kHandleProperty, QVariant::fromValue<quintptr>(handle_value(rec->handle)));
    w->installEventFilter(translator());
}

// Calls the procedure directly rather than through wnd_send, inside an input context. Returns
// whether the message reached the default handling. With no procedure the result is false.
bool wnd_dispatch_input(WindowRec* rec, uint32_t message, uintptr_t wParam, intptr_t lParam,
                        Qt::KeyboardModifiers mods) {
    InputContext ctx{true, false, mods};
    g_inputStack.push_back(&ctx);
    if (WindowProc proc = rec->proc)
        proc(rec->handle, message, wParam, lParam);
    g_inputStack.pop_back();
    return ctx.passed;
}

// Marks only an innermost input context. A message sent from inside the procedure pushes a
// non-input context, so its default handling cannot mark the outer key.
void wnd_pass_input_to_qt() {
    if (!g_inputStack.empty() && g_inputStack.back()->input)
        g_inputStack.back()->passed = true;
}

// On the UI thread during dispatch, this is the state that came with the innermost message; nested
// contexts inherit it. Otherwise it is the live state of the keyboard.
bool key_control_down() {
    if (wnd_is_ui_thread() && !g_inputStack.empty())
        return g_inputStack.back()->mods & Qt::ControlModifier;
    return QGuiApplication::queryKeyboardModifiers() & Qt::ControlModifier;
}

// Direct dispatch on the UI thread. A message sent from inside an input
// message is not itself input: its default handling must not pass the outer
// key on to Qt.
intptr_t wnd_dispatch(WindowHandle h, uint32_t message, uintptr_t wParam, intptr_t lParam) {
    // Returns 0 when the window is gone or has no procedure.
    WindowRec* rec = wnd_rec(h);
    const WindowProc proc = rec ? rec->proc.load() : nullptr;
    if (!proc)
        return 0;
    // Nested messages inherit the outer modifiers, so key_control_down still reports the key's
    // state inside them.
    InputContext ctx{false, false,
                     g_inputStack.empty() ? Qt::KeyboardModifiers() : g_inputStack.back()->mods};
    g_inputStack.push_back(&ctx);
    intptr_t r = proc(rec->handle, message, wParam, lParam);
    g_inputStack.pop_back();
    return r;
}

// WM_COMMAND carries the control id in the low word of wParam and the code in the high word, with
// the control's handle in lParam. A control without a parent reports nothing.
void wnd_notify_command(WindowRec* control, uint16_t code) {
    if (!control || !control->parent)
        return;
    wnd_send(control->parent, WM_COMMAND, MAKEWPARAM(uint16_t(control->id), code),
             intptr_t(reinterpret_cast<uintptr_t>(control->handle)));
}

// Fills the caller's header and returns the parent's answer, or 0 without a parent.
intptr_t wnd_notify(WindowRec* control, NotifyHeader* hdr, uint32_t code) {
    if (!control || !control->parent)
        return 0;
    hdr->hwndFrom = control->handle;
    hdr->idFrom = control->id;
    hdr->code = code;
    return wnd_send(control->parent, WM_NOTIFY, control->id, reinterpret_cast<intptr_t>(hdr));
}

// ---- classes -------------------------------------------------------------------

bool wnd_register_class(const WindowClass& cls) {
    // A null or empty name is refused.
    if (!cls.className || !*cls.className)
        return false;
    std::lock_guard<std::mutex> lock(g_classLock);
    std::u16string key = upper(cls.className);
    // A second class whose name differs only in case counts as a duplicate.
    if (g_classes.count(key))
        return false;
    ClassInfo info;
    info.cls = cls;
    info.name = cls.className;
    info.cls.className = nullptr;
    g_classes.emplace(key, std::move(info));
    return true;
}

bool wnd_unregister_class(const char16_t* className) {
    std::lock_guard<std::mutex> lock(g_classLock);
    return g_classes.erase(upper(className)) > 0;
}

// Unlike wnd_register_class, this replaces any class of the same name.
bool wnd_register_control_class(const char16_t* className, ControlFactory make, WindowProc proc) {
    if (!className || !make)
        return false;
    std::lock_guard<std::mutex> lock(g_classLock);
    std::u16string key = upper(className);
    ClassInfo info;
    info.cls.proc = proc;
    info.name = className;
    info.make = std::move(make);
    g_classes[key] = std::move(info);
    return true;
}

// ---- creation and destruction ----------------------------------------------------------

WindowHandle wnd_create(uint32_t exStyle, const char16_t* className, const char16_t* text,
                        uint32_t style, int x, int y, int width, int height, WindowHandle parent,
                        uintptr_t id, ModuleHandle module, intptr_t createParam) {
    // Off the UI thread, the strings are copied and the call is repeated there. Capturing by
    // reference works because wnd_call_on_ui waits. A null text becomes an empty one on the way.
    if (!wnd_is_ui_thread()) {
        std::u16string cn = className ? className : u"", tx = text ? text : u"";
        return reinterpret_cast<WindowHandle>(wnd_call_on_ui([&]() -> intptr_t {
            return reinterpret_cast<intptr_t>(wnd_create(exStyle, cn.c_str(), tx.c_str(), style, x,
                                                         y, width, height, parent, id, module,
                                                         createParam));
        }));
    }
    if (!className)
        return nullptr;
    ClassInfo info;
    {
        std::lock_guard<std::mutex> lock(g_classLock);
        auto it = g_classes.find(upper(className));
        if (it == g_classes.end())
            return nullptr;
        // Copied so that g_classLock is not held while the factory and procedures run.
        info = it->second;
    }
    WindowRec* parentRec = wnd_rec(parent);
    // A child needs a live parent. Any other window with an unknown parent is created unowned.
    if ((style & WS_CHILD) && !parentRec)
        return nullptr;
    QWidget* parentWidget = parentRec ? parentRec->widget.data() : nullptr;

    // Other threads may find the record as soon as it is in the table, so
    // everything they read is in place before it goes in.
    auto* rec = new WindowRec;
    rec->className = info.name;
    rec->proc = info.cls.proc;
    rec->parent = parentRec ? parentRec->handle : nullptr;
    // Only child windows keep a control id.
    rec->id = (style & WS_CHILD) ? id : 0;
    rec->style = style;
    rec->exStyle = exStyle;
    rec->module = module;
    {
        std::lock_guard<std::mutex> lock(g_tableLock);
        // Handles come from the counter under the table lock, 4 apart.
        rec->handle = to_handle(g_nextHandle);
        g_nextHandle += 4;
        g_windows[handle_value(rec->handle)] = rec;
        g_createOrder.push_back(rec);
    }

    QWidget* w = nullptr;
    if (info.make) {
        // The factory gets a parent widget only for child windows. Top-level widgets are given
        // their owner further down.
        w = info.make(rec, (style & WS_CHILD) ? parentWidget : nullptr);
    } else {
        w = new QWidget((style & WS_CHILD) ? parentWidget : nullptr);
        w->setAutoFillBackground(true);
        QPalette pal = w->palette();
        pal.setColor(QPalette::Window, Qt::white);
        w->setPalette(pal);
        if (info.cls.icon)
            wnd_set_icon(rec->handle, info.cls.icon);
    }
    rec->widget = w;
    if (!(style & WS_CHILD)) {
        // A tool window gets Qt::Tool, a QDialog gets Qt::Dialog whatever its styles, and topmost
        // adds the stay-on-top hint.
        Qt::WindowFlags flags = Qt::Window;
        if (exStyle & WS_EX_TOOLWINDOW)
            flags = Qt::Tool;
        if (w->inherits("QDialog"))
            flags = Qt::Dialog;
        if (exStyle & WS_EX_TOPMOST)
            flags |= Qt::WindowStaysOnTopHint;
        w->setParent(parentWidget, flags); // an owned window stays above its owner
    }
    wnd_watch_widget(w, rec);
    if (style & WS_DISABLED)
        w->setEnabled(false);

    // A default place for a top-level window is the work area's top-left corner. A default size is
    // at most 640×480, e.g. a 1024×400 work area gives 640×400.
    if (!(style & WS_CHILD) && (x == CW_USEDEFAULT || width == CW_USEDEFAULT)) {
        Rect wa = work_area();
        if (x == CW_USEDEFAULT)
            x = wa.left, y = wa.top;
        if (width == CW_USEDEFAULT)
            width = std::min(640, wa.right - wa.left), height = std::min(480, wa.bottom - wa.top);
    }
    // Defaults left over, as for child windows, become 0.
    if (x == CW_USEDEFAULT)
        x = 0, y = 0;
    if (width == CW_USEDEFAULT)
        width = 0, height = 0;
    w->setGeometry(x, y, std::max(0, width), std::max(0, height));
    // The text goes through WM_SETTEXT, so the class procedure sees it before WM_CREATE.
    if (text)
        wnd_send(rec->handle, WM_SETTEXT, 0, reinterpret_cast<intptr_t>(text));

    // A WM_CREATE result of -1 destroys the window and wnd_create returns null.
    if (wnd_dispatch(rec->handle, WM_CREATE, 0, createParam) == -1) {
        wnd_destroy(rec->handle);
        return nullptr;
    }
    // WM_CREATE may itself destroy the window, so each later step checks that the record is still
    // in the table.
    if (wnd_rec(rec->handle))
        wnd_dispatch(rec->handle, WM_SIZE, 0, size_param(w->size()));
    if ((style & WS_VISIBLE) && wnd_rec(rec->handle))
        w->show();
    return wnd_rec(rec->handle) ? rec->handle : nullptr;
}

void timers_drop_window(WindowHandle h);

// Order: WM_DESTROY while the window is still findable, then dependents, timers, removal from the
// table, the control's drop callback, and finally the widget.
bool wnd_destroy(WindowHandle h) {
    if (!wnd_is_ui_thread())
        return wnd_call_on_ui([h]() -> intptr_t { return wnd_destroy(h); });
    WindowRec* rec = wnd_rec(h);
    // One destruction per window, even when its WM_DESTROY destroys it again.
    if (!rec || rec->destroyed.exchange(true))
        return false;
    wnd_dispatch(rec->handle, WM_DESTROY, 0, 0);
    // Children and owned windows go with their parent, newest first.
    std::vector<WindowHandle> dependents;
    {
        std::lock_guard<std::mutex> lock(g_tableLock);
        for (auto it = g_createOrder.rbegin(); it != g_createOrder.rend(); ++it)
            if ((*it)->parent == rec->handle && !(*it)->destroyed)
                dependents.push_back((*it)->handle);
    }
    for (WindowHandle d : dependents)
        wnd_destroy(d);
    timers_drop_window(rec->handle);
    {
        std::lock_guard<std::mutex> lock(g_tableLock);
        // From here wnd_rec returns null, so sends to this handle return 0.
        g_windows.erase(handle_value(rec->handle));
        g_createOrder.erase(std::remove(g_createOrder.begin(), g_createOrder.end(), rec),
                            g_createOrder.end());
    }
    if (rec->dropControl)
        rec->dropControl();
    if (QWidget* w = rec->widget.data()) {
        // The filter and tag are removed before deleteLater, so events during the deferred
        // deletion are not translated.
        w->removeEventFilter(translator());
        w->setProperty(kHandleProperty, QVariant());
        w->hide();
        w->deleteLater();
    }
    // The record itself stays allocated: callers up the stack may still hold
    // it while their message is being handled.
    return true;
}

bool wnd_is_window(WindowHandle h) {
    return wnd_rec(h) != nullptr;
}

// Holds the text in a widget property (and in the title of a top-level widget), keeps the font
// handle, and lets key messages through to the widget. Every other message returns 0.
intptr_t wnd_default_proc(WindowHandle h, uint32_t message, uintptr_t wParam, intptr_t lParam) {
    WindowRec* rec = wnd_rec(h);
    if (!rec)
        return 0;
    QWidget* w = rec->widget.data();
    switch (message) {
    case WM_CLOSE:
        wnd_destroy(h);
        return 0;
    case WM_SETTEXT: {
        QString t = qstr(reinterpret_cast<const char16_t*>(lParam));
        if (w) {
            w->setProperty(kTextProperty, t);
            if (w->isWindow())
                w->setWindowTitle(t);
        }
        // Returns 1 whenever the window exists, even with no widget.
        return 1;
    }
    case WM_GETTEXT:
        return intptr_t(
            wnd_copy_text(w ? w->property(kTextProperty).toString() : QString(), wParam, lParam));
    case WM_GETTEXTLENGTH:
        return w ? w->property(kTextProperty).toString().size() : 0;
    case WM_SETFONT:
        // The handle is kept for WM_GETFONT. A nonzero lParam also repaints.
        rec->font = reinterpret_cast<FontHandle>(wParam);
        if (w) {
            w->setFont(font_to_qfont(rec->font));
            if (lParam)
                w->update();
        }
        return 0;
    case WM_GETFONT:
        return reinterpret_cast<intptr_t>(rec->font);
    case WM_KEYDOWN:
    case WM_KEYUP:
    case WM_CHAR:
        // Marks the innermost input context as passed, so the event filter lets Qt deliver the key
        // to the widget.
        wnd_pass_input_to_qt();
        return 0;
    default:
        return 0;
    }
}

WindowProc wnd_set_proc(WindowHandle h, WindowProc proc) {
    WindowRec* rec = wnd_rec(h);
    // A null procedure is refused and leaves the current one in place.
    if (!rec || !proc)
        return nullptr;
    return rec->proc.exchange(proc);
}

WindowProc wnd_get_proc(WindowHandle h) {
    WindowRec* rec = wnd_rec(h);
    return rec ? rec->proc.load() : nullptr;
}

intptr_t wnd_call_proc(WindowProc proc, WindowHandle h, uint32_t message, uintptr_t wParam,
                       intptr_t lParam) {
    // A null procedure falls back to the default handling.
    return proc ? proc(h, message, wParam, lParam) : wnd_default_proc(h, message, wParam, lParam);
}

intptr_t wnd_get_user_data(WindowHandle h) {
    WindowRec* rec = wnd_rec(h);
    return rec ? rec->userData.load() : 0;
}

void wnd_set_user_data(WindowHandle h, intptr_t value) {
    if (WindowRec* rec = wnd_rec(h))
        rec->userData = value;
}

// Returns the oldest top-level or owned window that matches both given criteria. The class
// comparison ignores case.
WindowHandle wnd_find(const char16_t* className, const char16_t* title) {
    std::u16string cls = className ? upper(className) : u"";
    std::vector<WindowRec*> recs;
    {
        std::lock_guard<std::mutex> lock(g_tableLock);
        // Copied under the lock, because wnd_get_text sends messages and must run without the lock
        // held.
        recs = g_createOrder;
    }
    for (WindowRec* r : recs) {
        if (r->style & WS_CHILD)
            continue;
        if (className && upper(r->className.c_str()) != cls)
            continue;
        if (title && wnd_get_text(r->handle) != std::u16string(title))
            continue;
        return r->handle;
    }
    return nullptr;
}

WindowHandle wnd_parent(WindowHandle h) {
    WindowRec* rec = wnd_rec(h);
    return rec ? rec->parent : nullptr;
}

// The parent is compared exactly, so a handle with the wnd_with_owned bit set finds no children.
WindowHandle wnd_child_by_id(WindowHandle parent, uintptr_t id) {
    std::lock_guard<std::mutex> lock(g_tableLock);
    for (WindowRec* r : g_createOrder)
        if (r->parent == parent && (r->style & WS_CHILD) && r->id == id && !r->destroyed)
            return r->handle;
    return nullptr;
}

uintptr_t wnd_id(WindowHandle h) {
    WindowRec* rec = wnd_rec(h);
    return rec ? rec->id : 0;
}

std::u16string wnd_class_name(WindowHandle h) {
    WindowRec* rec = wnd_rec(h);
    return rec ? rec->className : std::u16string();
}

uint32_t wnd_style(WindowHandle h) {
    WindowRec* rec = wnd_rec(h);
    return rec ? rec->style : 0;
}

// ---- appearance and geometry ---------------------------------------------------------------

#define ON_UI(expr)                                                                                \
    do {                                                                                           \
        if (!wnd_is_ui_thread())                                                                   \
            return wnd_call_on_ui([&]() -> intptr_t { return intptr_t(expr); });                   \
    } while (0)

// ON_UI repeats the call on the UI thread when made elsewhere and returns its result. Returns
// whether the window was shown before, by its own hidden flag.
bool wnd_show(WindowHandle h, bool visible) {
    ON_UI(wnd_show(h, visible));
    QWidget* w = wnd_widget(h);
    if (!w)
        return false;
    bool was = !w->isHidden();
    w->setVisible(visible);
    return was;
}

bool wnd_is_visible(WindowHandle h) {
    ON_UI(wnd_is_visible(h));
    QWidget* w = wnd_widget(h);
    if (!w)
        return false;
    // The walk stops at the top-level widget. Any hidden widget on the way gives false.
    for (; w; w = w->isWindow() ? nullptr : w->parentWidget())
        if (w->isHidden())
            return false;
    return true;
}

bool wnd_move(WindowHandle h, int x, int y, int width, int height, bool repaint) {
    ON_UI(wnd_move(h, x, y, width, height, repaint));
    QWidget* w = wnd_widget(h);
    if (!w)
        return false;
    // Negative sizes become 0.
    w->setGeometry(x, y, std::max(0, width), std::max(0, height));
    if (repaint)
        w->update();
    return true;
}

bool wnd_get_window_rect(WindowHandle h, Rect* r) {
    ON_UI(wnd_get_window_rect(h, r));
    QWidget* w = wnd_widget(h);
    if (!w || !r)
        return false;
    // A top-level window includes the frame the desktop draws. A child is mapped to screen
    // coordinates at its own size. right and bottom are left + width and top + height.
    QRect g = w->isWindow() ? w->frameGeometry() : QRect(w->mapToGlobal(QPoint(0, 0)), w->size());
    *r = Rect{g.left(), g.top(), g.left() + g.width(), g.top() + g.height()};
    return true;
}

bool wnd_get_placement(WindowHandle h, Rect* r) {
    ON_UI(wnd_get_placement(h, r));
    QWidget* w = wnd_widget(h);
    if (!w || !r)
        return false;
    // geometry() excludes the frame, matching what wnd_move sets.
    const QRect g = w->geometry();
    *r = Rect{g.left(), g.top(), g.left() + g.width(), g.top() + g.height()};
    return true;
}

bool wnd_get_client_rect(WindowHandle h, Rect* r) {
    ON_UI(wnd_get_client_rect(h, r));
    QWidget* w = wnd_widget(h);
    if (!w || !r)
        return false;
    *r = Rect{0, 0, w->width(), w->height()};
    return true;
}

bool wnd_update(WindowHandle h) {
    ON_UI(wnd_update(h));
    QWidget* w = wnd_widget(h);
    if (!w)
        return false;
    w->repaint();
    return true;
}

// The erase flag has no effect. The repaint is scheduled, not done now.
bool wnd_invalidate(WindowHandle h, bool) {
    ON_UI(wnd_invalidate(h, false));
    QWidget* w = wnd_widget(h);
    if (!w)
        return false;
    w->update();
    return true;
}

bool wnd_enable(WindowHandle h, bool enabled) {
    ON_UI(wnd_enable(h, enabled));
    QWidget* w = wnd_widget(h);
    if (!w)
        return false;
    // Returns whether the window was disabled before.
    bool wasDisabled = !w->isEnabled();
    w->setEnabled(enabled);
    return wasDisabled;
}

bool wnd_is_enabled(WindowHandle h) {
    ON_UI(wnd_is_enabled(h));
    QWidget* w = wnd_widget(h);
    return w && w->isEnabled();
}

// Asks for the length first and allows one unit for the terminator, e.g. "abc" gives n = 3, a
// 4-unit buffer and got = 3. An empty or missing window gives "".
std::u16string wnd_get_text(WindowHandle h) {
    intptr_t n = wnd_send(h, WM_GETTEXTLENGTH, 0, 0);
    if (n <= 0)
        return {};
    std::u16string buf(size_t(n) + 1, u'\0');
    intptr_t got = wnd_send(h, WM_GETTEXT, buf.size(), reinterpret_cast<intptr_t>(buf.data()));
    buf.resize(size_t(std::max<intptr_t>(0, got)));
    return buf;
}

bool wnd_set_text(WindowHandle h, const char16_t* text) {
    // A null text is sent as empty. The result is true when the procedure returns nonzero.
    return wnd_send(h, WM_SETTEXT, 0, reinterpret_cast<intptr_t>(text ? text : u"")) != 0;
}

void wnd_set_icon(WindowHandle h, IconHandle icon) {
    if (!wnd_is_ui_thread()) {
        wnd_call_on_ui([&]() -> intptr_t {
            wnd_set_icon(h, icon);
            return 0;
        });
        return;
    }
    QWidget* w = wnd_widget(h);
    // Does nothing when the handle has no QIcon.
    if (w && icon_qicon(icon))
        w->setWindowIcon(*icon_qicon(icon));
}

bool wnd_set_foreground(WindowHandle h) {
    ON_UI(wnd_set_foreground(h));
    // The marker bit is read here. wnd_rec ignores it.
    bool withOwned = reinterpret_cast<uintptr_t>(h) & 1;
    WindowRec* rec = wnd_rec(h);
    if (!rec || !rec->widget)
        return false;
    QWidget* w = rec->widget;
    w->raise();
    if (QWidget* top = w->window()) {
        top->raise();
        top->activateWindow();
    }
    // Owned windows are raised after their owner so that they end up above it. Only direct owned
    // windows are raised.
    if (withOwned) {
        std::vector<WindowHandle> owned;
        {
            std::lock_guard<std::mutex> lock(g_tableLock);
            for (WindowRec* r : g_createOrder)
                if (r->parent == rec->handle && !(r->style & WS_CHILD))
                    owned.push_back(r->handle);
        }
        for (WindowHandle o : owned)
            if (QWidget* ow = wnd_widget(o))
                ow->raise();
    }
    return true;
}

WindowHandle wnd_get_active() {
    if (!wnd_is_ui_thread())
        return reinterpret_cast<WindowHandle>(
            wnd_call_on_ui([] { return reinterpret_cast<intptr_t>(wnd_get_active()); }));
    // Null when no window is active or the active widget belongs to no record.
    return wnd_handle_of(QApplication::activeWindow());
}

WindowHandle wnd_set_active(WindowHandle h) {
    if (!wnd_is_ui_thread())
        return reinterpret_cast<WindowHandle>(
            wnd_call_on_ui([h] { return reinterpret_cast<intptr_t>(wnd_set_active(h)); }));
    // Read before activating, so the window that was active can be returned.
    WindowHandle prev = wnd_get_active();
    QWidget* w = wnd_widget(h);
    if (!w)
        return nullptr;
    w->window()->activateWindow();
    return prev;
}

WindowHandle wnd_get_foreground() {
    return wnd_get_active();
}

WindowHandle wnd_get_focus() {
    if (!wnd_is_ui_thread())
        return reinterpret_cast<WindowHandle>(
            wnd_call_on_ui([] { return reinterpret_cast<intptr_t>(wnd_get_focus()); }));
    return wnd_handle_of(QApplication::focusWidget());
}

WindowHandle wnd_set_focus(WindowHandle h) {
    if (!wnd_is_ui_thread())
        return reinterpret_cast<WindowHandle>(
            wnd_call_on_ui([h] { return reinterpret_cast<intptr_t>(wnd_set_focus(h)); }));
    WindowHandle prev = wnd_get_focus();
    QWidget* w = wnd_widget(h);
    if (!w)
        return nullptr;
    // A widget that takes no focus and has no proxy is given ClickFocus so that setFocus takes
    // effect.
    if (w->focusPolicy() == Qt::NoFocus && !w->focusProxy())
        w->setFocusPolicy(Qt::ClickFocus);
    w->setFocus(Qt::OtherFocusReason);
    return prev;
}

// Only checks that the window exists. The size is ignored.
bool caret_create(WindowHandle h, int, int) {
    return wnd_rec(h) != nullptr;
}
bool caret_show(WindowHandle h) {
    WindowRec* rec = wnd_rec(h);
    if (!rec)
        return false;
    // Only records the state in the window's record.
    rec->caretShown = true;
    return true;
}
bool caret_hide(WindowHandle h) {
    WindowRec* rec = wnd_rec(h);
    if (!rec)
        return false;
    rec->caretShown = false;
    return true;
}
