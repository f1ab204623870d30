/*
 * Runs the whole application inside the test process, with the test's main thread as the
 * user-interface thread. SetUp points the program at a fresh device folder and at the built
 * plug-ins, initializes the window layer and the HTML control, and writes the wizard's flag to the
 * registry. Only after that does it build the settings, and then the application on them. TearDown
 * destroys the two in reverse order. A test calls StartWithoutAutoLogin before using the helpers,
 * which read the log pane, query the frame's menu and toolbar, and fill in the login pane as a
 * user would.
 */
#pragma once
// The whole application in the test's own process: a fresh device folder,
// the built plug-ins, the settings and the application object, with the
// test's main thread as the user-interface thread.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QTextDocument>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "app/MJabberApp.h"
#include "app/MLoginWnd.h"
#include "app/MMainFrame.h"
#include "app/settings.h"
#include "chat/MChatWnd.h"
#include "platform/core/registry.h"
#include "platform/core/settings_key.h"
#include "platform/htmlview/html_control.h"
#include "platform/htmlview/html_view_widget.h"
#include "platform/window/ui_test_env.h"
#include "ui/MLogWnd.h"
#include "ui/ProgramModule.h"

class AppFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        // The serial counts SetUp calls in this process. With the pid it gives each test its own
        // folder name, such as palavero_app_4711_1 and then palavero_app_4711_2.
        static int serial = 0;
        device = std::filesystem::temp_directory_path() /
                 ("palavero_app_" + std::to_string(getpid()) + "_" + std::to_string(++serial));
        // Clears anything left under the same name, so the program starts with an empty folder.
        std::filesystem::remove_all(device);
        setenv("PALAVERO_DEVICE_DIR", device.c_str(), 1);
        // If PALAVERO_BINARY_DIR is unset, PALAVERO_PLUGIN_DIR keeps whatever value the
        // environment already had.
        if (const char* build = std::getenv("PALAVERO_BINARY_DIR"))
            setenv("PALAVERO_PLUGIN_DIR", (std::string(build) + "/plugins").c_str(), 1);
        wnd_init();
        ASSERT_TRUE(InitHTMLControl(ProgramModule()));
        // TearDown calls this too, so MWndGroup is cleared at both ends of each test.
        MWndGroup::ForgetAll();
        // The wizard's first start is its own test: here it has run.
        if (reg_key* key = reg_open_key(HKEY_LOCAL_MACHINE, kSettingsRegistryKey)) {
            // The value is written as a 4-byte REG_DWORD before MJabberApp is built. If the key
            // cannot be opened, nothing is written.
            const uint32_t wizardDone = 1;
            reg_set_value(key, u"SetupWizard", REG_DWORD, &wizardDone, 4);
            reg_close_key(key);
        }
        settings = std::make_unique<MSettings>();
        // The application takes the settings by reference. The settings are therefore made first
        // and reset after it in TearDown.
        app = std::make_unique<MJabberApp>(*settings);
    }

    void TearDown() override {
        app.reset();
        settings.reset();
        MWndGroup::ForgetAll();
        // A failed test's device folder stays on disk.
        if (!HasFailure())
            std::filesystem::remove_all(device);
    }

    // Starts the program's windows without the automatic log-on.
    void StartWithoutAutoLogin(const std::string& commandLine = "") {
        // The setting is cleared before StartUp, so start-up does not try to log on.
        settings->loginOnStartup = 0;
        app->StartUp(ProgramModule(), commandLine);
    }

    std::string LogText() const {
        HtmlViewWidget* view = html_view_of(app->LogWnd()->Viewer());
        // Returns an empty string when the viewer has no HTML view.
        return view ? view->document()->toPlainText().toStdString() : std::string();
    }
    bool LogShows(const std::string& text, int ms) {
        // Keeps pumping events until the text appears. Returns false if it has not appeared after
        // ms milliseconds.
        return pump_until([&] { return LogText().find(text) != std::string::npos; }, ms);
    }
    size_t LogCount(const std::string& text) const {
        const std::string log = LogText();
        size_t n = 0;
        // Each search resumes one character past the last hit, so overlapping matches count: "aa"
        // in "aaa" gives 2.
        for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1))
            ++n;
        return n;
    }

    MenuHandle Menu() const { return cmdbar_menu(app->MainFrame()->CommandBar(), 0); }
    bool Grayed(uint32_t command) const { return menu_item_state(Menu(), command) & MF_GRAYED; }
    bool Checked(uint32_t command) const { return menu_item_state(Menu(), command) & MF_CHECKED; }
    bool ButtonEnabled(uint32_t command) const {
        // A nonzero reply from the toolbar means the button is enabled.
        return wnd_send(app->MainFrame()->CommandBar(), TB_ISBUTTONENABLED, command) != 0;
    }

    // Types the three fields and the box as the user would, then "Connect".
    void ConnectThroughLoginPane(const std::u16string& server, const std::u16string& user,
                                 const std::u16string& password, bool autoLogin) {
        MLoginWnd* login = app->LoginWindow();
        for (WindowHandle edit : {login->ServerEdit(), login->UserEdit(), login->PasswordEdit()})
            wnd_set_text(edit, u"");
        ui_type(login->ServerEdit(), server.c_str());
        ui_type(login->UserEdit(), user.c_str());
        ui_type(login->PasswordEdit(), password.c_str());
        const bool checked = wnd_send(login->AutoLoginBox(), BM_GETCHECK) == BST_CHECKED;
        // BM_CLICK toggles the box, so it is clicked only when the current state differs from the
        // one wanted.
        if (checked != autoLogin)
            wnd_send(login->AutoLoginBox(), BM_CLICK);
        wnd_send(login->ConnectButton(), BM_CLICK);
    }

    std::filesystem::path device;
    std::unique_ptr<MSettings> settings;
    std::unique_ptr<MJabberApp> app;
};
