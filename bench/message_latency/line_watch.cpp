/*
 * Replaces the viewer's window procedure with a static one that looks at each piece of text before
 * the viewer's own procedure gets it and acts on the end of a line only after that procedure has
 * laid it out. A "ping N" piece is held until its line ends; then its time is stored and "pong N"
 * is sent through the message loop. During a flood, burst or presence pieces are counted and
 * checked for order. Only one watch works at a time, as the procedure finds it through one global
 * that the constructor sets and Stop clears.
 */
#include "line_watch.h"

#include <QCoreApplication>
#include <QTimer>

#include <cstdlib>
#include <cstring>
#include <string>

#include "chat/MChatWnd.h"
#include "platform/core/wide_text.h"
#include "platform/htmlview/html_control.h"

namespace {

// The procedure is a plain function: it finds its watch here.
LineWatch* g_watch = nullptr;

// The number after `word` in a piece, or -1.
long number_after(const char* html, const char* word) {
    const char* at = std::strstr(html, word);
    if (!at)
        return -1;
    at += std::strlen(word);
    char* end = nullptr;
    // Leading spaces are skipped; with no digits after the word, end stays at `at` and the result
    // is -1, e.g. "ping x".
    const long n = std::strtol(at, &end, 10);
    return end != at ? n : -1;
}

} // namespace

LineWatch::LineWatch(MChatWnd* pane_, size_t count)
    : pane(pane_), viewer(pane_->Viewer()), shownAt(count) {
    g_watch = this;
    original = wnd_set_proc(viewer, &LineWatch::Proc);
}

LineWatch::~LineWatch() {
    Stop();
}

void LineWatch::Stop() {
    // The procedure is put back only while the viewer still exists; clearing `original` makes the
    // destructor's second Stop harmless.
    if (original && wnd_is_window(viewer))
        wnd_set_proc(viewer, original);
    original = nullptr;
    g_watch = nullptr;
}

LineWatch::Clock::time_point LineWatch::ShownAt(long n) const {
    if (n < 0 || size_t(n) >= shownAt.size())
        return {};
    // A slot never written holds 0, which reads back as the clock's zero time.
    return Clock::time_point(Clock::duration(shownAt[size_t(n)].load()));
}

void LineWatch::StartCounting(Kind k) {
    kind = k;
    counted = 0;
    outOfOrder = 0;
    lastLineAt = 0;
}

intptr_t LineWatch::Proc(WindowHandle h, uint32_t message, uintptr_t wParam, intptr_t lParam) {
    LineWatch* self = g_watch;
    if (!self || !self->original)
        return wnd_default_proc(h, message, wParam, lParam);
    if (message == DTM_ADDTEXT && wParam == 0 && lParam)
        self->OnPiece(reinterpret_cast<const char*>(lParam));
    const intptr_t result = wnd_call_proc(self->original, h, message, wParam, lParam);
    // The line counts as shown once the viewer has laid it out.
    if (message == DTM_ENDOFSOURCE)
        self->OnLineEnd();
    return result;
}

void LineWatch::OnPiece(const char* html) {
    // A ping line returns here, so it never counts as a flood line.
    if (const long n = number_after(html, "ping "); n >= 0) {
        pendingPing = n;
        return;
    }
    if (kind == Kind::Burst) {
        if (const long n = number_after(html, "burst "); n >= 0) {
            // Line n should arrive when n lines have been counted: after 0 and 1, a "burst 3"
            // finds counted at 2 and counts as out of order.
            if (n != counted.load())
                ++outOfOrder;
            ++counted;
            lineCounted = true;
        }
    } else if (kind == Kind::Presence) {
        const bool online = std::strstr(html, "is online.") != nullptr;
        const bool offline = std::strstr(html, "is offline.") != nullptr;
        if (online || offline) {
            // Bob alternates, starting with "available".
            if (online != (counted.load() % 2 == 0))
                ++outOfOrder;
            ++counted;
            lineCounted = true;
        }
    }
}

void LineWatch::OnLineEnd() {
    const int64_t now = Clock::now().time_since_epoch().count();
    if (lineCounted) {
        lastLineAt = now;
        lineCounted = false;
    }
    if (pendingPing < 0)
        return;
    const long n = pendingPing;
    pendingPing = -1;
    // A number past the table is not timed but is still answered.
    if (size_t(n) < shownAt.size())
        shownAt[size_t(n)] = now;
    // Answered from the message loop, after the line's own call has
    // returned, as a user's answer would be.
    QTimer::singleShot(0, qApp, [this, n] { Answer(n); });
}

void LineWatch::Answer(long n) {
    // A timer that fires after Stop does nothing.
    if (!g_watch)
        return;
    wnd_set_text(pane->EditBox(), wide_from_utf8("pong " + std::to_string(n)).c_str());
    wnd_send(pane->SendButton(), BM_CLICK);
}
