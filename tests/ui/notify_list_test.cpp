// The pop-up notices: shown through the main frame from another thread,
// kept in order of creation, and the newest one reached by the frame's
// commands; closing kills the pop-up's timer and keeps its entry.
#include <QTextDocument>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/htmlview/html_control.h"
#include "platform/htmlview/html_view_widget.h"
#include "platform/window/ui_test_env.h"
#include "ui/MNotifyList.h"
#include "ui/ProgramModule.h"

#include "pane_frame.h"

namespace {

::testing::Environment* const kEnv = ::testing::AddGlobalTestEnvironment(new UiEnvironment);

// A main frame that routes MSG_SHOWNOTICE and the notice commands to the
// list, as the program's frame does, and records the commands it sees.
class NoticeFrame : public PaneFrame {
  public:
    using PaneFrame::PaneFrame;
    MNotifyList* list = nullptr;
    std::vector<uint32_t> commands;
    intptr_t HandleMessage(WindowHandle h, uint32_t message, uintptr_t wParam,
                           intptr_t lParam) override {
        if (message == MSG_SHOWNOTICE && list)
            return list->HandleShowNotice(lParam);
        if (message == WM_COMMAND && list) {
            commands.push_back(LOWORD(wParam));
            if (LOWORD(wParam) == kNoticeChatCommand) {
                list->ChatWithLatest();
                list->CloseLatest();
            } else if (LOWORD(wParam) == IDCANCEL) {
                list->CloseLatest();
            }
            return 1;
        }
        return PaneFrame::HandleMessage(h, message, wParam, lParam);
    }
};

class NotifyList : public ::testing::Test {
  protected:
    void SetUp() override {
        MWndGroup::ForgetAll();
        ASSERT_TRUE(InitHTMLControl(ProgramModule()));
        group = new MWndGroup;
        frame = new NoticeFrame(group, u"T_NOTICEFRAME", 320, 240);
        frame->Create(nullptr, 0, 0);
        list = new MNotifyList(frame, ProgramModule(), group);
        frame->list = list;
        list->SetChatOpener([this](const std::string& jid) -> MWndHandler* {
            chats.push_back(jid);
            return nullptr;
        });
    }
    void TearDown() override {
        frame->list = nullptr;
        delete list;
        frame->Close();
        delete frame;
        MWndGroup::ForgetAll();
        delete group;
    }
    std::string viewer_text(MNotifyWnd* popup) const {
        return html_view_of(popup->Viewer())->document()->toPlainText().toStdString();
    }

