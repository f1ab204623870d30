// The base of every window object, and the window group that lists them.
// All windows of the program share one window procedure, which finds the
// object for each message through the first group.
//
// Threads: the groups, their members and the current window are guarded by
// one lock, so the reader thread's FindByName and IsCurrent run while the
// user-interface thread makes and closes windows. The windows of a closed
// object are remembered, so their last messages (WM_CLOSE, WM_DESTROY) are
// never handed to the newest object as if its window were being created;
// an object deleted without Close leaves its group and stops being current.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "platform/window/window.h"
#include "ui/messages.h"

class MWndHandler;

// The objects of one group in order of construction; the first is the main
// frame, which holds every pane and is never hidden.
class MWndGroup {
  public:
    MWndGroup() = default;
    virtual ~MWndGroup();
    MWndGroup(const MWndGroup&) = delete;
    MWndGroup& operator=(const MWndGroup&) = delete;

    // A copy of the members, taken under the group lock (any thread).
    std::vector<MWndHandler*> Members() const;
    // Empties the process-wide list of groups (at exit, and between tests).
    static void ForgetAll();

  private:
    friend class MWndHandler;
    std::vector<MWndHandler*> members_;
};

class MWndHandler {
  public:
    MWndHandler(const char16_t* windowName, ModuleHandle instance, const char16_t* className,
                MWndGroup* group, const std::string& fontFace, int fontSize);
    virtual ~MWndHandler();
    MWndHandler(const MWndHandler&) = delete;
    MWndHandler& operator=(const MWndHandler&) = delete;

    virtual void Create(MWndHandler* parent, int iconId, int menuId);
    virtual void Close();
    virtual void Show();
    virtual void Hide();
    virtual void BringToFront();
    virtual void Activate();
    virtual void Clear();
    // Places controls under the command bar; nothing calls it any more, since
    // panes follow the frame through Place.
    virtual void Layout();
    virtual void Refresh();
    virtual void EnableCommand(uint32_t commandId, uint32_t flags);
    virtual void CheckCommand(uint32_t commandId, uint32_t flags);
    virtual intptr_t HandleMessage(WindowHandle hwnd, uint32_t message, uintptr_t wParam,
                                   intptr_t lParam);
    virtual void SetFont(WindowHandle target, const std::string& faceName, int size);
    virtual void SetLogFont(WindowHandle target, const LogFont& logFont);
    virtual void ApplyFont(WindowHandle target, FontHandle font);
    virtual void OnActivate(int active);

    // The frame was resized: a pane fills the frame's client area again, its
    // controls placed as at creation. Windows that are not panes (the frame,
    // pop-ups) keep their place.
    void FollowParentSize();

    // Any thread: blocks until the window's thread has brought it to the front.
    intptr_t RequestBringToFront();
    void AddChild(WindowHandle child);
    bool OwnsChild(WindowHandle child) const;
    bool IsCurrent() const;
    static MWndHandler* GetCurrent();
    // First object, in group order and then construction order, whose window
    // name equals `windowName` ignoring case. Any thread.
    static MWndHandler* FindByName(const char16_t* windowName);
    void SetFrameRects(const Rect& windowRect, const Rect& clientRect);
    // Keeps `h`'s window and client rectangles with their tops moved down by
    // the command bar's height, as a window's WM_SIZE does (`h`, since the
    // first size arrives before the handle is stored).
    void RecordFrameRects(WindowHandle h);

    WindowHandle Hwnd() const { return hwnd; }
    ModuleHandle Instance() const { return instance; }
    MWndHandler* ParentHandler() const { return parentHandler; }
    std::u16string WindowName() const { return windowName.data(); }
    std::u16string ClassName() const { return className.data(); }
    const std::string& FontFace() const { return fontFace; }
    int FontSize() const { return fontSize; }
    int MenuId() const { return menuId; }
    WindowHandle CommandBar() const { return commandBar; }
    const std::vector<WindowHandle>& Children() const { return children; }
    Rect WindowRect() const { return windowRect; }
    Rect ClientRect() const { return clientRect; }
    bool Registered() const { return registered; }

    // The window procedure of every class registered through Create.
    static intptr_t SharedWindowProc(WindowHandle hwnd, uint32_t message, uintptr_t wParam,
                                     intptr_t lParam);

  protected:
    // Places the window and its controls in the parent's client area; panes
    // do this at creation (FollowParentSize) and whenever the frame's size
    // changes.
    virtual void Place(const Rect& parentClient);
    // Makes a pane's own window, a child of the parent, still without a size.
    void CreatePaneWindow();
    // Height of the command-bar strip that runs across the top of each pane.
    static int CommandBarStrip();

    ModuleHandle instance = nullptr;
    WindowHandle hwnd = nullptr;
    WindowHandle parentHwnd = nullptr;
    WindowHandle commandBar = nullptr;
    Rect windowRect;
    Rect clientRect;
    std::array<char16_t, 255> className{};
    std::array<char16_t, 255> windowName{};
    bool registered = false;
    MWndGroup* group = nullptr;
    MWndHandler* parentHandler = nullptr;
    std::vector<WindowHandle> children;
    std::string fontFace;
    int fontSize = -1;
    int menuId = 0;
};
