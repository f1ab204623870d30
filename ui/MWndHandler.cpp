/*
 * Keeps a process-wide registry of window objects and routes every window message to one of them.
 * A constructor adds the object to its group and puts the group in a global list; Close and the
 * destructor take it out again, and Close also marks its windows as retired. SharedWindowProc
 * finds the owner of a window under the lock, then calls that owner's HandleMessage after
 * releasing it. For a window no object owns yet, it falls back to the newest member. BringToFront
 * and Activate hide the group's other members and set the one current object that GetCurrent and
 * IsCurrent report.
 */
#include "ui/MWndHandler.h"

#include <QString>
#include <algorithm>
#include <atomic>
#include <mutex>
#include <set>

#include "platform/core/wide_text.h"

namespace {

// Guards the list of groups and every group's members: the session's reader
// thread looks windows up by name while the UI thread creates and closes them.
std::mutex g_lock;
std::vector<MWndGroup*> g_groups;
std::atomic<MWndHandler*> g_current{nullptr};
// Windows of closed objects. Their last messages (WM_CLOSE, WM_DESTROY)
// must not be taken for those of a window still being created, which would
// hand them to an unrelated object.
std::set<WindowHandle> g_retired;

// Copies at most N-1 characters and always terminates the result. A null source gives an empty
// name, and with N of 255 only the first 254 characters are kept.
template <size_t N> void copy_name(std::array<char16_t, N>& dst, const char16_t* src) {
    size_t i = 0;
    for (; src && src[i] && i + 1 < N; ++i)
        dst[i] = src[i];
    dst[i] = 0;
}

// Both strings must be terminated. Going through QString lets case folding reach letters beyond
// ASCII.
bool equal_ignoring_case(const char16_t* a, const char16_t* b) {
    return QString::compare(QString::fromUtf16(a), QString::fromUtf16(b), Qt::CaseInsensitive) == 0;
}

} // namespace

// ---- MWndGroup ----

MWndGroup::~MWndGroup() {
    std::lock_guard<std::mutex> lock(g_lock);
    // Drops only the group's entry in the global list, so SharedWindowProc and FindByName stop
    // walking it.
    g_groups.erase(std::remove(g_groups.begin(), g_groups.end(), this), g_groups.end());
}

std::vector<MWndHandler*> MWndGroup::Members() const {
    std::lock_guard<std::mutex> lock(g_lock);
    return members_;
}

void MWndGroup::ForgetAll() {
    std::lock_guard<std::mutex> lock(g_lock);
    // Groups themselves are not destroyed; only the lookup list and the current object are
    // dropped. After this, SharedWindowProc passes every message to the default procedure.
    g_groups.clear();
    g_current = nullptr;
}

// ---- MWndHandler ----

MWndHandler::MWndHandler(const char16_t* windowName_, ModuleHandle instance_,
                         const char16_t* className_, MWndGroup* group_,
                         const std::string& fontFace_, int fontSize_)
    : instance(instance_), group(group_), fontFace(fontFace_), fontSize(fontSize_) {
    copy_name(windowName, windowName_);
    copy_name(className, className_);
    if (!group)
        return;
    std::lock_guard<std::mutex> lock(g_lock);
    // A group is listed once, however many members it gets, so the list is in order of first use.
    if (std::find(g_groups.begin(), g_groups.end(), group) == g_groups.end())
        g_groups.push_back(group);
    // Members stay in construction order. BringToFront and Activate rely on it to skip index 0,
    // and SharedWindowProc takes the back as the window being created.
    group->members_.push_back(this);
}

MWndHandler::~MWndHandler() {
    // Objects are meant to be closed first; one that was not must still not
    // stay behind in a group as a dangling pointer.
    std::lock_guard<std::mutex> lock(g_lock);
    // Every listed group is scanned, not only `group`.
    for (MWndGroup* g : g_groups)
        g->members_.erase(std::remove(g->members_.begin(), g->members_.end(), this),
                          g->members_.end());
    MWndHandler* self = this;
    // Clears the current object only if it is still this one, so another object made current
    // meanwhile stays current.
    g_current.compare_exchange_strong(self, nullptr);
}

void MWndHandler::Create(MWndHandler* parent, int iconId, int menuId_) {
    // A second Create does nothing and keeps the first parent and menu id.
    if (registered)
        return;
    parentHandler = parent;
    // Reads the parent's handle now, so the parent's window must already exist.
    parentHwnd = parent ? parent->hwnd : nullptr;
    WindowClass cls;
    cls.style = CS_HREDRAW | CS_VREDRAW;
    cls.proc = &MWndHandler::SharedWindowProc;
    cls.module = instance;
    cls.icon = iconId ? icon_load(instance, iconId) : nullptr;
    cls.className = className.data();
    wnd_register_class(cls); // a second object of the same class finds it registered
    registered = true;
    menuId = menuId_;
}

