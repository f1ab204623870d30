// The headlines pane in a test frame (offscreen), with a stand-in roster
// window, a stand-in browser opener that records its arguments, and helpers
// that read the viewer's document and click its links as the user does.
#pragma once

#include <QTest>
#include <QTextBlock>
#include <QTextDocument>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/htmlview/html_control.h"
#include "platform/htmlview/html_view_widget.h"
#include "platform/window/ui_test_env.h"
#include "ui/MHeadlineWnd.h"
#include "ui/MRosterWnd.h"
#include "ui/ProgramModule.h"

#include "pane_frame.h"

struct Anchor {
    std::string label;
    std::string href;
    bool operator==(const Anchor&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const Anchor& a) {
    return os << "[" << a.label << " -> " << a.href << "]";
}

class HeadlineFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        MWndGroup::ForgetAll();
        ASSERT_TRUE(InitHTMLControl(ProgramModule()));
        folder = std::filesystem::temp_directory_path() /
                 ("headline_test_" + std::to_string(::getpid()) + "_" + std::to_string(++serial));
        std::filesystem::create_directories(folder);
        openerLog = folder / "opened.txt";
        const std::filesystem::path opener = folder / "opener.sh";
        {
            std::ofstream script(opener);
            // One line with the argument count, then each argument.
            script << "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" >> '" << openerLog.string() << "'\n";
        }
        std::filesystem::permissions(opener, std::filesystem::perms::owner_all);
        setenv("PALAVERO_URL_OPENER", opener.c_str(), 1);

        group = new MWndGroup;
        frame = new PaneFrame(group, u"T_HEADLINEFRAME", 480, 640);
        frame->Create(nullptr, 0, 0);
        roster =
            new MHtmlWnd(kRosterWindowName, ProgramModule(), u"T_ROSTERSTANDIN", group, "", -1);
        roster->Create(frame, 0, 0);
        pane = new MHeadlineWnd(ProgramModule(), kHeadlineWindowClass, group, "", -1);
        pane->Create(frame, 0, 253);
        ASSERT_NE(pane->Viewer(), nullptr);
        pane->BringToFront();
    }
    void TearDown() override {
        unsetenv("PALAVERO_URL_OPENER");
        pane->Destroy();
        roster->Close();
        frame->Close();
        delete pane;
        delete roster;
        delete frame;
        MWndGroup::ForgetAll();
        delete group;
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }

    HtmlViewWidget* view() const { return html_view_of(pane->Viewer()); }
    // Lets the pane finish what it does in later turns of the loop: the
    // index drawn again for new sources, the remaining slices of a page.
    void settle() const {
        wnd_process_pending();
        while (pane->PageBuilding())
            wnd_process_pending();
    }
    // The page on show, once whole.
    std::string text() const {
        settle();
        return view()->document()->toPlainText().toStdString();
    }

    // Every link of the page in order, with its text.
    std::vector<Anchor> anchors() const {
        settle();
        std::vector<Anchor> found;
        for (QTextBlock b = view()->document()->begin(); b.isValid(); b = b.next())
            for (auto it = b.begin(); !it.atEnd(); ++it) {
                const QTextFragment f = it.fragment();
                const QString href = f.charFormat().anchorHref();
                if (href.isEmpty())
                    continue;
                if (!found.empty() && found.back().href == href.toStdString() &&
                    found.back().label.size() > 0 && f.position() == lastEnd)
                    found.back().label += f.text().toStdString();
                else
                    found.push_back({f.text().toStdString(), href.toStdString()});
                lastEnd = f.position() + f.length();
            }
        return found;
    }

    // Clicks the middle of the first link whose text is `label`.
    bool click(const std::string& label) {
        settle();
        QTextDocument* doc = view()->document();
        for (QTextBlock b = doc->begin(); b.isValid(); b = b.next())
            for (auto it = b.begin(); !it.atEnd(); ++it) {
                const QTextFragment f = it.fragment();
                if (f.charFormat().anchorHref().isEmpty() || f.text().toStdString() != label)
                    continue;
                // The middle of one character inside the link.
                const QPoint point = view()->character_rect(f.position() + f.length() / 2).center();
                QTest::mouseClick(view()->viewport(), Qt::LeftButton, {}, point);
                return true;
            }
        return false;
    }

    // The stand-in opener's calls so far: each is its argument list.
    std::vector<std::vector<std::string>> opened() const {
        std::vector<std::vector<std::string>> calls;
        std::ifstream in(openerLog);
        std::string line;
        while (std::getline(in, line)) {
            const int count = std::atoi(line.c_str());
            std::vector<std::string> args;
            for (int i = 0; i < count && std::getline(in, line); ++i)
                args.push_back(line);
            calls.push_back(args);
        }
        return calls;
    }
    // Waits for the opener (started without waiting) to have written `n` calls.
    std::vector<std::vector<std::string>> wait_for_opened(size_t n) const {
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (opened().size() < n && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return opened();
    }

    static inline int serial = 0;
    mutable int lastEnd = -1;
    std::filesystem::path folder;
    std::filesystem::path openerLog;
    MWndGroup* group = nullptr;
    PaneFrame* frame = nullptr;
    MHtmlWnd* roster = nullptr;
    MHeadlineWnd* pane = nullptr;
};

inline size_t count_of(const std::string& text, const std::string& needle) {
    size_t n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
        ++n;
    return n;
}
