#pragma once
// Watches one chat pane's viewer from the user-interface thread, through
// the window layer's subclassing: notes when each "ping N" line has been
// laid out and answers it through the pane's own edit box and "Send", as a
// user would; during a flood it counts the flood's lines and checks their
// order.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <vector>

#include "platform/window/window.h"

class MChatWnd;

class LineWatch {
  public:
    using Clock = std::chrono::steady_clock;
    enum class Kind { None, Burst, Presence };

    // User-interface thread. Numbers 0 .. count-1 keep their time shown.
    LineWatch(MChatWnd* pane, size_t count);
    ~LineWatch();
    LineWatch(const LineWatch&) = delete;
    LineWatch& operator=(const LineWatch&) = delete;
    // Gives the viewer its own procedure back (user-interface thread).
    void Stop();

    // Any thread: when the line "ping n" was laid out, or the zero time.
    Clock::time_point ShownAt(long n) const;

    // User-interface thread: counts the lines of one flood from now on.
    void StartCounting(Kind kind);
    // Any thread.
    long Counted() const { return counted.load(); }
    long OutOfOrder() const { return outOfOrder.load(); }
    Clock::time_point LastLineAt() const {
        return Clock::time_point(Clock::duration(lastLineAt.load()));
    }

  private:
    static intptr_t Proc(WindowHandle h, uint32_t message, uintptr_t wParam, intptr_t lParam);
    void OnPiece(const char* html);
    void OnLineEnd();
    void Answer(long n);

    MChatWnd* pane;
    WindowHandle viewer;
    WindowProc original = nullptr;
    std::vector<std::atomic<int64_t>> shownAt;

    // User-interface thread only.
    long pendingPing = -1;
    bool lineCounted = false;
    Kind kind = Kind::None;

    std::atomic<long> counted{0};
    std::atomic<long> outOfOrder{0};
    std::atomic<int64_t> lastLineAt{0};
};