void MWndHandler::Close() {
    {
        // This is done before any message is sent, so the WM_CLOSE and WM_DESTROY of these windows
        // already find them retired and go to no object.
        std::lock_guard<std::mutex> lock(g_lock);
        for (MWndGroup* g : g_groups)
            g->members_.erase(std::remove(g->members_.begin(), g->members_.end(), this),
                              g->members_.end());
        for (WindowHandle c : children)
            g_retired.insert(c);
        if (hwnd)
            g_retired.insert(hwnd);
    }
    // Children get WM_CLOSE before the object's own window, which is then destroyed. The object
    // itself is not deleted here.
    for (WindowHandle c : children)
        wnd_send(c, WM_CLOSE, 0, 0);
    if (hwnd) {
        wnd_send(hwnd, WM_CLOSE, 0, 0);
        wnd_destroy(hwnd);
    }
}

void MWndHandler::Show() {
    wnd_show(hwnd, true);
    for (WindowHandle c : children)
        wnd_show(c, true);
}

void MWndHandler::Hide() {
    wnd_show(hwnd, false);
    for (WindowHandle c : children)
        wnd_show(c, false);
}

void MWndHandler::BringToFront() {
    std::vector<MWndHandler*> members = group ? group->Members() : std::vector<MWndHandler*>{};
    // Starting at 1 keeps the group's first member, the main frame, from being hidden. With no
    // group, nothing is hidden.
    for (size_t i = 1; i < members.size(); ++i)
        if (members[i] != this)
            members[i]->Hide();
    wnd_show(hwnd, true);
    // Each window is raised along with the windows it owns, then each child in turn, so the last
    // child ends up in front.
    wnd_set_foreground(wnd_with_owned(hwnd));
    for (WindowHandle c : children) {
        wnd_show(c, true);
        wnd_set_foreground(wnd_with_owned(c));
    }
    g_current = this;
}

void MWndHandler::Activate() {
    std::vector<MWndHandler*> members = group ? group->Members() : std::vector<MWndHandler*>{};
    // Compares window handles rather than objects, so another object sharing this window is not
    // hidden.
    for (size_t i = 1; i < members.size(); ++i)
        if (members[i]->hwnd != hwnd)
            members[i]->Hide();
    wnd_show(hwnd, true);
    for (WindowHandle c : children)
        wnd_show(c, true);
    wnd_set_active(hwnd);
    g_current = this;
}

void MWndHandler::Clear() {}
void MWndHandler::Layout() {}
void MWndHandler::Place(const Rect&) {}

void MWndHandler::FollowParentSize() {
    Rect rc;
    // Placement happens only when this object has a window, there is a parent window, and the
    // parent's client rectangle can be read.
    if (hwnd && parentHwnd && wnd_get_client_rect(parentHwnd, &rc))
        Place(rc);
}

void MWndHandler::CreatePaneWindow() {
    // Position and size start at zero until Place gives the pane its area.
    hwnd = wnd_create(0, className.data(), windowName.data(),
                      WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN, 0, 0, 0, 0,
                      parentHwnd, 0, instance);
}

int MWndHandler::CommandBarStrip() {
    // Menu height plus a top and a bottom edge; a menu of 26 with edges of 2 gives 30.
    return system_metric(SM_CYMENU) + 2 * system_metric(SM_CYEDGE);
}

void MWndHandler::Refresh() {
    // Invalidates with erase, forces an update, and then sends WM_PAINT once more.
    auto redraw = [](WindowHandle w) {
        wnd_invalidate(w, true);
        wnd_update(w);
        wnd_send(w, WM_PAINT, 0, 0);
    };
    for (WindowHandle c : children)
        redraw(c);
    redraw(hwnd);
}

void MWndHandler::EnableCommand(uint32_t commandId, uint32_t flags) {
    menu_enable_item(cmdbar_menu(commandBar, 0), commandId, flags);
}

void MWndHandler::CheckCommand(uint32_t commandId, uint32_t flags) {
    menu_check_item(cmdbar_menu(commandBar, 0), commandId, flags);
}

intptr_t MWndHandler::HandleMessage(WindowHandle hwnd_, uint32_t message, uintptr_t wParam,
                                    intptr_t lParam) {
    switch (message) {
    case WM_ACTIVATE:
        // Goes to the current object, which need not be this one, with the activation state from
        // the low word of wParam. The message counts as handled even when nothing is current.
        if (MWndHandler* current = GetCurrent())
            current->OnActivate(LOWORD(wParam));
        return 1;
    case WM_WININICHANGE:
        return 1;
    case MSG_BRINGTOFRONT:
        // Runs on the window's own thread; RequestBringToFront sends this message and waits for
        // it.
        BringToFront();
        return 1;
    default:
        return wnd_default_proc(hwnd_, message, wParam, lParam);
    }
}

