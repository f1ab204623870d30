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
#include <memory>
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

#include "link_clicks.h"
#include "pane_frame.h"

class HeadlineFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        MWndGroup::ForgetAll();
        ASSERT_TRUE(InitHTMLControl(ProgramModule()));
        folder = std::filesystem::temp_directory_path() /
                 ("headline_test_" + std::to_string(::getpid()) + "_" + std::to_string(++serial));
        std::filesystem::create_directories(folder);
        opener = std::make_unique<RecordingOpener>(folder);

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
        opener.reset();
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
        return viewer_anchors(view());
    }
    // Clicks the middle of the first link whose text is `label`.
    bool click(const std::string& label) {
        settle();
        return click_link(view(), label);
    }
    // The stand-in opener's calls so far: each is its argument list.
    std::vector<std::vector<std::string>> opened() const { return opener->calls(); }
    std::vector<std::vector<std::string>> wait_for_opened(size_t n) const {
        return opener->wait_for(n);
    }

    static inline int serial = 0;
    std::filesystem::path folder;
    std::unique_ptr<RecordingOpener> opener;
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
