// The program's own window messages.
#pragma once

#include "platform/window/wintypes.h"

// Sent to the main frame by other threads, which wait until it is handled.
// The session events of app/event.h carry these same numbers as their ids.
inline constexpr uint32_t MSG_OPENCHAT = 101;
inline constexpr uint32_t MSG_SESSIONSTARTED = 20132;
inline constexpr uint32_t MSG_SESSIONENDED = 20133;
inline constexpr uint32_t MSG_SHOWNOTICE = 20134;
// Sent to any pane: wParam is the pane's object; the pane comes to the front.
inline constexpr uint32_t MSG_BRINGTOFRONT = WM_USER + 20000;
static_assert(MSG_BRINGTOFRONT == 0x5220);
// Sent to an HTML pane by its appends: lParam is the sender's HtmlAppend
// (ui/MHtmlWnd.h), which the pane writes into the viewer on its own thread,
// so that a whole line crosses threads once.
inline constexpr uint32_t MSG_APPENDHTML = WM_USER + 20001;
