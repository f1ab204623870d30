// The trust dialog as the program builds it from its resource: every field
// the server chose is shown as plain text, the words fit, and only the
// button that says "Trust" trusts. Through the presenter as well, which the
// session calls from the login's thread.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QFontMetrics>
#include <QLabel>

#include <future>
#include <map>
#include <string>

#include "app/session_presenter.h"
#include "app/settings.h"
#include "app/trust_dialog.h"
#include "platform/core/temp_device.h"
#include "platform/core/wide_text.h"
#include "platform/window/ui_test_env.h"
#include "platform/window/window_internal.h"
#include "ui/ProgramModule.h"

namespace {

::testing::Environment* const kEnv = ::testing::AddGlobalTestEnvironment(new UiEnvironment);

// Builds a certificate whose subject and issuer hold markup, so any label that rendered rich text
// would no longer equal the raw field. The fingerprint is 32 colon-separated pairs: i = 0 gives
// "A0", i = 1 gives ":A1", and i = 31 gives ":A1" again. That is 95 characters in all.
MServerCertificate Hostile() {
    MServerCertificate c;
    c.host = "chat.example.org";
    c.subject = "CN=<b>bold</b> & <a href='x'>link</a>";
    c.issuer = "CN=<img src=x onerror=alert(1)>";
    c.notBefore = "2026-01-01 00:00:00 UTC";
    c.notAfter = "2027-01-01 00:00:00 UTC";
    for (int i = 0; i < 32; ++i)
        c.sha256Fingerprint += std::string(i ? ":" : "") + "A" + char('0' + i % 10);
    return c;
}

// Gives "<no label>" when the control is missing or is not a QLabel, so a wrong id fails the
// EXPECT instead of crashing.
std::string label_text(WindowHandle dialog, int id) {
    auto* label = qobject_cast<QLabel*>(wnd_widget(dlg_item(dialog, id)));
    return label ? label->text().toStdString() : "<no label>";
}

// Shows the dialog, lets `act` look at it and end it, and returns the answer.
bool RunDialog(const MServerCertificate& certificate, bool changed,
               const std::function<void(WindowHandle)>& act) {
    bool shown = false;
    // The hook fires for any dialog shown and ignores all but kTrustDialog. Every `act` passed in
    // these tests ends the dialog through dlg_end, a button click or a WM_COMMAND.
    dlg_set_shown_hook([&](WindowHandle dialog, ModuleHandle, int id) {
        if (id != kTrustDialog)
            return;
        shown = true;
        act(dialog);
    });
    bool answer = RunTrustDialog(ProgramModule(), nullptr, certificate, changed);
    // Cleared so a later dialog is not handed to a lambda whose captured `shown` and `act` no
    // longer exist.
    dlg_set_shown_hook(nullptr);
    // Catches a run that returned without ever showing the dialog.
    EXPECT_TRUE(shown);
    return answer;
}

TEST(TrustDialog, ShowsEveryFieldAsPlainText) {
    TempDevice device;
    const MServerCertificate certificate = Hostile();
    RunDialog(certificate, false, [&](WindowHandle dialog) {
        for (int id : {kTrustHeadline, kTrustServer, kTrustSubject, kTrustIssuer, kTrustValidFrom,
                       kTrustValidUntil, kTrustFingerprint}) {
            auto* label = qobject_cast<QLabel*>(wnd_widget(dlg_item(dialog, id)));
            ASSERT_NE(label, nullptr) << id;
            // Plain text shows the markup in the subject and issuer literally; external links are
            // also off.
            EXPECT_EQ(label->textFormat(), Qt::PlainText) << id;
            EXPECT_FALSE(label->openExternalLinks()) << id;
        }
        EXPECT_EQ(label_text(dialog, kTrustServer), "chat.example.org");
        EXPECT_EQ(label_text(dialog, kTrustSubject), certificate.subject);
        EXPECT_EQ(label_text(dialog, kTrustIssuer), certificate.issuer);
        EXPECT_EQ(label_text(dialog, kTrustValidFrom), certificate.notBefore);
        EXPECT_EQ(label_text(dialog, kTrustValidUntil), certificate.notAfter);
        std::string fingerprint = label_text(dialog, kTrustFingerprint);
        const size_t newline = fingerprint.find('\n');
        ASSERT_NE(newline, std::string::npos) << "shown in two halves";
        // The fingerprint is shown in two lines with one colon replaced by a newline. Putting the
        // colon back must give the whole fingerprint.
        fingerprint[newline] = ':';
        EXPECT_EQ(fingerprint, certificate.sha256Fingerprint);
        EXPECT_EQ(label_text(dialog, kTrustHeadline), TrustDialogHeadline(false));
        // The words fit: the fingerprint's halves and the headline.
        for (int id : {kTrustFingerprint, kTrustHeadline}) {
            auto* label = qobject_cast<QLabel*>(wnd_widget(dlg_item(dialog, id)));
            const QFontMetrics fm(label->font());
            // If the word-wrapped height fits inside the contents rectangle, no line is clipped.
            EXPECT_LE(
                fm.boundingRect(label->contentsRect(), Qt::TextWordWrap, label->text()).height(),
                label->contentsRect().height())
                << id;
        }
        dlg_end(dialog, IDCANCEL);
    });
}

TEST(TrustDialog, SaysWhenTheCertificateChanged) {
    TempDevice device;
    std::string shown;
    RunDialog(Hostile(), true, [&](WindowHandle dialog) {
        shown = label_text(dialog, kTrustHeadline);
        dlg_end(dialog, IDCANCEL);
    });
    EXPECT_NE(shown.find("CHANGED"), std::string::npos) << shown;
    // The "CHANGED" wording appears only when `changed` is true.
    EXPECT_EQ(TrustDialogHeadline(false).find("CHANGED"), std::string::npos);
}

// Which way of ending the dialog trusts: only the button that says so.
TEST(TrustDialog, OnlyTheTrustButtonTrusts) {
    TempDevice device;
    std::map<std::string, bool> answers;
    // Returns an `act` that clicks the button with the given id.
    auto click = [](int id) {
        return [id](WindowHandle dialog) {
            auto* button = qobject_cast<QAbstractButton*>(wnd_widget(dlg_item(dialog, id)));
            ASSERT_NE(button, nullptr);
            button->click();
        };
    };
    std::string trustWords, refuseWords;
    answers["trust button"] = RunDialog(Hostile(), false, [&](WindowHandle dialog) {
        // Both button captions are read during the same run that then trusts.
        trustWords = utf8_from_wide(dlg_get_item_text(dialog, kTrustButton));
        refuseWords = utf8_from_wide(dlg_get_item_text(dialog, kRefuseButton));
        click(kTrustButton)(dialog);
    });
    answers["refuse button"] = RunDialog(Hostile(), false, click(kRefuseButton));
    answers["Escape or closing"] = RunDialog(Hostile(), false, [](WindowHandle dialog) {
        // IDCANCEL is the command Escape and closing the window send.
        wnd_send(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, 0), 0);
    });
    answers["Return"] = RunDialog(Hostile(), false, [](WindowHandle dialog) {
        // IDOK, the command Return sends, must not trust; only kTrustButton does.
        wnd_send(dialog, WM_COMMAND, MAKEWPARAM(IDOK, 0), 0);
    });
    // Comparing the whole map reports all four outcomes in one failure message.
    EXPECT_EQ(answers, (std::map<std::string, bool>{{"trust button", true},
                                                    {"refuse button", false},
                                                    {"Escape or closing", false},
                                                    {"Return", false}}));
    EXPECT_EQ(trustWords, "Trust this certificate");
    EXPECT_EQ(refuseWords, "Do not connect");
}

