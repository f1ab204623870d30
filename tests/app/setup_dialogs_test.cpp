// The setup wizard and the setup dialogs, driven through the window layer as
// a user would, with the real service plug-ins of this build and a settings
// store in a temporary device.
#include <gtest/gtest.h>

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QWidget>
#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "app/service_host/service_host.h"
#include "app/settings.h"
#include "app/setup/setup_dialogs.h"
#include "platform/core/protected_data.h"
#include "platform/core/registry.h"
#include "platform/core/temp_device.h"
#include "platform/core/wide_text.h"
#include "platform/window/ui_test_env.h"
#include "platform/window/window.h"
#include "platform/window/window_internal.h"
#include "plugins/jabber_service.h"
#include "tests/support/dialog_texts.h"
#include "ui/MWndHandler.h"
#include "ui/ProgramModule.h"

namespace {

// gtest takes ownership of the UI environment and sets it up before the first test of this binary
// runs.
const ::testing::Environment* const kUi = ::testing::AddGlobalTestEnvironment(new UiEnvironment);

// Scripts are looked up by the caption of the shown dialog, so these strings must match the dialog
// titles exactly; a dialog whose caption has no script just gets OK.
constexpr char16_t kNativeCaption[] = u"Jabber Service Setup";
constexpr char16_t kIcqCaption[] = u"Setup your ICQ Login";
constexpr char16_t kAimCaption[] = u"Setup your AIM Login";
constexpr char16_t kYahooCaption[] = u"Setup Yahoo! Messenger";
constexpr char16_t kMsnCaption[] = u"Setup your MSN Messenger Login";

// Converts UTF-16 text to UTF-8 so it can go into gtest failure messages and SCOPED_TRACE, which
// take narrow strings.
std::string narrow(const std::u16string& s) {
    return utf8_from_wide(s);
}

// A pane that is the group's current window, as the Fonts dialog needs.
class FontPane : public MWndHandler {
  public:
    // The window class name passed here is the key under which the Fonts dialog stores its choice;
    // the fonts test reads the setting back under the same name.
    explicit FontPane(MWndGroup* group)
        : MWndHandler(u"FONTPANE", ProgramModule(), u"FONTPANECLASS", group, "", -1) {}
    // Records every font the dialog applies, then forwards to the base so the pane itself still
    // changes; the fonts test expects exactly one entry after a single OK.
    void SetLogFont(WindowHandle target, const LogFont& font) override {
        applied.push_back(font);
        MWndHandler::SetLogFont(target, font);
    }
    std::vector<LogFont> applied;
};

// Members stay public because the case tables hold lambdas that take a SetupTest& and call its
// helpers.
class SetupTest : public ::testing::Test {
  public: // the case tables call the helpers
    void SetUp() override {
        // With the variable unset, LoadServices uses the plug-ins of this build; every test
        // requires exactly six services and stops here otherwise.
        unsetenv("PALAVERO_PLUGIN_DIR");
        ASSERT_EQ(LoadServices(settings_), 6);
        context_.settings = &settings_;
        context_.module = ProgramModule();
        // Each context callback appends a fixed word to calls_, so a test can compare the exact
        // order of roster, log-off, log-on and registration requests.
        context_.bringRosterToFront = [this] { calls_.push_back("roster"); };
        context_.logOff = [this] { calls_.push_back("logoff"); };
        context_.logOn = [this] { calls_.push_back("logon"); };
        // Answers with the gateway mapped to the service id in gateways_, or an empty string when
        // the id has none.
        context_.gatewayFor = [this](const std::string& id) {
            auto it = gateways_.find(id);
            return it == gateways_.end() ? std::string() : it->second;
        };
        context_.requestRegistration = [this](const std::string& jid) {
            calls_.push_back("register " + jid);
        };
        // Every dialog shown during a test passes through here: its caption is recorded in seen_,
        // a timer is armed on it, and then the script for that caption, or else a plain OK press,
        // drives it.
        dlg_set_shown_hook([this](WindowHandle dialog, ModuleHandle, int) {
            const std::u16string caption = wnd_get_text(dialog);
            seen_.push_back(caption);
            // A script that leaves a dialog open fails instead of hanging.
            timer_set(dialog, 0, 5000, [](WindowHandle h, uint32_t, uintptr_t id, uint32_t) {
                timer_kill(h, id);
                if (!wnd_is_window(h))
                    return;
                ADD_FAILURE() << "dialog " << narrow(wnd_get_text(h)) << " was left open";
                dlg_end(h, -2);
            });
            auto it = users_.find(caption);
            if (it != users_.end())
                it->second(dialog);
            else
                press_ok(dialog);
        });
        // Message boxes are never shown: each is recorded in boxes_ and answered with IDOK, so
        // tests can count and read them afterwards.
        msgbox_set_hook([this](const MessageBoxInfo& box) {
            boxes_.push_back(box);
            return IDOK;
        });
    }
    void TearDown() override {
        // Both hooks are global to the window layer, so they are cleared to keep later tests from
        // calling into this destroyed fixture.
        dlg_set_shown_hook(nullptr);
        msgbox_set_hook(nullptr);
    }

