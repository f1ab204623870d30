// Floods the headlines pane as strangers did (10,000 headlines of 1 KB,
// then 5,000 of 10 KB, from many senders), prints what the pane keeps and
// the memory that costs, then brings the pane forward on the index and on
// each source's page and prints the longest stretch the user-interface
// thread went without turning its loop (a timer ticking on every turn
// measures it) and how long the whole page took. As a baseline in the same
// run, the same pages are written into the viewer in one go, as a pane that
// builds its page in one call would.
//
//   headline_page [body bytes] [sources]     (10240 and 10 by default)

#include <QApplication>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "footprint/proc_sample.h"
#include "platform/htmlview/html_control.h"
#include "ui/MHeadlineWnd.h"
#include "ui/ProgramModule.h"
#include "ui/pane_frame.h"

namespace {

using Clock = std::chrono::steady_clock;

// A body of about `bytes` bytes: words, some bold, a link, line breaks.
std::string body_of(int i, size_t bytes) {
    std::string body;
    while (body.size() < bytes)
        body += "Item " + std::to_string(i) + " reports <b>news</b> from the field, with " +
                "<a href=\"https://news.example/" + std::to_string(i) + "\">a link</a>\n";
    return body;
}

// What the process itself allocated and holds (heap, stacks), in MB.
double own_memory_mb() {
    return double(sample_memory(getpid()).anon_kib) / 1024.0;
}

struct Stall {
    double longestMs = 0;    // the longest time between two turns of the loop
    double longestCpuMs = 0; // the most CPU time spent between two turns
    double totalMs = 0;      // until the page was whole
};

// Runs `start` from inside the loop and turns the loop until `done`, timing
// the gaps between turns.
template <typename Start, typename Done> Stall measure(Start start, Done done) {
    Stall s;
    QEventLoop loop;
    auto last = Clock::now();
    double lastCpu = this_thread_cpu_ms();
    const auto begin = last;
    bool started = false;
    QTimer tick;
    tick.setInterval(0);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const auto now = Clock::now();
        const double gap = std::chrono::duration<double, std::milli>(now - last).count();
        s.longestMs = std::max(s.longestMs, gap);
        const double cpu = this_thread_cpu_ms();
        s.longestCpuMs = std::max(s.longestCpuMs, cpu - lastCpu);
        lastCpu = cpu;
        last = now;
        if (!started) {
            started = true;
            start();
        } else if (done()) {
            s.totalMs = std::chrono::duration<double, std::milli>(now - begin).count();
            loop.quit();
        }
    });
    tick.start();
    loop.exec();
    return s;
}

} // namespace

int main(int argc, char** argv) {
    if (!std::getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    wnd_init(argc, argv);
    const size_t bytes = argc > 1 ? size_t(std::max(100, std::atoi(argv[1]))) : 10240;
    const int sourceCount = argc > 2 ? std::max(1, std::atoi(argv[2])) : 10;
    if (!InitHTMLControl(ProgramModule()))
        return 3;
    MWndGroup group;
    PaneFrame frame(&group, u"BENCHFRAME", 480, 640);
    frame.Create(nullptr, 0, 0);
    MHeadlineWnd pane(ProgramModule(), kHeadlineWindowClass, &group, "Tahoma", 9);
    pane.Create(&frame, 0, 253);
    pane.Show();
    wnd_process_pending();

    // The flood: every small headline from a sender of its own, then the
    // large ones from a few senders.
    const double before = own_memory_mb();
    const std::string small = body_of(0, 1024);
    for (int i = 0; i < 10000; ++i)
        pane.AddHeadline("stranger" + std::to_string(i) + "@example.org",
                         "Small " + std::to_string(i), small, "");
    for (int i = 0; i < 5000; ++i)
        pane.AddHeadline("source" + std::to_string(i % sourceCount) + "@news.example",
                         "Large " + std::to_string(i), body_of(i, bytes),
                         "https://news.example/" + std::to_string(i));
    wnd_process_pending();
    std::printf("after 10,000 headlines of 1 KB and 5,000 of %zu bytes:\n", bytes);
    std::printf("  kept %zu headlines from %zu sources; the program's own memory grew by %.1f MB\n",
                pane.HeadlineCount(), pane.SourceNames().size(), own_memory_mb() - before);

    // The pages as the pane builds them, and in one go for comparison.
    std::vector<std::string> pages{"index"};
    for (size_t n = 0; n < pane.SourceNames().size(); ++n)
        pages.push_back(HeadlineSourcePage(n));
    Stall worstSliced, worstWhole;
    std::string worstPage;
    for (const std::string& page : pages) {
        const Stall sliced =
            measure([&] { pane.FollowLink(page); }, [&] { return !pane.PageBuilding(); });
        if (sliced.longestCpuMs > worstSliced.longestCpuMs) {
            worstSliced = sliced;
            worstPage = page;
        }
        // The baseline: the finished page's pieces written in one call.
        const Stall whole = measure(
            [&] {
                pane.Clear();
                pane.AppendHtmlLine(pane.PagePieces(page));
                pane.EndOfSource();
            },
            [] { return true; });
        if (whole.longestCpuMs > worstWhole.longestCpuMs)
            worstWhole = whole;
    }
    std::printf("showing %zu pages, the longest stall of the user-interface thread (page %s),\n"
                "in its CPU time (and on the wall clock, which a busy machine inflates):\n",
                pages.size(), worstPage.c_str());
    std::printf("  in slices %.1f ms (%.1f)  in one go %.1f ms (%.1f)  ratio %.2f\n",
                worstSliced.longestCpuMs, worstSliced.longestMs, worstWhole.longestCpuMs,
                worstWhole.longestMs,
                worstWhole.longestCpuMs > 0 ? worstSliced.longestCpuMs / worstWhole.longestCpuMs
                                            : 0.0);
    std::printf("  the sliced page was whole after %.1f ms\n", worstSliced.totalMs);
    pane.Destroy();
    frame.Close();
    return 0;
}