// The session asks from the login's thread; the presenter runs the dialog
// on the user-interface thread and hands the answer back.
class NoPanes : public MSessionPanes {
  public:
    // Only Settings returns something real; the other panes are null or empty.
    MSettings& Settings() override { return settings; }
    MHtmlWnd* LogWindow() override { return nullptr; }
    MEventDispatcher* Dispatcher() override { return nullptr; }
    std::string StatusText() override { return ""; }
    std::string StatusShow() override { return ""; }
    MSettings settings;
};

TEST(TrustDialog, ThePresenterAsksOnTheUserInterfaceThread) {
    TempDevice device;
    NoPanes panes;
    MSessionPresenter presenter(panes);
    for (bool trust : {true, false}) {
        bool onUiThread = false;
        dlg_set_shown_hook([&](WindowHandle dialog, ModuleHandle, int id) {
            if (id != kTrustDialog)
                return;
            onUiThread = wnd_is_ui_thread();
            // Sends the button's command directly, as a click would.
            wnd_send(dialog, WM_COMMAND, MAKEWPARAM(trust ? kTrustButton : kRefuseButton, 0), 0);
        });
        // Runs TrustCertificate on a separate thread, as the login thread would.
        auto answer = std::async(std::launch::async,
                                 [&] { return presenter.TrustCertificate(Hostile(), false); });
        // This thread pumps pending events while it waits. The hook records whether the dialog ran
        // on the user-interface thread, and without this pumping the dialog would not be shown and
        // answered.
        while (answer.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready)
            wnd_process_pending();
        dlg_set_shown_hook(nullptr);
        EXPECT_EQ(answer.get(), trust);
        EXPECT_TRUE(onUiThread);
    }
}

} // namespace