    // The user's part in the dialog with this caption; others get OK alone.
    void user(const std::u16string& caption, std::function<void(WindowHandle)> script) {
        // A later script for the same caption replaces the earlier one, which the loops rely on to
        // change what each pass types.
        users_[caption] = std::move(script);
    }
    // Clears the control first so only the new text remains, then enters it through ui_type as
    // keystrokes, unlike the direct dlg_set_item_text.
    static void type(WindowHandle dialog, int id, const std::u16string& text) {
        ASSERT_TRUE(dlg_set_item_text(dialog, id, u""));
        ASSERT_TRUE(ui_type(dlg_item(dialog, id), text.c_str()));
    }
    static void click(WindowHandle dialog, int id) { wnd_send(dlg_item(dialog, id), BM_CLICK); }
    static void press_ok(WindowHandle dialog) { wnd_send(dlg_item(dialog, IDOK), BM_CLICK); }
    static bool checked(WindowHandle dialog, int id) {
        return dlg_is_button_checked(dialog, id) == BST_CHECKED;
    }
    // A native account the plug-in accepts.
    void native_account(const std::u16string& server, const std::u16string& name,
                        const std::u16string& password) {
        // Fills edits 1000, 1001 and 1002 with the given values and presses OK; whether the
        // account is accepted is up to the dialog.
        user(kNativeCaption, [=](WindowHandle d) {
            type(d, 1000, server);
            type(d, 1001, name);
            type(d, 1002, password);
            press_ok(d);
        });
    }
    void gateway_account(const std::u16string& caption, const std::u16string& name,
                         const std::u16string& password) {
        // Gateway dialogs are scripted on 1001 and 1002 only; no server text is typed.
        user(caption, [=](WindowHandle d) {
            type(d, 1001, name);
            type(d, 1002, password);
            press_ok(d);
        });
    }
    MJabberService* service(const char16_t* id) { return FindServiceById(settings_, id); }
    // TakeChanged is called on every service to reset what it reports as changed, so each pass of
    // a case table starts with no pending account change.
    void clear_changes() {
        for (MJabberService* s : settings_.services)
            s->TakeChanged();
    }

    // Gives each test its own empty device, so the registry starts without a wizard mark or stored
    // settings.
    TempDevice device_;
    MSettings settings_;
    MSetupContext context_;
    // Bounds the whole test at 90 seconds, on top of the per-dialog timer.
    Watchdog watchdog_{std::chrono::seconds(90), "setup dialog test"};
    // users_ maps captions to scripts and gateways_ maps service ids to gateways; seen_, calls_
    // and boxes_ record, in order, what happened.
    std::map<std::u16string, std::function<void(WindowHandle)>> users_;
    std::map<std::string, std::string> gateways_;
    std::vector<std::u16string> seen_;
    std::vector<std::string> calls_;
    std::vector<MessageBoxInfo> boxes_;
};

// ---- wizard --------------------------------------------------------------------

TEST_F(SetupTest, WizardRunsTheNativeAccountThenEachCheckedNetworkInOrder) {
    // boxes are the wizard check boxes to click, in click order; dialogs are the captions expected
    // after the wizard's own.
    struct Case {
        std::vector<int> boxes;
        std::vector<std::u16string> dialogs; // after the wizard itself
    };
    const Case cases[] = {
        {{}, {kNativeCaption}},
        {{1010}, {kNativeCaption, kIcqCaption}},
        // Checked in another order, the dialogs still follow the wizard's.
        {{1012, 1009, 1011, 1010},
         {kNativeCaption, kAimCaption, kIcqCaption, kYahooCaption, kMsnCaption}},
    };
    // The store is shared across passes, so the run mark from one pass stays for the next;
    // RunSetupWizard still shows the wizard each time, unlike the first-start variant.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.boxes.size());
        seen_.clear();
        native_account(u"jabber.example", u"joe", u"secret");
        user(u"Setup Wizard", [&](WindowHandle d) {
            // Every pass expects all four boxes unchecked at start, so no earlier pass's choices
            // carry into the page.
            for (int id : {1009, 1010, 1011, 1012})
                EXPECT_FALSE(checked(d, id)) << id;
            // In the third pass the boxes are clicked 1012, 1009, 1011, 1010, yet the dialogs come
            // AIM, ICQ, Yahoo!, MSN; in the second pass 1010 alone brings ICQ.
            for (int id : c.boxes)
                click(d, id);
            press_ok(d);
        });
        RunSetupWizard(context_);
        std::vector<std::u16string> expected = {u"Setup Wizard"};
        expected.insert(expected.end(), c.dialogs.begin(), c.dialogs.end());
        EXPECT_EQ(seen_, expected);
        EXPECT_TRUE(SetupWizardHasRun());
    }
    // No pass typed an incomplete account, so no message box may have appeared.
    EXPECT_TRUE(boxes_.empty());
}

