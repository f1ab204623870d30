#pragma once
// Links in a viewer as the user meets them: every link with its text, a
// click in the middle of one, and a stand-in web opener that records the
// arguments it is started with.
#include <QPoint>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "platform/htmlview/html_view_widget.h"

struct Anchor {
    std::string label;
    std::string href;
    bool operator==(const Anchor&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const Anchor& a) {
    return os << "[" << a.label << " -> " << a.href << "]";
}

// Every link of the document in order, with its text.
inline std::vector<Anchor> viewer_anchors(HtmlViewWidget* view) {
    std::vector<Anchor> found;
    int lastEnd = -1;
    for (QTextBlock b = view->document()->begin(); b.isValid(); b = b.next())
        for (auto it = b.begin(); !it.atEnd(); ++it) {
            const QTextFragment f = it.fragment();
            const QString href = f.charFormat().anchorHref();
            if (href.isEmpty())
                continue;
            if (!found.empty() && found.back().href == href.toStdString() &&
                !found.back().label.empty() && f.position() == lastEnd)
                found.back().label += f.text().toStdString();
            else
                found.push_back({f.text().toStdString(), href.toStdString()});
            lastEnd = f.position() + f.length();
        }
    return found;
}

// Clicks the middle of the first link whose text is `label`; false when no
// link shows that text.
inline bool click_link(HtmlViewWidget* view, const std::string& label) {
    for (QTextBlock b = view->document()->begin(); b.isValid(); b = b.next())
        for (auto it = b.begin(); !it.atEnd(); ++it) {
            const QTextFragment f = it.fragment();
            if (f.charFormat().anchorHref().isEmpty() || f.text().toStdString() != label)
                continue;
            const QPoint point = view->character_rect(f.position() + f.length() / 2).center();
            QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, point);
            return true;
        }
    return false;
}

// Named as the program's web opener while it lives; each start is written
// down with its argument list.
class RecordingOpener {
  public:
    explicit RecordingOpener(const std::filesystem::path& folder) : log_(folder / "opened.txt") {
        const std::filesystem::path script = folder / "opener.sh";
        {
            std::ofstream out(script);
            // One line with the argument count, then each argument.
            out << "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" >> '" << log_.string() << "'\n";
        }
        std::filesystem::permissions(script, std::filesystem::perms::owner_all);
        setenv("PALAVERO_URL_OPENER", script.c_str(), 1);
    }
    ~RecordingOpener() { unsetenv("PALAVERO_URL_OPENER"); }
    RecordingOpener(const RecordingOpener&) = delete;
    RecordingOpener& operator=(const RecordingOpener&) = delete;

    // The calls so far: each is its argument list.
    std::vector<std::vector<std::string>> calls() const {
        std::vector<std::vector<std::string>> found;
        std::ifstream in(log_);
        std::string line;
        while (std::getline(in, line)) {
            const int count = std::atoi(line.c_str());
            std::vector<std::string> args;
            for (int i = 0; i < count && std::getline(in, line); ++i)
                args.push_back(line);
            found.push_back(args);
        }
        return found;
    }
    // Waits for the opener (started without waiting) to have written `n` calls.
    std::vector<std::vector<std::string>> wait_for(size_t n) const {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (calls().size() < n && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return calls();
    }

  private:
    std::filesystem::path log_;
};
