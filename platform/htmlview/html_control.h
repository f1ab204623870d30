#pragma once
// The HTML viewer as a window class of the window layer: once
// InitHTMLControl has run, a child window of class "DISPLAYCLASS" is a viewer
// that the program drives with messages and that reports to its parent with
// WM_NOTIFY. Text is narrow (UTF-8) HTML; pieces appended since the last
// clear form one document.

#include "platform/window/window.h"

#include <cstdint>

class HtmlViewWidget;

inline constexpr const char16_t* kDisplayClass = u"DISPLAYCLASS";

// Messages to a viewer.
enum : uint32_t {
    DTM_ADDTEXT = WM_USER + 101,  // wParam 0: lParam is HTML; otherwise plain text to show as it is
    DTM_SETIMAGE = WM_USER + 103, // lParam: const InlineImage*, the answer to an image request
    DTM_ENDOFSOURCE = WM_USER + 104, // what was appended is complete: lay it out and show it
    DTM_CLEAR = WM_USER + 113,       // empty the document
};

// Notification codes of the WM_NOTIFY the viewer sends its parent; lParam is
// an HtmlViewNotify, valid while the notification is being handled.
enum : uint32_t {
    NM_HOTSPOT = WM_USER + 101,      // a link was followed; target is its HREF
    NM_INLINE_IMAGE = WM_USER + 102, // an IMG wants its picture; target is its SRC
};

// Scrolling to the end is WM_VSCROLL with SB_BOTTOM, sent to the viewer's
// first child window (or to the viewer).

struct HtmlViewNotify {
    NotifyHeader hdr;
    const char* target = nullptr; // narrow text
    const char* data = nullptr;   // narrow text; empty
    uint32_t cookie = 0;          // to be given back with the picture
};

// The answer to an image request. The bitmap is drawn at width x height
// (its own size when either is 0). With `owned` set the viewer deletes the
// bitmap; otherwise it copies the picture and the sender keeps the bitmap.
struct InlineImage {
    uint32_t cookie = 0;
    uint32_t height = 0;
    uint32_t width = 0;
    BitmapHandle bitmap = nullptr;
    uint32_t owned = 0;
};

// Registers the viewer's window class; later calls change nothing and
// succeed. Needs wnd_init first; false without it.
bool InitHTMLControl(ModuleHandle instance);

// The widget of a viewer window, or null when the handle names no viewer.
HtmlViewWidget* html_view_of(WindowHandle viewer);
// The viewer's first child window, to which scroll requests go.
WindowHandle html_view_inner(WindowHandle viewer);
