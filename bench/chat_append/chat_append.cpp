// Writes a long conversation into a visible chat pane the way the session
// writes incoming messages (name line, body with emoticons, line break, each
// piece in the pane's font, then the end of the source) and prints the time
// per message early and late in the conversation. A pane that keeps pace
// shows a ratio near 1. Then prints the resident memory each kept message
// costs.
//
//   chat_append [messages]     (10000 by default; 100000 for the memory figure)
//   chat_append [messages] --breakdown
//                              then also prints the document's formats and
//                              how much of the memory emptying it gives back

#include <QApplication>
#include <QTextDocument>
#include <QTextFormat>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <malloc.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "chat/MChatWnd.h"
#include "platform/htmlview/html_control.h"
#include "platform/htmlview/html_view_widget.h"
#include "ui/ProgramModule.h"

namespace {

using Clock = std::chrono::steady_clock;

class Frame : public MWndHandler {
  public:
    explicit Frame(MWndGroup* g)
        : MWndHandler(u"Palavero", ProgramModule(), u"BENCHFRAME", g, "", -1) {}
    void Create(MWndHandler* parent, int iconId, int menu) override {
        MWndHandler::Create(parent, iconId, menu);
        hwnd = wnd_create(0, className.data(), windowName.data(), WS_VISIBLE, 0, 0, 480, 640,
                          nullptr, 0, instance);
    }
};

std::string body_of(int i) {
    std::string body = "message number " + std::to_string(i) +
                       " about the weather, the trip on Saturday and who brings the tent";
    if (i % 3 == 0)
        body += " :-)";
    if (i % 7 == 0)
        body += " and a second one ;) here <b>with bold</b>";
    return body;
}

double median(std::vector<double> v) {
    if (v.empty())
        return 0;
    std::nth_element(v.begin(), v.begin() + std::ptrdiff_t(v.size() / 2), v.end());
    return v[v.size() / 2];
}

double resident_kb() {
    long pages = 0, resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(f);
    }
    return double(resident) * double(sysconf(_SC_PAGESIZE)) / 1024.0;
}

} // namespace

int main(int argc, char** argv) {
    if (!std::getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    wnd_init(argc, argv);
    int count = 10000;
    bool breakdown = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--breakdown") == 0)
            breakdown = true;
        else
            count = std::max(10, std::atoi(argv[i]));
    }
    if (!InitHTMLControl(ProgramModule()))
        return 3;
    MWndGroup group;
    Frame frame(&group);
    frame.Create(nullptr, 0, 0);
    MChatWnd pane({"alice@example.org", "Alice", ""}, "bob", "", u"alice@example.org",
                  ProgramModule(), kChatWndClass, &group, "Tahoma", 9);
    pane.Create(&frame, 0, 221);
    pane.Show();
    pane.WriteHeader();
    wnd_process_pending();

    const double before = resident_kb();
    std::vector<double> ms(static_cast<size_t>(count), 0.0);
    for (int i = 0; i < count; ++i) {
        const auto start = Clock::now();
        pane.AppendLine({ChatLineKind::Incoming, i % 2 ? "Alice" : "alice", "", 0, body_of(i)});
        QCoreApplication::processEvents();
        ms[size_t(i)] = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    }
    const double after = resident_kb();

    const auto window = std::ptrdiff_t(std::max(1, std::min(1000, count / 10)));
    const double first = median({ms.begin(), ms.begin() + window});
    const double last = median({ms.end() - window, ms.end()});
    std::printf("chat pane  %d messages, median ms per message over the first and the last %d:\n",
                count, int(window));
    std::printf("  first %.3f  last %.3f  last/first %.2f\n", first, last,
                first > 0 ? last / first : 0.0);
    const QTextDocument* doc = html_view_of(pane.Viewer())->document();
    std::printf("  %d blocks, %d characters kept\n", doc->blockCount(), doc->characterCount());
    std::printf("resident memory: %.1f MB before, %.1f MB after; %.2f KB per kept message\n",
                before / 1024, after / 1024, (after - before) / count);
    if (breakdown) {
        // What the document holds, as opposed to what the heap keeps.
        malloc_trim(0);
        const double trimmed = resident_kb();
        const int formats = int(doc->allFormats().size());
        pane.Clear();
        QCoreApplication::processEvents();
        malloc_trim(0);
        const double cleared = resident_kb();
        std::printf("  %d formats in the document\n", formats);
        std::printf("  emptying the document gives back %.2f KB per message; %.2f KB stay\n",
                    (trimmed - cleared) / count, (cleared - before) / count);
    }
    pane.Close();
    frame.Close();
    return 0;
}