// The fresh device makes this a first start, so RunSetupWizardOnFirstStart shows the wizard and
// returns true.
TEST_F(SetupTest, WizardRunsOnAFreshDeviceOnceAndStoresWhatWasTyped) {
    EXPECT_FALSE(SetupWizardHasRun());
    native_account(u"jabber.example", u"joe", u"secret");
    gateway_account(kIcqCaption, u"1694454", u"icqpass");
    user(u"Setup Wizard", [](WindowHandle d) {
        click(d, 1010);
        press_ok(d);
    });
    EXPECT_TRUE(RunSetupWizardOnFirstStart(context_));
    EXPECT_EQ(seen_, (std::vector<std::u16string>{u"Setup Wizard", kNativeCaption, kIcqCaption}));

    // The value, as the registry holds it: a four-byte 1.
    reg_key* key = reg_open_key(HKEY_LOCAL_MACHINE, kSettingsRegistryKey);
    // The buffer is larger than a DWORD, so a value of another size would still be read and the
    // size check would catch it.
    unsigned char value[8] = {};
    std::uint32_t size = sizeof value, type = 0;
    ASSERT_EQ(reg_query_value(key, kSetupWizardValue, &type, value, &size), REG_OK);
    reg_close_key(key);
    EXPECT_EQ(type, std::uint32_t(REG_DWORD));
    EXPECT_EQ(size, 4u);
    EXPECT_EQ(value[0], 1);

    // What the dialogs stored is what another reader of the store finds.
    MSettings later;
    // A second MSettings loads the services afresh from the store; each needs LoadSettings before
    // its getters report what the dialogs saved.
    ASSERT_EQ(LoadServices(later), 6);
    MJabberService* native = FindServiceById(later, u"jud");
    MJabberService* icq = FindServiceById(later, u"icq");
    native->LoadSettings();
    icq->LoadSettings();
    EXPECT_EQ(std::u16string(native->GetServer()), u"jabber.example");
    EXPECT_EQ(std::u16string(native->GetUserName()), u"joe");
    EXPECT_EQ(std::u16string(icq->GetUserName()), u"1694454");
    EXPECT_EQ(std::u16string(icq->GetPassword()), u"icqpass");

    seen_.clear();
    // With the mark now stored, the first-start call returns false and shows no dialog.
    EXPECT_FALSE(RunSetupWizardOnFirstStart(context_));
    EXPECT_TRUE(seen_.empty());
}