void MWndHandler::SetFont(WindowHandle target, const std::string& faceName, int size) {
    // An empty face or a size of -1, the default of fontSize, leaves the font untouched and stores
    // nothing.
    if (faceName.empty() || size == -1)
        return;
    LogFont lf;
    lf.height = size;
    lf.charSet = DEFAULT_CHARSET;
    // Limits the face to 255 characters so it fits the 256-wide field with its terminator.
    wide_copy(lf.faceName, 256, wide_from_utf8(faceName, 255));
    SetLogFont(target, lf);
    // Overwrites what SetLogFont stored, so the stored size is the one passed in, not the
    // converted point value.
    fontFace = faceName;
    fontSize = size;
}

void MWndHandler::SetLogFont(WindowHandle target, const LogFont& logFont) {
    FontHandle font = font_create(logFont);
    ApplyFont(target, font);
    int dpi = screen_dpi_y();
    if (dpi == 0)
        dpi = 1;
    // Converts height to points: 16 at 96 dpi gives 16 * 72 / 96 = 12, with integer division.
    fontSize = (logFont.height * 72) / dpi;
    fontFace = utf8_from_wide(logFont.faceName);
}

void MWndHandler::ApplyFont(WindowHandle target, FontHandle font) {
    // A null target means the object's own window; 1 asks the window to redraw.
    wnd_send(target ? target : hwnd, WM_SETFONT, reinterpret_cast<uintptr_t>(font), 1);
}

void MWndHandler::OnActivate(int) {}

intptr_t MWndHandler::RequestBringToFront() {
    return wnd_send(hwnd, MSG_BRINGTOFRONT, reinterpret_cast<uintptr_t>(this), 0);
}

void MWndHandler::AddChild(WindowHandle child) {
    // Locked because SharedWindowProc reads the children through OwnsChild on another thread.
    std::lock_guard<std::mutex> lock(g_lock);
    children.push_back(child);
}

bool MWndHandler::OwnsChild(WindowHandle child) const {
    // Takes no lock, since SharedWindowProc calls it while already holding the lock.
    return std::find(children.begin(), children.end(), child) != children.end();
}

bool MWndHandler::IsCurrent() const {
    return g_current.load() == this;
}

MWndHandler* MWndHandler::GetCurrent() {
    return g_current.load();
}

MWndHandler* MWndHandler::FindByName(const char16_t* name) {
    if (!name)
        return nullptr;
    std::lock_guard<std::mutex> lock(g_lock);
    // Searches groups in list order and members in construction order, so among duplicate names
    // the first one wins.
    for (MWndGroup* g : g_groups)
        for (MWndHandler* h : g->members_)
            if (equal_ignoring_case(h->windowName.data(), name))
                return h;
    return nullptr;
}

void MWndHandler::SetFrameRects(const Rect& window, const Rect& client) {
    windowRect = window;
    clientRect = client;
}

void MWndHandler::RecordFrameRects(WindowHandle h) {
    Rect window, client;
    wnd_get_window_rect(h, &window);
    wnd_get_client_rect(h, &client);
    const int bar = system_metric(SM_CYMENU);
    // Both tops become the bar height and both bottoms grow by it. With a bar of 26 and a client
    // of 0,0–240,294, the stored client is 0,26–240,320.
    window.top = client.top = bar;
    window.bottom += bar;
    client.bottom += bar;
    SetFrameRects(window, client);
}

intptr_t MWndHandler::SharedWindowProc(WindowHandle h, uint32_t message, uintptr_t wParam,
                                       intptr_t lParam) {
    MWndHandler* target = nullptr;
    MWndHandler* newest = nullptr;
    {
        std::lock_guard<std::mutex> lock(g_lock);
        // Checked first, so a retired window never matches, even if an object still lists it.
        if (g_groups.empty() || g_retired.count(h)) {
            // No objects yet, or the window of an object that was closed.
            target = nullptr;
        } else {
            // Only the first group is searched.
            const std::vector<MWndHandler*>& members = g_groups.front()->members_;
            for (MWndHandler* m : members)
                if (m->hwnd == h || m->OwnsChild(h)) {
                    target = m;
                    break;
                }
            // The newest member is only remembered here, so message handling runs after the lock
            // is released.
            if (!target && !members.empty())
                newest = members.back();
        }
    }
    if (target) {
        // WM_COMMAND goes to the parent first; the parent's result is dropped and the target's is
        // returned.
        if (message == WM_COMMAND && target->parentHandler)
            target->parentHandler->HandleMessage(h, message, wParam, lParam);
        return target->HandleMessage(h, message, wParam, lParam);
    }
    // A window not yet claimed is being created by the newest object.
    if (newest)
        return newest->HandleMessage(h, message, wParam, lParam);
    // Reached when there are no groups, the window is retired, or the first group is empty.
    return wnd_default_proc(h, message, wParam, lParam);
}
