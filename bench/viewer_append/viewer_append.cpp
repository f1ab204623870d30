// Appends a long conversation to a visible viewer the way a chat pane writes
// it (name line, body, line break; then end of source and scroll to the
// bottom) and prints the time per message early and late in the conversation.
// A viewer that keeps pace shows a ratio near 1. Then a fresh viewer and the
// full one take turns for as many messages again, which compares the two
// under the same load even on a busy machine.
//
//   viewer_append [messages]          (10000 by default)
//   viewer_append [messages] --naive  also times a plain rich-text edit
//                                     that inserts block by block, for
//                                     comparison

#include "platform/htmlview/html_view_widget.h"

#include <QTextDocument>

#include <QApplication>
#include <QPixmap>
#include <QScrollBar>
#include <QTextBrowser>
#include <QTextCursor>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

const char* const kNameLines[] = {
    "<font face = \"Tahoma\" size = \"2\" color = \"#0000FF\"><b>alice:</b></font>",
    "<font face = \"Tahoma\" size = \"2\" color = \"#FF0000\"><b>bob:</b></font>",
};

std::string body_of(int i) {
    std::string body = "<font face = \"Tahoma\" size = \"2\">message number " + std::to_string(i) +
                       " about the weather, the trip on Saturday and who brings the tent";
    if (i % 3 == 0)
        body += " <IMG SRC = \"IDB_EMOTICON_HAPPY\"></IMG>";
    if (i % 7 == 0)
        body += " and a second one <IMG SRC = \"IDB_EMOTICON_WINK\"></IMG> here";
    return body + "</font>";
}

double median(std::vector<double> v) {
    if (v.empty())
        return 0;
    std::nth_element(v.begin(), v.begin() + std::ptrdiff_t(v.size() / 2), v.end());
    return v[v.size() / 2];
}

// CPU time of this thread: unlike the wall clock, it does not count the
// time other programs on a busy machine take from us.
double thread_cpu_ms() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

double resident_mb() {
    long pages = 0, resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(f);
    }
    return double(resident) * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

struct Figures {
    double first = 0, last = 0;       // wall clock
    double firstCpu = 0, lastCpu = 0; // this thread's CPU time
};

struct Samples {
    std::vector<double> wall, cpu; // ms per message
};

template <typename AppendOne> Samples time_each(int count, AppendOne&& append_one) {
    Samples s{std::vector<double>(size_t(count)), std::vector<double>(size_t(count))};
    for (int i = 0; i < count; ++i) {
        const auto start = Clock::now();
        const double startCpu = thread_cpu_ms();
        append_one(i);
        QCoreApplication::processEvents();
        s.cpu[size_t(i)] = thread_cpu_ms() - startCpu;
        s.wall[size_t(i)] = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    }
    return s;
}

template <typename AppendOne> Figures time_messages(int count, AppendOne&& append_one) {
    const Samples s = time_each(count, append_one);
    const auto window = std::ptrdiff_t(std::max(1, std::min(1000, count / 10)));
    Figures f;
    f.first = median({s.wall.begin(), s.wall.begin() + window});
    f.last = median({s.wall.end() - window, s.wall.end()});
    f.firstCpu = median({s.cpu.begin(), s.cpu.begin() + window});
    f.lastCpu = median({s.cpu.end() - window, s.cpu.end()});
    return f;
}

// Medians of the even (first) and the odd (last) samples.
Figures split_alternating(const Samples& s) {
    std::vector<double> wall[2], cpu[2];
    for (size_t i = 0; i < s.wall.size(); ++i) {
        wall[i % 2].push_back(s.wall[i]);
        cpu[i % 2].push_back(s.cpu[i]);
    }
    return {median(wall[0]), median(wall[1]), median(cpu[0]), median(cpu[1])};
}

void print(const char* what, int count, const Figures& f) {
    const int window = std::max(1, std::min(1000, count / 10));
    std::printf("%-10s %6d messages, median ms per message over the first and the last %d:\n", what,
                count, window);
    std::printf("  wall clock  first %.3f  last %.3f  last/first %.2f\n", f.first, f.last,
                f.first > 0 ? f.last / f.first : 0.0);
    std::printf("  thread CPU  first %.3f  last %.3f  last/first %.2f\n", f.firstCpu, f.lastCpu,
                f.firstCpu > 0 ? f.lastCpu / f.firstCpu : 0.0);
}

} // namespace

int main(int argc, char** argv) {
    if (!std::getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    int count = 10000;
    bool naive = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--naive") == 0)
            naive = true;
        else
            count = std::max(10, std::atoi(argv[i]));
    }

    QPixmap emoticon(19, 19);
    emoticon.fill(Qt::yellow);
    auto prepare = [&emoticon](HtmlViewWidget& v) {
        v.resize(480, 640);
        v.set_image_request_handler(
            [&v, &emoticon](const QString&, const QString&, uint32_t cookie) {
                v.set_image(cookie, emoticon, QSize(19, 19));
            });
        v.show();
        v.clear();
    };
    // One incoming message, as a chat pane writes it.
    auto append = [](HtmlViewWidget& v, int i) {
        v.add_text(kNameLines[i % 2]);
        v.add_text(body_of(i));
        v.add_text("<br>");
        v.end_of_source();
        v.scroll_to_bottom();
    };

    HtmlViewWidget view;
    prepare(view);
    const Figures ours = time_messages(count, [&](int i) { append(view, i); });
    print("viewer", count, ours);

    // The same comparison under the same load: a fresh viewer and the full
    // one take turns, so a busy machine slows both alike.
    {
        HtmlViewWidget fresh;
        prepare(fresh);
        const int window = std::max(1, std::min(1000, count / 10));
        const Figures paired = split_alternating(time_each(2 * window, [&](int i) {
            if (i % 2 == 0)
                append(fresh, i / 2);
            else
                append(view, count + i / 2);
        }));
        std::printf("paired: a fresh viewer's first %d messages and %d more on the full viewer, "
                    "taking turns:\n",
                    window, window);
        std::printf("  wall clock  fresh %.3f  full %.3f  full/fresh %.2f\n", paired.first,
                    paired.last, paired.first > 0 ? paired.last / paired.first : 0.0);
        std::printf("  thread CPU  fresh %.3f  full %.3f  full/fresh %.2f\n", paired.firstCpu,
                    paired.lastCpu, paired.firstCpu > 0 ? paired.lastCpu / paired.firstCpu : 0.0);
    }
    std::printf("full viewer at the end: %d blocks, %.0f px high; resident memory %.1f MB\n",
                view.document()->blockCount(), view.document_height(), resident_mb());

    if (naive) {
        // The plain way: one rich-text edit, a block per line, HTML inserted
        // with the cursor at the end.
        const int naiveCount = std::min(count, 3000);
        QTextBrowser browser;
        browser.resize(480, 640);
        browser.document()->setUndoRedoEnabled(false);
        browser.show();
        const Figures plain = time_messages(naiveCount, [&](int i) {
            QTextCursor cursor(browser.document());
            cursor.movePosition(QTextCursor::End);
            cursor.insertHtml(QString::fromUtf8(kNameLines[i % 2]) +
                              QString::fromStdString(body_of(i)));
            cursor.insertBlock();
            browser.verticalScrollBar()->setValue(browser.verticalScrollBar()->maximum());
        });
        print("plain edit", naiveCount, plain);
    }
    return 0;
}