// Without a server and a user name the first start could only fail to log
// on, again and again: the wizard says so and asks again until both are there.
TEST_F(SetupTest, WizardRefusesAnAccountWithoutServerOrUserName) {
    struct Case {
        const char16_t* server;
        const char16_t* name;
    };
    // Both empty, server empty, name empty, and a server of spaces only: a blank server counts as
    // missing.
    const Case refused[] = {{u"", u""}, {u"", u"joe"}, {u"jabber.example", u""}, {u"  ", u"joe"}};
    for (const Case& c : refused) {
        SCOPED_TRACE(narrow(c.server) + "/" + narrow(c.name));
        seen_.clear();
        boxes_.clear();
        // attempts counts the native dialog's showings: the first gets the case's text, later ones
        // a whole account, so the dialog must be shown exactly twice.
        int attempts = 0;
        user(kNativeCaption, [&](WindowHandle d) {
            // First what the case types, then a whole account.
            const bool first = attempts++ == 0;
            type(d, 1000, first ? c.server : u"jabber.example");
            type(d, 1001, first ? c.name : u"joe");
            type(d, 1002, u"secret");
            press_ok(d);
        });
        user(u"Setup Wizard", [](WindowHandle d) { press_ok(d); });
        RunSetupWizard(context_);
        EXPECT_EQ(seen_,
                  (std::vector<std::u16string>{u"Setup Wizard", kNativeCaption, kNativeCaption}));
        // One refusal gives one message box with the wizard's account text, and the second,
        // complete account is what the service keeps.
        ASSERT_EQ(boxes_.size(), 1u);
        EXPECT_EQ(boxes_[0].text, kWizardNeedsAccountText);
        EXPECT_EQ(std::u16string(service(u"jud")->GetServer()), u"jabber.example");
        EXPECT_EQ(std::u16string(service(u"jud")->GetUserName()), u"joe");
    }
}

// The mark counts only as a nonzero REG_DWORD: a zero DWORD and the string "1" both read as not
// run.
TEST_F(SetupTest, WizardValueOfZeroOrAnotherShapeCountsAsNotRun) {
    reg_key* key = reg_open_key(HKEY_LOCAL_MACHINE, kSettingsRegistryKey);
    const unsigned char zero[4] = {0, 0, 0, 0};
    ASSERT_EQ(reg_set_value(key, kSetupWizardValue, REG_DWORD, zero, 4), REG_OK);
    EXPECT_FALSE(SetupWizardHasRun());
    const char16_t text[] = u"1";
    ASSERT_EQ(reg_set_value(key, kSetupWizardValue, REG_SZ, text, sizeof text), REG_OK);
    EXPECT_FALSE(SetupWizardHasRun());
    // Bytes 0,0,0,1 form a nonzero DWORD whichever end is low, and that counts as run, so the mark
    // need not be exactly 1.
    const unsigned char high[4] = {0, 0, 0, 1};
    ASSERT_EQ(reg_set_value(key, kSetupWizardValue, REG_DWORD, high, 4), REG_OK);
    EXPECT_TRUE(SetupWizardHasRun());
    reg_close_key(key);
}

// ---- service setup ----------------------------------------------------------------

TEST_F(SetupTest, ServiceSetupListsTheServicesAndStoresTheSoundSwitches) {
    // The four sound switches start as 1,0,1,0 and are saved, so the dialog shows them from the
    // store; each is clicked once, so 0,1,0,1 is expected back.
    settings_.soundSupport = 1;
    settings_.soundEnter = 0;
    settings_.soundFirstMessage = 1;
    settings_.soundMessage = 0;
    ASSERT_EQ(settings_.Save(), 1);
    std::vector<std::u16string> listed;
    user(u"Palavero Setup", [&](WindowHandle d) {
        // Reads every entry of combo 1001; they must match the services' display names in
        // settings_.services order, with the first entry selected.
        const intptr_t n = dlg_send_item(d, 1001, CB_GETCOUNT);
        for (intptr_t i = 0; i < n; ++i) {
            char16_t name[256] = {};
            dlg_send_item(d, 1001, CB_GETLBTEXT, i, reinterpret_cast<intptr_t>(name));
            listed.push_back(name);
        }
        EXPECT_EQ(dlg_send_item(d, 1001, CB_GETCURSEL), 0);
        EXPECT_TRUE(checked(d, 1014));
        EXPECT_FALSE(checked(d, 1016));
        EXPECT_TRUE(checked(d, 1017));
        EXPECT_FALSE(checked(d, 1018));
        for (int id : {1014, 1016, 1017, 1018})
            click(d, id);
        press_ok(d);
    });
    RunServiceSetup(context_);
    std::vector<std::u16string> expected;
    for (MJabberService* s : settings_.services)
        expected.push_back(s->GetDisplayName());
    EXPECT_EQ(listed, expected);
    // With no account touched, closing the setup only brings the roster forward.
    EXPECT_EQ(calls_, std::vector<std::string>{"roster"});

    // A newly constructed MSettings reads the store, so these checks see what the dialog saved
    // rather than the fixture's copy.
    MSettings stored;
    EXPECT_EQ(stored.soundSupport, 0);
    EXPECT_EQ(stored.soundEnter, 1);
    EXPECT_EQ(stored.soundFirstMessage, 0);
    EXPECT_EQ(stored.soundMessage, 1);
}

