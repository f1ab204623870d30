// The setup wizard and the version check as the running application calls
// them: its main frame owns the wizard, and the version check writes into
// its log pane.
#include <gtest/gtest.h>

#include <thread>

#include "app/setup/setup_dialogs.h"
#include "app/version_check.h"
#include "app_fixture.h"
#include "platform/core/registry.h"
#include "platform/core/settings_key.h"
#include "platform/core/wide_text.h"
#include "support/scripted_peer.h"

namespace {

using palavero_test::PeerLink;
using palavero_test::ScriptedPeer;

const ::testing::Environment* const kUi = ::testing::AddGlobalTestEnvironment(new UiEnvironment);

class SetupAppTest : public AppFixture {
  protected:
    void SetUp() override {
        AppFixture::SetUp();
        msgbox_set_hook([this](const MessageBoxInfo& box) {
            boxes.push_back(box);
            return IDOK;
        });
    }
    void TearDown() override {
        msgbox_set_hook(nullptr);
        dlg_set_shown_hook(nullptr);
        AppFixture::TearDown();
    }
    void SetVersionServer(const std::string& address) {
        const std::u16string value = wide_from_utf8(address);
        reg_key* key = reg_open_key(HKEY_LOCAL_MACHINE, kSettingsRegistryKey);
        ASSERT_EQ(reg_set_value(key, kVersionServerValue, REG_SZ, value.c_str(),
                                std::uint32_t((value.size() + 1) * 2)),
                  REG_OK);
        reg_close_key(key);
    }
    std::vector<MessageBoxInfo> boxes;
};

TEST_F(SetupAppTest, VersionCheckWritesItsLinesIntoTheLogPane) {
    // Start-up runs the check when it is on. No server set (as built): no
    // request, and not a word of a check that was never made.
    settings->checkVersion = 1;
    StartWithoutAutoLogin();
    ASSERT_TRUE(LogShows("Not logged on.", 2000));
    pump_until([] { return false; }, 200);
    EXPECT_EQ(LogCount("Checking for new version"), 0u) << LogText();
    EXPECT_EQ(LogCount("New version not found."), 0u) << LogText();

    // A server that answers with an old build: the check is told, and that
    // nothing was found.
    ScriptedPeer old([](PeerLink& link) {
        link.read_until("\r\n\r\n");
        link.write("HTTP/1.1 200 OK\r\n\r\n<PALAVERO_CLIENT_VERSION>\n1\n28\n"
                   "http://example.org/get\nw\n</PALAVERO_CLIENT_VERSION>");
    });
    SetVersionServer("127.0.0.1:" + std::to_string(old.port()));
    RunStartUpVersionCheck(*app);
    EXPECT_EQ(LogCount("Checking for new version of Palavero..."), 1u);
    EXPECT_EQ(LogCount("New version not found."), 1u);

    ScriptedPeer server([](PeerLink& link) {
        link.read_until("\r\n\r\n");
        link.write("HTTP/1.1 200 OK\r\n\r\n<PALAVERO_CLIENT_VERSION>\n1\n29\n"
                   "http://example.org/get\nw\n</PALAVERO_CLIENT_VERSION>");
    });
    SetVersionServer("127.0.0.1:" + std::to_string(server.port()));
    RunStartUpVersionCheck(*app);
    EXPECT_TRUE(LogShows("There is a newer version of Palavero available", 2000));
    EXPECT_EQ(LogCount("New version not found."), 1u);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, u"Palavero");

    // Switched off: not a line more, no request.
    settings->checkVersion = 0;
    const int before = server.connections();
    RunStartUpVersionCheck(*app);
    EXPECT_EQ(LogCount("Checking for new version of Palavero..."), 2u);
    EXPECT_EQ(server.connections(), before);
}

TEST_F(SetupAppTest, FirstStartRunsTheWizardOwnedByTheMainFrameOnce) {
    // A fresh device: the wizard has not run yet.
    reg_key* key = reg_open_key(HKEY_LOCAL_MACHINE, kSettingsRegistryKey);
    ASSERT_NE(key, nullptr);
    ASSERT_EQ(reg_delete_value(key, kSetupWizardValue), REG_OK);
    reg_close_key(key);
    ASSERT_FALSE(SetupWizardHasRun());
    std::vector<std::pair<int, WindowHandle>> shown;
    dlg_set_shown_hook([&](WindowHandle dialog, ModuleHandle, int templateId) {
        shown.push_back({templateId, wnd_parent(dialog)});
        if (templateId != kWizardDialog) { // the native account's dialog
            dlg_set_item_text(dialog, 1000, u"jabber.example");
            dlg_set_item_text(dialog, 1001, u"joe");
        }
        wnd_send(dlg_item(dialog, IDOK), BM_CLICK);
    });
    // Start-up runs it, owned by the main frame, and leads to the login pane.
    StartWithoutAutoLogin();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].first, kWizardDialog);
    EXPECT_EQ(shown[0].second, app->MainFrame()->Hwnd());
    EXPECT_TRUE(SetupWizardHasRun());
    EXPECT_TRUE(pump_until([&] { return app->LoginWindow()->IsCurrent(); }, 5000));
    // Never again.
    EXPECT_FALSE(RunSetupWizardOnFirstStart(SetupContextFor(*app)));
    EXPECT_EQ(shown.size(), 2u);
}

} // namespace
