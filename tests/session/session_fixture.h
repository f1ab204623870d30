// Shared by the session tests: a host with a real log pane in a test frame,
// real settings in a device folder of the test's own and a real event
// dispatcher; and a plain second client that watches what the server sends.
#pragma once

#include <QTextDocument>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/event_dispatcher.h"
#include "app/session_presenter.h"
#include "app/settings.h"
#include "platform/core/temp_device.h"
#include "platform/htmlview/html_control.h"
#include "platform/htmlview/html_view_widget.h"
#include "platform/window/ui_test_env.h"
#include "protocol/conn.h"
#include "protocol/stream_reader.h"
#include "session/MJabberSession.h"
#include "support/test_client.h"
#include "ui/MLogWnd.h"
#include "ui/ProgramModule.h"
#include "ui/pane_frame.h"

// The program around the session, as far as the session's presenter sees it.
class TestHost : public MSessionPanes, public MEventListener {
  public:
    TestHost() {
        events_.Register(this, new MSessionEndedEvent);
        events_.Register(this, new MSessionStartedEvent);
        dispatcher = &events_;
    }
    ~TestHost() override { StopEvents(); }

    MSettings& Settings() override { return settings; }
    MHtmlWnd* LogWindow() override { return log; }
    MEventDispatcher* Dispatcher() override { return &events_; }
    std::string StatusText() override { return "Be right back"; }
    std::string StatusShow() override { return "away"; }

    int OnEvent(MEvent* event) override {
        std::lock_guard<std::mutex> hold(lock_);
        received_.push_back(event->id);
        return 1;
    }
    int EventCount(std::uint32_t id) {
        std::lock_guard<std::mutex> hold(lock_);
        return int(std::count(received_.begin(), received_.end(), id));
    }

    void AccountCreated(const std::string& userName, const std::string& serverText) override {
        std::lock_guard<std::mutex> hold(lock_);
        accountsCreated.push_back(userName + "@" + serverText);
    }
    std::vector<std::string> AccountsCreated() {
        std::lock_guard<std::mutex> hold(lock_);
        return accountsCreated;
    }

    MSettings settings;
    MLogWnd* log = nullptr;

  protected:
    // Deliveries run on threads of their own: none may reach this host once
    // its destruction has begun (a derived host calls this first as well).
    void StopEvents() { events_.UnregisterAll(this); }

  private:
    MEventDispatcher events_;
    std::mutex lock_;
    std::vector<std::uint32_t> received_;
    std::vector<std::string> accountsCreated;
};

// A device folder, the log pane in a frame, the host. The test's own thread
// is the user-interface thread.
class SessionTest : public ::testing::Test {
  protected:
    void SetUp() override {
        wnd_init();
        MWndGroup::ForgetAll();
        ASSERT_TRUE(InitHTMLControl(ProgramModule()));
        group_ = new MWndGroup;
        frame_ = new PaneFrame(group_, u"T_SESSIONFRAME", 240, 320);
        frame_->Create(nullptr, 0, 0);
        log_ = new MLogWnd(u"JLOGWND", ProgramModule(), u"JLOGWND", group_, "", -1);
        log_->SetBannerHeight(50);
        log_->Create(frame_, 0, 0);
        host_ = new TestHost;
        host_->log = log_;
        msgbox_set_hook([this](const MessageBoxInfo& box) {
            std::lock_guard<std::mutex> hold(boxLock_);
            boxes_.push_back(box);
            return IDOK;
        });
        // Nobody answers dialogs here either: a question to the user (the
        // certificate one) is answered "no" at once.
        dlg_set_shown_hook(
            [](WindowHandle dialog, ModuleHandle, int) { dlg_end(dialog, IDCANCEL); });
    }
    void TearDown() override {
        delete session_;
        session_ = nullptr;
        delete presenter_;
        presenter_ = nullptr;
        msgbox_set_hook(nullptr);
        dlg_set_shown_hook(nullptr);
        delete host_;
        log_->Close();
        frame_->Close();
        delete log_;
        delete frame_;
        MWndGroup::ForgetAll();
        delete group_;
    }

    MJabberSession* MakeSession(const std::string& user = "alice",
                                const std::string& server = "localhost") {
        presenter_ = new MSessionPresenter(*host_);
        session_ = new MJabberSession(presenter_, user.c_str(), server.c_str(), "Palavero", "");
        return session_;
    }

    std::string LogText() {
        return html_view_of(log_->Viewer())->document()->toPlainText().toStdString();
    }
    bool LogHas(const std::string& text) { return LogText().find(text) != std::string::npos; }
    // Serves the window messages of the session's threads while waiting.
    bool WaitForLog(const std::string& text, int ms = 15000) {
        return pump_until([&] { return LogHas(text); }, ms);
    }
    bool WaitForEvent(std::uint32_t id, int count = 1, int ms = 15000) {
        return pump_until([&] { return host_->EventCount(id) >= count; }, ms);
    }
    // The texts appear in the log in this order.
    ::testing::AssertionResult LogInOrder(const std::vector<std::string>& texts) {
        std::string log = LogText();
        size_t at = 0;
        for (const auto& t : texts) {
            size_t found = log.find(t, at);
            if (found == std::string::npos)
                return ::testing::AssertionFailure() << "\"" << t << "\" not found in order in:\n"
                                                     << log;
            at = found + t.size();
        }
        return ::testing::AssertionSuccess();
    }
    std::vector<MessageBoxInfo> Boxes() {
        std::lock_guard<std::mutex> hold(boxLock_);
        return boxes_;
    }

    TempDevice device_;
    MWndGroup* group_ = nullptr;
    PaneFrame* frame_ = nullptr;
    MLogWnd* log_ = nullptr;
    TestHost* host_ = nullptr;
    MSessionPresenter* presenter_ = nullptr;
    MJabberSession* session_ = nullptr;
    std::mutex boxLock_;
    std::vector<MessageBoxInfo> boxes_;
};

// A second client of plain protocol calls: logs in, announces itself and
// keeps every stanza the server sends it, serialized.
class WatchingClient : public palavero_test::TestClient {
  public:
    WatchingClient(const std::string& jidText, const char* password)
        : TestClient(jidText, password, true) {}
    // Called on the user-interface thread, whose messages the session's
    // reader may be waiting on meanwhile.
    bool WaitFor(const std::vector<std::string>& parts, int ms = 15000) {
        return pump_until([&] { return Received(parts); }, ms);
    }
};

// Hands the stanzas to the dispatch as the reader thread would, through a
// stream reader of their own. Any open conn will do: the dispatch only asks
// whether it is open.
inline void FeedToDispatch(MJabberSession* session, conn open,
                           const std::vector<std::string>& texts) {
    struct Target {
        MJabberSession* session;
        conn c;
    } target{session, open};
    stream_reader reader = stream_reader_new(
        &target, [](void*) {},
        [](void* user, stanza s) {
            auto* t = static_cast<Target*>(user);
            t->session->OnPacket(t->c, s);
        },
        [](void*) {});
    std::string header = "<stream:stream xmlns='jabber:client' "
                         "xmlns:stream='http://etherx.jabber.org/streams'>";
    stream_reader_feed(reader, header.data(), int(header.size()));
    for (const std::string& text : texts) {
        SCOPED_TRACE(text);
        EXPECT_EQ(stream_reader_feed(reader, text.data(), int(text.size())), 0);
    }
    stream_reader_free(reader);
}