TEST_F(SetupTest, ChangedAccountsLogOnAgainOrRegisterWithTheirGateway) {
    // yahoo has no entry here, so gatewayFor answers it with an empty string.
    gateways_ = {{"icq", "icq.jabber.example"}, {"aim", "aim.jabber.example"}};
    struct Case {
        const char* name;
        const char16_t* serviceId; // the one set up, or null for none
        std::function<void(SetupTest&)> account;
        std::vector<std::string> calls;
    };
    // A changed gateway account asks for registration with its gateway; a changed native server
    // logs off, then on; a change without a gateway, or no change at all, only brings the roster
    // forward.
    const Case cases[] = {
        {"only the ICQ password",
         u"icq",
         [](SetupTest& t) { t.gateway_account(kIcqCaption, u"1694454", u"changed"); },
         {"roster", "register icq.jabber.example"}},
        {"the native server",
         u"jud",
         [](SetupTest& t) { t.native_account(u"other.example", u"joe", u"secret"); },
         {"roster", "logoff", "logon"}},
        // No agent in the roster for Yahoo!: nothing to register with.
        {"a network without agent",
         u"yahoo",
         [](SetupTest& t) { t.gateway_account(kYahooCaption, u"someone", u"pw"); },
         {"roster"}},
        {"nothing", nullptr, [](SetupTest&) {}, {"roster"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clear_changes();
        calls_.clear();
        seen_.clear();
        // users_ is emptied so a script from an earlier case cannot drive this case's dialogs.
        users_.clear();
        c.account(*this);
        std::u16string setUp;
        if (c.serviceId)
            setUp = service(c.serviceId)->GetDisplayName();
        user(u"Palavero Setup", [&](WindowHandle d) {
            if (!setUp.empty()) {
                // CB_FINDSTRINGEXACT with -1 searches the whole list for the display name;
                // choosing it and clicking 1004 opens that service's own dialog, which is why two
                // dialogs are seen instead of one.
                const intptr_t index = dlg_send_item(d, 1001, CB_FINDSTRINGEXACT, uintptr_t(-1),
                                                     reinterpret_cast<intptr_t>(setUp.c_str()));
                ASSERT_GE(index, 0);
                ASSERT_TRUE(ui_choose(dlg_item(d, 1001), int(index)));
                click(d, 1004);
            }
            press_ok(d);
        });
        RunServiceSetup(context_);
        EXPECT_EQ(calls_, c.calls);
        EXPECT_EQ(seen_.size(), c.serviceId ? 2u : 1u);
    }
}

// ---- advanced page -------------------------------------------------------------------

TEST_F(SetupTest, AdvancedPageShowsAndStoresEveryOption) {
    // Bytes for the boxes and strings for the edits, so member pointers can pair each control id
    // with its value.
    struct Options {
        std::uint8_t proxy, bring, login, encrypt, version, stamp, sasl, notices, system;
        std::string server, port, userName, password;
    };
    // first and second differ in every box and every edit, so every control is checked on show and
    // changed on OK; the second password has a quote and an angle bracket that must be stored as
    // typed.
    const Options first{1, 0, 1, 0, 1, 0, 1, 0, 1, "proxy.example", "1081", "pu", "pp"};
    const Options second{0, 1, 0, 1, 0, 1, 0, 1, 0, "socks.example", "9050", "other", "s3cr\"et<"};
    settings_.enableProxy = first.proxy;
    settings_.bringToFront = first.bring;
    settings_.loginOnStartup = first.login;
    settings_.encryptSessions = first.encrypt;
    settings_.checkVersion = first.version;
    settings_.addTimestamp = first.stamp;
    settings_.useSasl = first.sasl;
    settings_.showNotifications = first.notices;
    settings_.shareSystemVersion = first.system;
    settings_.proxyServer = first.server;
    settings_.proxyPort = std::stoi(first.port);
    settings_.proxyUserName = first.userName;
    settings_.proxyPassword = first.password;
    ASSERT_EQ(settings_.Save(), 1);

    // These tables drive what is checked on show, what is clicked and typed, and so what must be
    // read back.
    const std::pair<int, std::uint8_t Options::*> boxes[] = {
        {1016, &Options::proxy},   {1022, &Options::bring},   {1023, &Options::login},
        {1025, &Options::encrypt}, {1015, &Options::version}, {1030, &Options::stamp},
        {1031, &Options::sasl},    {1057, &Options::notices}, {1058, &Options::system}};
    const std::pair<int, std::string Options::*> edits[] = {{1020, &Options::server},
                                                            {1026, &Options::port},
                                                            {1027, &Options::userName},
                                                            {1028, &Options::password}};
    user(u"Advanced Setup", [&](WindowHandle d) {
        for (auto [id, field] : boxes)
            EXPECT_EQ(checked(d, id), first.*field != 0) << id;
        for (auto [id, field] : edits)
            EXPECT_EQ(narrow(dlg_get_item_text(d, id)), first.*field) << id;
        // Box 1056 must be unchecked, disabled and hidden whatever the settings.
        EXPECT_FALSE(checked(d, 1056));
        EXPECT_FALSE(wnd_is_enabled(dlg_item(d, 1056)));
        EXPECT_FALSE(wnd_is_visible(dlg_item(d, 1056)));
        // The password is typed blind.
        EXPECT_TRUE(wnd_style(dlg_item(d, 1028)) & ES_PASSWORD);
        // Only boxes whose value differs between first and second are clicked; with these values
        // that is every box.
        for (auto [id, field] : boxes)
            if ((first.*field != 0) != (second.*field != 0))
                click(d, id);
        for (auto [id, field] : edits)
            type(d, id, wide_from_utf8(second.*field));
        press_ok(d);
    });
    user(u"Palavero Setup", [](WindowHandle d) {
        // Button 1019 of the service setup opens the advanced page, which is why seen_ lists both
        // captions.
        click(d, 1019);
        press_ok(d);
    });
    RunServiceSetup(context_);
    EXPECT_EQ(seen_, (std::vector<std::u16string>{u"Palavero Setup", u"Advanced Setup"}));

    MSettings stored;
    EXPECT_EQ(stored.enableProxy, second.proxy);
    EXPECT_EQ(stored.bringToFront, second.bring);
    EXPECT_EQ(stored.loginOnStartup, second.login);
    EXPECT_EQ(stored.encryptSessions, second.encrypt);
    EXPECT_EQ(stored.checkVersion, second.version);
    EXPECT_EQ(stored.addTimestamp, second.stamp);
    EXPECT_EQ(stored.useSasl, second.sasl);
    EXPECT_EQ(stored.showNotifications, second.notices);
    EXPECT_EQ(stored.shareSystemVersion, second.system);
    EXPECT_EQ(stored.proxyServer, second.server);
    // The port is typed as the text "9050" and comes back as the number.
    EXPECT_EQ(stored.proxyPort, 9050);
    EXPECT_EQ(stored.proxyUserName, second.userName);
    EXPECT_EQ(stored.proxyPassword, second.password);

    // The password is sealed in the store, never its clear text.
    reg_key* key = reg_open_key(HKEY_LOCAL_MACHINE, kSettingsRegistryKey);
    unsigned char raw[512] = {};
    std::uint32_t size = sizeof raw, type = 0;
    ASSERT_EQ(reg_query_value(key, u"PROXY PASSWORD", &type, raw, &size), REG_OK);
    reg_close_key(key);
    EXPECT_EQ(type, std::uint32_t(REG_BINARY));
    // The raw blob is searched for the password both as UTF-8 bytes and as UTF-16 bytes, so
    // neither encoding of the clear text may appear in it.
    const std::string bytes(reinterpret_cast<char*>(raw), size);
    const std::u16string wide = wide_from_utf8(second.password);
    const std::string wideBytes(reinterpret_cast<const char*>(wide.data()), wide.size() * 2);
    EXPECT_EQ(bytes.find(second.password), std::string::npos);
    EXPECT_EQ(bytes.find(wideBytes), std::string::npos);
}

// Every check box of the page shows its whole text at the page's own font,
// inside the page and clear of the others.
TEST_F(SetupTest, AdvancedPageBoxesHoldTheirTextsWithoutOverlapping) {
    std::vector<std::string> seen;
    user(u"Advanced Setup", [&](WindowHandle d) {
        // ExpectTextsFit checks the widget's texts and returns those it checked; the two texts
        // below must be among them, so the check is known to cover them.
        seen = ExpectTextsFit(wnd_widget(d));
        press_ok(d);
    });
    user(u"Palavero Setup", [](WindowHandle d) {
        click(d, 1019);
        press_ok(d);
    });
    RunServiceSetup(context_);
    for (const char* wanted : {"Show desktop notifications", "Tell peers my operating system"})
        EXPECT_NE(std::find(seen.begin(), seen.end(), wanted), seen.end()) << wanted;
}

// The first page also tells a new user that the login changes by itself.
TEST_F(SetupTest, WizardPageHoldsItsTextsWithoutOverlapping) {
    std::vector<std::string> seen;
    // The native account is scripted so the wizard completes on its first showing.
    native_account(u"jabber.example", u"joe", u"secret");
    user(u"Setup Wizard", [&](WindowHandle d) {
        seen = ExpectTextsFit(wnd_widget(d));
        press_ok(d);
    });
    EXPECT_TRUE(RunSetupWizardOnFirstStart(context_));
    EXPECT_EQ(std::count_if(seen.begin(), seen.end(),
                            [](const std::string& t) {
                                return t.find("changes to it by itself") != std::string::npos;
                            }),
              1);
    EXPECT_EQ(seen.size(), 8u); // three sentences above the four services, one below
}

// Every dialog of the program as its template builds it, before any
// procedure fills it in.
TEST_F(SetupTest, EveryProgramDialogHoldsItsTextsWithoutOverlapping) {
    // The program's resource table lists its dialogs under "dialogs", keyed by template id; at
    // least nine are expected.
    QFile file(":/palavero/palavero/resources.json");
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QJsonObject dialogs =
        QJsonDocument::fromJson(file.readAll()).object()["dialogs"].toObject();
    ASSERT_GE(dialogs.size(), 9);
    for (const QString& id : dialogs.keys()) {
        SCOPED_TRACE("dialog " + id.toStdString());
        // Stays -1 unless the hook runs, which marks a dialog that never showed.
        int checked = -1;
        dlg_set_shown_hook([&](WindowHandle d, ModuleHandle, int) {
            checked = int(ExpectTextsFit(wnd_widget(d)).size());
            dlg_end(d, 0);
        });
        // The procedure returns 0 for every message, so the template is measured as built; the
        // hook ends the dialog at once.
        dlg_run(ProgramModule(), id.toInt(), nullptr,
                [](WindowHandle, uint32_t, uintptr_t, intptr_t) -> intptr_t { return 0; });
        EXPECT_GE(checked, 0) << "not shown";
    }
}

TEST_F(SetupTest, AdvancedPagePortThatIsNoNumberIsStoredAsZero) {
    const std::pair<const char16_t*, int> cases[] = {
        {u"", 0}, {u"abc", 0}, {u"1080", 1080}, {u"99999999999", 0}, {u"443x", 443}};
    for (auto [text, port] : cases) {
        SCOPED_TRACE(narrow(text));
        // Each pass starts from 1234, so a case that yields 0 is seen to overwrite it.
        settings_.proxyPort = 1234;
        user(u"Advanced Setup", [text](WindowHandle d) {
            // Pasted: the edit takes digits only from the keyboard.
            dlg_set_item_text(d, 1026, text);
            press_ok(d);
        });
        // Called directly with no parent window; the second check reads a fresh MSettings to see
        // the value also reached the store.
        RunAdvancedSetup(settings_, ProgramModule(), nullptr);
        EXPECT_EQ(settings_.proxyPort, port);
        EXPECT_EQ(MSettings().proxyPort, port);
    }
}

// ---- fonts -----------------------------------------------------------------------------

TEST(FontHeight, PointsTimesDotsPerInchOverSeventyTwo) {
    const struct {
        int points, dpi, height;
    } cases[] = {{10, 96, 13}, {72, 72, 72}, {6, 96, 8}, {10, 0, 0}, {72, 0, 1}, {0, 96, 0}};
    for (auto c : cases)
        EXPECT_EQ(FontHeightFor(c.points, c.dpi), c.height) << c.points << " at " << c.dpi;
}

TEST_F(SetupTest, FontsDialogListsEachFaceOnceAndStoresTheChoiceForTheWindowClass) {
    // The Fonts dialog acts on the group's current window, so the pane is created and brought to
    // front and must be current before the dialog runs.
    MWndGroup group;
    FontPane pane(&group);
    pane.Create(nullptr, 0, 0);
    pane.BringToFront();
    ASSERT_EQ(MWndHandler::GetCurrent(), &pane);

    std::vector<std::u16string> faces;
    std::vector<std::vector<std::u16string>> sizeLists;
    std::u16string chosenFace;
    // Reads every entry of combo 1045 so each size list can be compared whole.
    auto sizes = [](WindowHandle d) {
        std::vector<std::u16string> out;
        const intptr_t n = dlg_send_item(d, 1045, CB_GETCOUNT);
        for (intptr_t i = 0; i < n; ++i) {
            char16_t text[64] = {};
            dlg_send_item(d, 1045, CB_GETLBTEXT, i, reinterpret_cast<intptr_t>(text));
            out.push_back(text);
        }
        return out;
    };
    user(u"Font Setup", [&](WindowHandle d) {
        const intptr_t n = dlg_send_item(d, 1044, CB_GETCOUNT);
        for (intptr_t i = 0; i < n; ++i) {
            char16_t text[256] = {};
            dlg_send_item(d, 1044, CB_GETLBTEXT, i, reinterpret_cast<intptr_t>(text));
            faces.push_back(text);
        }
        ASSERT_FALSE(faces.empty());
        sizeLists.push_back(sizes(d));
        // Another face twice; the size list is refilled each time.
        const int last = int(faces.size()) - 1;
        ui_choose(dlg_item(d, 1044), last);
        sizeLists.push_back(sizes(d));
        ui_choose(dlg_item(d, 1044), 0);
        sizeLists.push_back(sizes(d));
        ui_choose(dlg_item(d, 1044), last);
        chosenFace = faces[last];
        ui_choose(dlg_item(d, 1045), 3); // "10"
        press_ok(d);
    });
    RunFontsDialog(context_);

    // Faces are folded with wide_fold before insertion, so two entries differing only in case
    // count as listed twice.
    std::set<std::u16string> folded;
    for (const std::u16string& f : faces)
        EXPECT_TRUE(folded.insert(wide_fold(f)).second) << narrow(f) << " listed twice";
    for (const auto& list : sizeLists)
        EXPECT_EQ(list, FontSizeChoices());
    ASSERT_EQ(FontSizeChoices().size(), 17u);

    // The expected height uses the same formula at the screen's vertical dpi for the 10-point
    // choice; weight 400 is expected as well.
    const int height = FontHeightFor(10, screen_dpi_y());
    ASSERT_EQ(pane.applied.size(), 1u);
    EXPECT_EQ(std::u16string(pane.applied[0].faceName), chosenFace);
    EXPECT_EQ(pane.applied[0].height, height);
    EXPECT_EQ(pane.applied[0].weight, 400);
    // The choice is stored under the pane's window class, so a fresh MSettings finds it by that
    // name.
    const MFontEntry stored = MSettings().FontFor("FONTPANECLASS");
    EXPECT_EQ(stored.face, narrow(chosenFace));
    EXPECT_EQ(stored.size, height);
    pane.Close();
}

// ---- voice-call address ------------------------------------------------------------------

TEST_F(SetupTest, VoiceCallAddressIsReturnedAndStoredOnlyWhenAskedTo) {
    const std::string contact = "bob@jabber.example";
    struct Case {
        const char16_t* typed;
        bool keep;
        std::string stored;
    };
    // The typed address is returned in both passes; it is stored for the contact only when box
    // 1046 stays checked, so the first pass leaves nothing stored.
    const Case cases[] = {{u"10.0.0.7", false, ""}, {u"10.0.0.8", true, "10.0.0.8"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(narrow(c.typed));
        user(u"Call User with Ekko(tm)", [&](WindowHandle d) {
            EXPECT_TRUE(checked(d, 1046));
            type(d, 1047, c.typed);
            if (!c.keep)
                click(d, 1046);
            press_ok(d);
        });
        EXPECT_EQ(AskVoiceCallAddress(context_, nullptr, contact), narrow(c.typed));
        EXPECT_EQ(MSettings().VoiceCallAddressFor(contact), c.stored);
    }
    // A stored address is offered again; without a Jabber ID the roster's
    // selected contact is the one asked about.
    context_.selectedContact = [&] { return contact; };
    std::u16string offered;
    user(u"Call User with Ekko(tm)", [&](WindowHandle d) {
        offered = dlg_get_item_text(d, 1047);
        press_ok(d);
    });
    EXPECT_EQ(AskVoiceCallAddress(context_, nullptr, ""), "10.0.0.8");
    EXPECT_EQ(offered, u"10.0.0.8");
}

} // namespace