    MWndGroup* group = nullptr;
    NoticeFrame* frame = nullptr;
    MNotifyList* list = nullptr;
    std::vector<std::string> chats;
};

TEST(NoticeTexts, MessageAndOnlineNotices) {
    EXPECT_EQ(MessageNoticeText("Bob", "hi\nthere"), "Bob says:\nhi\nthere");
    EXPECT_EQ(OnlineNoticeText("Bob", "bob@example.org"), "Bob (bob@example.org) is online.");
}

TEST_F(NotifyList, CommandsDoNothingWhileNoPopupWasShown) {
    list->ChatWithLatest();
    list->CloseLatest();
    EXPECT_TRUE(chats.empty());
    EXPECT_TRUE(list->Entries().empty());
    EXPECT_EQ(MNotifyList::Instance(), list);
}

TEST_F(NotifyList, NoticePostedFromAnotherThreadShowsAPopupBeforeThePostReturns) {
    Watchdog dog(std::chrono::seconds(60), "PostNotice from a reader thread");
    std::atomic<bool> done{false};
    size_t entriesSeenByPoster = 0;
    std::thread reader([&] {
        list->PostNotice("bob@example.org", "Bob <b>says</b>:\nhello & bye");
        entriesSeenByPoster = list->Entries().size();
        done = true;
    });
    ASSERT_TRUE(pump_until([&] { return done.load(); }));
    reader.join();
    EXPECT_EQ(entriesSeenByPoster, 1u) << "the post waits until the pop-up exists";

    const auto entries = list->Entries();
    ASSERT_EQ(entries.size(), 1u);
    MNotifyWnd* popup = entries[0].popup;
    EXPECT_NE(entries[0].timerId, 0u);
    EXPECT_EQ(popup->Title(), "bob@example.org");
    EXPECT_EQ(popup->Body(),
              "Bob <b>says</b>:\nhello & bye<p align=right><input type=button name='cmd:10' "
              "value='Chat'><input type=button name='cmd:11' value='Close'></p>");
    EXPECT_EQ(popup->ClassName(), u"JNOTIFYWND");
    // The text is shown as text, its line break kept.
    EXPECT_EQ(viewer_text(popup), "Bob <b>says</b>:\nhello & bye");

    // The viewer above the two buttons, side by side.
    Rect viewer, chat, close;
    wnd_get_window_rect(popup->Viewer(), &viewer);
    wnd_get_window_rect(popup->ChatButton(), &chat);
    wnd_get_window_rect(popup->CloseButton(), &close);
    EXPECT_EQ(viewer.right - viewer.left, 200);
    EXPECT_EQ(chat.top, viewer.bottom);
    EXPECT_EQ(close.left, chat.right);
    EXPECT_EQ(close.right, viewer.right);
}

TEST_F(NotifyList, EntriesKeepTheirOrderAndTheNewestIsReachedByTheFrameCommands) {
    list->ShowNotice("a@example.org", "first");
    list->ShowNotice("b@example.org", "second");
    list->ShowNotice("c@example.org", "third");
    auto entries = list->Entries();
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].popup->Title(), "a@example.org");
    EXPECT_EQ(entries[2].popup->Title(), "c@example.org");
    // Pop-ups open at the same time get timers of their own.
    EXPECT_NE(entries[0].timerId, entries[1].timerId);
    EXPECT_NE(entries[1].timerId, entries[2].timerId);

    list->ChatWithLatest();
    EXPECT_EQ(chats, std::vector<std::string>{"c@example.org"});
    EXPECT_FALSE(entries[2].popup->Closed()) << "the chat action alone closes nothing";

    // The frame's IDCANCEL closes the newest; its entry stays and its timer
    // is gone.
    wnd_send(frame->Hwnd(), WM_COMMAND, IDCANCEL, 0);
    EXPECT_TRUE(entries[2].popup->Closed());
    EXPECT_FALSE(entries[1].popup->Closed());
    EXPECT_FALSE(timer_kill(frame->Hwnd(), entries[2].timerId)) << "killed at the close";
    EXPECT_EQ(list->Entries().size(), 3u);

    // The newest entry is still the closed one: the commands reach it again
    // and nothing else.
    wnd_send(frame->Hwnd(), WM_COMMAND, IDCANCEL, 0);
    EXPECT_FALSE(entries[1].popup->Closed());
}

TEST_F(NotifyList, TheTimerClosesOnlyItsOwnPopup) {
    list->ShowNotice("a@example.org", "first");
    list->ShowNotice("b@example.org", "second");
    const auto entries = list->Entries();
    list->OnTimer(entries[0].timerId);
    EXPECT_TRUE(entries[0].popup->Closed());
    EXPECT_FALSE(entries[1].popup->Closed());
    EXPECT_FALSE(wnd_is_window(entries[0].popup->Hwnd()));
    EXPECT_TRUE(wnd_is_window(entries[1].popup->Hwnd()));
    EXPECT_TRUE(timer_kill(frame->Hwnd(), entries[1].timerId)) << "the other timer still runs";
}

TEST_F(NotifyList, ChatButtonReachesTheFrameFirstThenOpensTheChatAndCloses) {
    list->ShowNotice("a@example.org", "first");
    list->ShowNotice("b@example.org", "second");
    const auto entries = list->Entries();
    // "Chat" on the older pop-up: the frame's command 10 acts on the newest,
    // then the pop-up's own handling on itself.
    wnd_send(entries[0].popup->ChatButton(), BM_CLICK);
    EXPECT_EQ(frame->commands, std::vector<uint32_t>{kNoticeChatCommand});
    EXPECT_EQ(chats, (std::vector<std::string>{"b@example.org", "a@example.org"}));
    EXPECT_TRUE(entries[0].popup->Closed());
    EXPECT_TRUE(entries[1].popup->Closed());
}

TEST_F(NotifyList, CloseButtonClosesOnlyThatPopup) {
    list->ShowNotice("a@example.org", "first");
    const auto entries = list->Entries();
    wnd_send(entries[0].popup->CloseButton(), BM_CLICK);
    EXPECT_TRUE(entries[0].popup->Closed());
    EXPECT_TRUE(chats.empty());
}

} // namespace
