// The six service plug-ins as the program meets them: loaded through the
// host from this build, their dialogs driven through the window layer as a
// user would, their accounts read back from the registry.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/service_host/service_host.h"
#include "app/settings.h"
#include "platform/core/protected_data.h"
#include "platform/core/registry.h"
#include "platform/core/temp_device.h"
#include "platform/core/wide_text.h"
#include "platform/window/ui_test_env.h"
#include "platform/window/window.h"
#include "platform/window/window_internal.h"
#include "plugins/jabber_service.h"
#include "tests/support/dialog_texts.h"

namespace {

// Registered during static initialisation so that gtest sets up the window layer before any test
// runs; the pointer is kept only so the call happens.
const ::testing::Environment* const kUi = ::testing::AddGlobalTestEnvironment(new UiEnvironment);

// Every refusal message starts with this text, and the network's own address form follows it.
const std::u16string kRefusalPrefix =
    u"Please enter a valid address. Addresses must be in the form ";

// Converts to UTF-8 for trace messages, so non-ASCII addresses such as "José" stay readable.
std::string narrow(std::u16string_view s) {
    return utf8_from_wide(std::u16string(s));
}

// The raw settings key, as another tool (or an earlier build) sees it.
class RawKey {
  public:
    // Opens the settings key directly, so reads show what is stored rather than what a plug-in
    // holds in memory.
    RawKey() : key_(reg_open_key(HKEY_LOCAL_MACHINE, kSettingsRegistryKey)) {}
    ~RawKey() { reg_close_key(key_); }
    // The byte length includes the terminator, as the host's ServiceKey::entry also writes it.
    void set_text(const char16_t* name, const std::u16string& text) {
        ASSERT_EQ(reg_set_value(key_, name, REG_SZ, text.c_str(), (text.size() + 1) * 2), REG_OK);
    }
    void remove(const char16_t* name) { reg_delete_value(key_, name); }
    // {type, byte length}; type 0 when missing.
    std::pair<std::uint32_t, std::uint32_t> shape(const char16_t* name) {
        // A null buffer asks only for the type and byte size. For example, 126 characters plus a
        // terminator read back as {REG_SZ, 254}.
        std::uint32_t type = 0, size = 0;
        if (reg_query_value(key_, name, &type, nullptr, &size) != REG_OK)
            return {0, 0};
        return {type, size};
    }
    std::u16string text(const char16_t* name) {
        char16_t buffer[512] = {};
        std::uint32_t size = sizeof buffer;
        std::uint32_t type = 0;
        if (reg_query_value(key_, name, &type, buffer, &size) != REG_OK || type != REG_SZ)
            return u"<none>";
        return std::u16string(buffer);
    }
    std::u16string password(const char16_t* name) {
        char16_t buffer[512] = {};
        std::uint32_t size = sizeof buffer;
        if (reg_query_protected_text(key_, name, buffer, &size) != REG_OK)
            return u"<none>";
        return std::u16string(buffer);
    }

  private:
    reg_key* key_;
};

// What a test does with each dialog the plug-ins show: called once the
// dialog is initialised, before it would wait for the user.
struct DialogSeen {
    // The resource template id of the dialog, such as 129 for the native account setup.
    int templateId;
    // The dialog's window text at initialisation, compared against the expected caption.
    std::u16string caption;
};

// device_ is declared before settings_, so the temporary store exists before the services load and
// outlives them.
class PluginTest : public ::testing::Test {
  protected:
    void SetUp() override {
        unsetenv("PALAVERO_PLUGIN_DIR");
        // Every test starts with all six services loaded from the build's folder in registry
        // order.
        ASSERT_EQ(LoadServices(settings_), 6);
        // Runs for each dialog once it is initialised. It records the template and caption, arms
        // the timeout, then hands the dialog to the current script.
        dlg_set_shown_hook([this](WindowHandle dialog, ModuleHandle, int templateId) {
            seen_.push_back({templateId, wnd_get_text(dialog)});
            // A script that leaves the dialog open fails instead of hanging.
            timer_set(dialog, 0, 3000, [](WindowHandle h, uint32_t, uintptr_t id, uint32_t) {
                timer_kill(h, id);
                if (!wnd_is_window(h))
                    return;
                ADD_FAILURE() << "dialog " << dlg_template_of(h) << " was left open";
                dlg_end(h, -2);
            });
            // Without a script the dialog stays open until the timer ends it.
            if (user_)
                user_(dialog);
        });
        // Every message box is recorded and answered with IDOK without being shown.
        msgbox_set_hook([this](const MessageBoxInfo& box) {
            boxes_.push_back(box);
            return IDOK;
        });
    }
    void TearDown() override {
        // Clears the hooks so their lambdas, which capture this, are not called after the fixture
        // is gone.
        dlg_set_shown_hook(nullptr);
        msgbox_set_hook(nullptr);
    }

    MJabberService* service(const char16_t* id) {
        MJabberService* s = FindServiceById(settings_, id);
        // EXPECT rather than ASSERT, because the helper returns a value; callers that need the
        // pointer must check it for null themselves.
        EXPECT_NE(s, nullptr) << narrow(id);
        return s;
    }

    // The user's part in the next dialogs.
    void user(std::function<void(WindowHandle)> script) { user_ = std::move(script); }

    // Types as the keyboard would; control characters, which no key types
    // into a one-line edit, are pasted.
    static void type(WindowHandle dialog, int id, const std::u16string& text) {
        // The edit is cleared first so that typing does not append to any prefilled text.
        ASSERT_TRUE(dlg_set_item_text(dialog, id, u""));
        // A tab or newline is set as text directly; everything else arrives as keystrokes.
        if (text.find_first_of(u"\t\n") != std::u16string::npos)
            ASSERT_TRUE(dlg_set_item_text(dialog, id, text.c_str()));
        else
            ASSERT_TRUE(ui_type(dlg_item(dialog, id), text.c_str()));
        // Reading the text back checks that the edit took the whole text, including all 200
        // characters in LongTextsAreStoredCutTo126Characters.
        ASSERT_EQ(dlg_get_item_text(dialog, id), text);
    }
    static void press(WindowHandle dialog, int command) {
        // Sends WM_COMMAND with BN_CLICKED straight to the dialog, so any command id reaches its
        // procedure whether or not a button has that id.
        wnd_send(dialog, WM_COMMAND, MAKEWPARAM(uint16_t(command), BN_CLICKED), 0);
    }
    // Clicks the real OK button, so the button's own click path runs.
    static void press_ok(WindowHandle dialog) { wnd_send(dlg_item(dialog, IDOK), BM_CLICK); }

    TempDevice device_;
    MSettings settings_;
    Watchdog watchdog_{std::chrono::seconds(60), "plug-in dialog test"};
    // The script for every dialog from now on; it stays in place until user() replaces it.
    std::function<void(WindowHandle)> user_;
    std::vector<DialogSeen> seen_;
    std::vector<MessageBoxInfo> boxes_;
};

// ---- addresses ---------------------------------------------------------------

TEST_F(PluginTest, EachNetworkChecksAddressesByItsOwnRule) {
    // The refusal form used by both jud and generic.
    const std::u16string nativeForm = u"\"username\", or \"username@servername\"";
    struct Case {
        const char16_t* id;
        std::u16string address;
        bool valid;
        std::u16string form; // of the refusal
    } cases[] = {
        {u"jud", u"", true, u""},
        {u"jud", u"sara876", true, u""},
        {u"jud", u"Jos\u00e9", true, u""},
        {u"jud", u"sara.smith", false, nativeForm},
        {u"jud", u"sara_smith", false, nativeForm},
        {u"jud", u"sara smith@any thing/at all", true, u""},
        {u"generic", u"joe", true, u""},
        {u"generic", u"joe.doe", false, nativeForm},
        {u"generic", u"joe.doe@example.net", true, u""},
        {u"icq", u"", true, u""},
        {u"icq", u"106448103", true, u""},
        {u"icq", u"10644 8103", false, u"\"ICQ#\""},
        {u"icq", u"12a", false, u"\"ICQ#\""},
        {u"icq", u"\u0661\u0662", false, u"\"ICQ#\""}, // digits, but not 0 to 9
        {u"aim", u"sara876", true, u""},
        {u"aim", u"sara 876.x", true, u""},
        {u"aim", u"sara@aol.com", false, u"\"screenname\""},
        {u"msn", u"joe%hotmail.com", true, u""},
        {u"msn", u"joe@hotmail.com", false, u"\"username@domain\""},
        {u"msn", u"joe", false, u"\"username@domain\""},
        {u"yahoo", u"anything at all @ %", true, u""},
    };
    for (const Case& c : cases) {
        char16_t message[kServiceMessageChars];
        // The buffer is filled with '#', so a valid address must clear the message to "" rather
        // than leave it untouched.
        std::fill(std::begin(message), std::end(message), u'#');
        MJabberService* s = service(c.id);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->ValidateAddress(c.address.c_str(), message), c.valid ? 1 : 0)
            << narrow(c.id) << " " << narrow(c.address);
        // For example, msn with "joe" expects kRefusalPrefix followed by "username@domain" in
        // quotes.
        std::u16string expected = c.valid ? u"" : kRefusalPrefix + c.form;
        EXPECT_EQ(std::u16string(message), expected) << narrow(c.id) << " " << narrow(c.address);
    }
}

// msn and icq use template 101, and the others 102 or 130. msn turns the first @ into %, so
// "a@b@c" becomes "a%b@c". Only jud sets reserved, to the address pointer's value; the others
// leave it 0.
TEST_F(PluginTest, AddUserDialogsReturnTheAddressShapedForTheGateway) {
    struct Case {
        const char16_t* id;
        int dialog;
        std::u16string caption;
        int command; // what confirms it
        std::u16string typed;
        std::u16string returned;
    } cases[] = {
        {u"msn", 101, u"Add MSN User", IDOK, u"joe@hotmail.com", u"joe%hotmail.com"},
        {u"msn", 101, u"Add MSN User", 40016, u"a@b@c", u"a%b@c"},
        {u"msn", 101, u"Add MSN User", 40011, u"joe", u"joe"},
        {u"icq", 101, u"Add ICQ User", 40016, u"106448103", u"106448103"},
        {u"generic", 102, u"Add User", IDOK, u"joe@example.net", u"joe@example.net"},
        {u"yahoo", 102, u"Add Yahoo! Messenger User", 40001, u"phil455", u"phil455"},
        {u"aim", 102, u"Add AIM User", 40011, u"sara@876", u"sara@876"},
        {u"jud", 130, u"Add Jabber User", 32778, u"sara@jabber.org", u"sara@jabber.org"},
        {u"jud", 130, u"Add Jabber User", 1007, u"", u""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(narrow(c.id) + " " + narrow(c.typed));
        seen_.clear();
        // Template 130 keeps the address in edit 1006, and the others keep it in edit 1001.
        int addressEdit = c.dialog == 130 ? 1006 : 1001;
        user([&](WindowHandle dialog) {
            type(dialog, addressEdit, c.typed);
            // Cancel and command 2000 must not close the dialog, so the one dialog in seen_ is
            // closed by c.command.
            press(dialog, IDCANCEL); // there is no way out but OK
            press(dialog, 2000);
            press(dialog, c.command);
        });
        MServiceAddress result = service(c.id)->RunAddUserDialog(nullptr);
        ASSERT_EQ(seen_.size(), 1u);
        EXPECT_EQ(seen_[0].templateId, c.dialog);
        EXPECT_EQ(seen_[0].caption, c.caption);
        ASSERT_NE(result.address, nullptr);
        EXPECT_EQ(std::u16string(result.address), c.returned);
        if (narrow(c.id) == "jud")
            EXPECT_EQ(result.reserved, reinterpret_cast<std::intptr_t>(result.address));
        else
            EXPECT_EQ(result.reserved, 0);
    }
}

TEST_F(PluginTest, WhatTheMsnDialogReturnsPassesItsCheckOnlyWhenAnAtSignWasTyped) {
    for (auto [typed, valid] :
         {std::pair<std::u16string, bool>{u"joe@hotmail.com", true}, {u"joe", false}}) {
        user([&](WindowHandle dialog) {
            type(dialog, 1001, typed);
            press_ok(dialog);
        });
        MJabberService* msn = service(u"msn");
        MServiceAddress result = msn->RunAddUserDialog(nullptr);
        char16_t message[kServiceMessageChars] = {};
        EXPECT_EQ(msn->ValidateAddress(result.address, message), valid ? 1 : 0) << narrow(typed);
    }
}

// ---- accounts ------------------------------------------------------------------

TEST_F(PluginTest, GatewaysHaveNoServerNoNewAccountAndIgnoreTheSetters) {
    // The gateways keep no server, user name or password through these setters, and never ask for
    // a new account.
    for (const char16_t* id : {u"msn", u"icq", u"generic", u"yahoo", u"aim"}) {
        MJabberService* s = service(id);
        s->SetServer(u"jabber.example");
        s->SetUserName(u"someone");
        s->SetPassword(u"secret");
        EXPECT_EQ(std::u16string(s->GetServer()), u"") << narrow(id);
        EXPECT_EQ(std::u16string(s->GetUserName()), u"") << narrow(id);
        EXPECT_EQ(std::u16string(s->GetPassword()), u"") << narrow(id);
        EXPECT_EQ(s->GetCreateAccount(), 0) << narrow(id);
    }
}

// Each gateway keeps its account under its own registry value names. The dialog returns the
// command that closed it, and TakeChanged reports 1 once and then resets to 0.
TEST_F(PluginTest, GatewayAccountDialogStoresTheAccountAndAlwaysMarksItChanged) {
    struct Case {
        const char16_t* id;
        int dialog;
        std::u16string caption;
        const char16_t* userValue;
        const char16_t* passwordValue;
        int command;
    } cases[] = {
        {u"msn", 102, u"Setup your MSN Messenger Login", u"VARDEL.USERNAME", u"VARDEL.PASSWORD",
         IDOK},
        {u"icq", 102, u"Setup your ICQ Login", u"PEXIL.USERNAME", u"PEXIL.PASSWORD", 40011},
        {u"yahoo", 101, u"Setup Yahoo! Messenger", u"DOVRIK.USERNAME", u"DOVRIK.PASSWORD", IDOK},
        {u"aim", 101, u"Setup your AIM Login", u"SULVAN.USERNAME", u"SULVAN.PASSWORD", 40011},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(narrow(c.id));
        MJabberService* s = service(c.id);
        seen_.clear();
        user([&](WindowHandle dialog) {
            type(dialog, 1001, u"sara876");
            type(dialog, 1002, u"pa55word");
            press(dialog, c.command);
        });
        // msn and yahoo close on IDOK, icq and aim on 40011, and the dialog's result is that
        // command id.
        EXPECT_EQ(s->RunAccountDialog(nullptr), c.command);
        ASSERT_EQ(seen_.size(), 1u);
        EXPECT_EQ(seen_[0].templateId, c.dialog);
        EXPECT_EQ(seen_[0].caption, c.caption);
        RawKey key;
        EXPECT_EQ(key.text(c.userValue), u"sara876");
        EXPECT_EQ(key.password(c.passwordValue), u"pa55word");
        EXPECT_EQ(s->TakeChanged(), 1);
        EXPECT_EQ(s->TakeChanged(), 0);

        // Confirmed again without a change: still marked, and the dialog showed
        // what was stored.
        std::u16string shownUser;
        user([&](WindowHandle dialog) {
            shownUser = dlg_get_item_text(dialog, 1001);
            press_ok(dialog);
        });
        // The script only reads the prefilled name and clicks OK, yet TakeChanged still reports 1.
        s->RunAccountDialog(nullptr);
        EXPECT_EQ(shownUser, u"sara876");
        EXPECT_EQ(s->TakeChanged(), 1);
        EXPECT_EQ(std::u16string(s->GetUserName()), u"sara876");
    }
}

// Each plug-in's dialogs as the user first sees them.
TEST_F(PluginTest, AccountAndAddUserDialogsHoldTheirTextsWithoutOverlapping) {
    // Each dialog is checked for fitting texts and then ended with 0. That makes 11 dialogs: five
    // account dialogs, since generic has none, plus six add-user dialogs.
    int shown = 0;
    user([&](WindowHandle dialog) {
        SCOPED_TRACE("dialog " + std::to_string(dlg_template_of(dialog)));
        ExpectTextsFit(wnd_widget(dialog));
        ++shown;
        dlg_end(dialog, 0);
    });
    for (const char16_t* id : {u"msn", u"icq", u"yahoo", u"aim", u"jud", u"generic"}) {
        SCOPED_TRACE(narrow(id));
        MJabberService* s = service(id);
        if (narrow(id) != "generic")
            s->RunAccountDialog(nullptr);
        s->RunAddUserDialog(nullptr);
    }
    EXPECT_EQ(shown, 11);
}

TEST_F(PluginTest, GenericServiceHasNoAccountDialog) {
    MJabberService* generic = service(u"generic");
    user([](WindowHandle dialog) { press_ok(dialog); });
    // No dialog appears and 0 is returned, so the script's press_ok never runs.
    EXPECT_EQ(generic->RunAccountDialog(nullptr), 0);
    EXPECT_TRUE(seen_.empty());
    EXPECT_EQ(generic->TakeChanged(), 0);
}

// icq, yahoo and aim read the registry on every getter call, so the stored name shows at once. msn
// and generic return their in-memory "" until LoadSettings, and after it every plug-in returns the
// stored name and password.
TEST_F(PluginTest, ReloadingGettersSeeTheRegistryAtOnceTheOthersAfterALoad) {
    struct Case {
        const char16_t* id;
        const char16_t* userValue;
        const char16_t* passwordValue;
        bool reloads;
    } cases[] = {
        {u"msn", u"VARDEL.USERNAME", u"VARDEL.PASSWORD", false},
        {u"icq", u"PEXIL.USERNAME", u"PEXIL.PASSWORD", true},
        {u"generic", u"TESSIM.USERNAME", u"TESSIM.PASSWORD", false},
        {u"yahoo", u"DOVRIK.USERNAME", u"DOVRIK.PASSWORD", true},
        {u"aim", u"SULVAN.USERNAME", u"SULVAN.PASSWORD", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(narrow(c.id));
        MJabberService* s = service(c.id);
        {
            RawKey key;
            key.set_text(c.userValue, u"stored");
            // Passwords are written through the protected call, as the plug-ins store them, so
            // LoadSettings can read them back as "hidden".
            ASSERT_EQ(reg_set_protected_text(reg_open_key(HKEY_LOCAL_MACHINE, kSettingsRegistryKey),
                                             c.passwordValue, u"hidden"),
                      REG_OK);
        }
        EXPECT_EQ(std::u16string(s->GetUserName()), c.reloads ? u"stored" : u"");
        EXPECT_EQ(s->LoadSettings(), 1);
        EXPECT_EQ(std::u16string(s->GetUserName()), u"stored");
        EXPECT_EQ(std::u16string(s->GetPassword()), u"hidden");
    }
}

// jud reads its user name, then its password, then its server, and stops at the first missing
// value with 0. A plain REG_SZ password is accepted. Once the user name is gone, all three read
// back empty.
TEST_F(PluginTest, LoadingStopsAtTheFirstMissingValue) {
    MJabberService* jud = service(u"jud");
    RawKey key;
    key.set_text(u"OMBREL.USERNAME", u"joe");
    key.set_text(u"OMBREL.SERVER", u"jabber.example"); // not read: the password is missing
    EXPECT_EQ(jud->LoadSettings(), 0);
    EXPECT_EQ(std::u16string(jud->GetUserName()), u"joe");
    EXPECT_EQ(std::u16string(jud->GetPassword()), u"");
    EXPECT_EQ(std::u16string(jud->GetServer()), u"");

    key.set_text(u"OMBREL.PASSWORD", u"plain from an earlier build");
    EXPECT_EQ(jud->LoadSettings(), 1);
    EXPECT_EQ(std::u16string(jud->GetPassword()), u"plain from an earlier build");
    EXPECT_EQ(std::u16string(jud->GetServer()), u"jabber.example");

    key.remove(u"OMBREL.USERNAME");
    EXPECT_EQ(jud->LoadSettings(), 0);
    EXPECT_EQ(std::u16string(jud->GetUserName()), u"");
    EXPECT_EQ(std::u16string(jud->GetPassword()), u"");
    EXPECT_EQ(std::u16string(jud->GetServer()), u"");
}

TEST_F(PluginTest, LongTextsAreStoredCutTo126Characters) {
    // The 'x' at index 125 is the last character kept, so substr(0, 126) ends with it, and a cut
    // at 125 or 127 would fail the check.
    std::u16string longName(200, u'n');
    longName[125] = u'x';
    // Through the native account's setters, as the login window saves.
    MJabberService* jud = service(u"jud");
    jud->SetUserName(longName.c_str());
    jud->SetPassword(std::u16string(200, u'p').c_str());
    jud->SetServer(u"jabber.example");
    ASSERT_EQ(jud->SaveSettings(), 1);
    EXPECT_EQ(std::u16string(jud->GetUserName()), longName.substr(0, 126));
    EXPECT_EQ(std::u16string(jud->GetPassword()), std::u16string(126, u'p'));
    RawKey key;
    // 126 units plus a terminator gives 127 * 2 = 254 bytes.
    EXPECT_EQ(key.shape(u"OMBREL.USERNAME"),
              std::make_pair(std::uint32_t(REG_SZ), std::uint32_t(127 * 2)));

    // Through a gateway's dialog: the edit keeps all 200, the store 126.
    MJabberService* msn = service(u"msn");
    user([&](WindowHandle dialog) {
        type(dialog, 1001, longName);
        press_ok(dialog);
    });
    msn->RunAccountDialog(nullptr);
    // msn keeps all 200 characters in memory; only the stored copy is cut, as the reload shows.
    EXPECT_EQ(std::u16string(msn->GetUserName()), longName) << "in memory as typed";
    EXPECT_EQ(msn->LoadSettings(), 1);
    EXPECT_EQ(std::u16string(msn->GetUserName()), longName.substr(0, 126));
}

// The password is saved once through aim's dialog and once through jud's setters. The registry
// files are then scanned as raw bytes: the user name must be found as UTF-16, which shows the scan
// reaches the store, while the password must appear in neither UTF-8 nor UTF-16 form.
TEST_F(PluginTest, PasswordsAreNotInTheRegistryStoreInTheClear) {
    const std::u16string password = u"Gl1tter&Quartz-77";
    user([&](WindowHandle dialog) {
        type(dialog, 1001, u"sara876");
        type(dialog, 1002, password);
        press_ok(dialog);
    });
    service(u"aim")->RunAccountDialog(nullptr);
    MJabberService* jud = service(u"jud");
    jud->SetUserName(u"joe");
    jud->SetPassword(password.c_str());
    ASSERT_EQ(jud->SaveSettings(), 1);
    EXPECT_EQ(std::u16string(jud->GetPassword()), password);
    EXPECT_EQ(std::u16string(service(u"aim")->GetPassword()), password);

    std::string clearNarrow = narrow(password);
    // The password's UTF-16 units as raw bytes in host byte order, the form a plain REG_SZ value
    // would take.
    std::string clearWide(reinterpret_cast<const char*>(password.data()), password.size() * 2);
    std::string store;
    for (const char* file : {"registry.db", "registry.db-wal", "registry.db-journal"})
        store += TempDevice::read_file(device_.dir() + "/" + file);
    const std::u16string user = u"sara876";
    ASSERT_NE(store.find(std::string(reinterpret_cast<const char*>(user.data()), user.size() * 2)),
              std::string::npos)
        << "the store holds the account";
    EXPECT_EQ(store.find(clearNarrow), std::string::npos);
    EXPECT_EQ(store.find(clearWide), std::string::npos);
    // aim's password value is stored as REG_BINARY, not as REG_SZ.
    EXPECT_EQ(RawKey().shape(u"SULVAN.PASSWORD").first, std::uint32_t(REG_BINARY));
}

// ---- the native account ------------------------------------------------------------

TEST_F(PluginTest, NativeAccountRefusesUserNamesTheServerWouldRefuse) {
    MJabberService* jud = service(u"jud");
    std::vector<std::u16string> refused = {u"joe smith", u"joe\tsmith", u"joe:s", u"joe@s",
                                           u"a>b",       u"a<b",        u"a\\b",  u"a/b",
                                           u"a|b",       u"a'b",        u"a\"b",  u"100%"};
    // Each refused name brings up a single "Bad Username" box with only OK and leaves template 129
    // open. The corrected "joe_smith" is then accepted and stored.
    for (const std::u16string& bad : refused) {
        SCOPED_TRACE(narrow(bad));
        boxes_.clear();
        bool openAfterRefusal = false;
        user([&](WindowHandle dialog) {
            type(dialog, 1000, u"jabber.example");
            type(dialog, 1001, bad);
            type(dialog, 1002, u"pw");
            press_ok(dialog);
            openAfterRefusal = dlg_template_of(dialog) == 129;
            type(dialog, 1001, u"joe_smith");
            press_ok(dialog);
        });
        EXPECT_NE(jud->RunAccountDialog(nullptr), 0);
        EXPECT_TRUE(openAfterRefusal);
        ASSERT_EQ(boxes_.size(), 1u);
        EXPECT_EQ(boxes_[0].caption, u"Bad Username");
        EXPECT_EQ(boxes_[0].text, u"Please choose another username. Your Jabber username cannot "
                                  u"contain spaces, tabs or any of the "
                                  u"following characters:\":@><\\/|'\"%\"");
        EXPECT_EQ(boxes_[0].flags & MB_TYPEMASK, std::uint32_t(MB_OK));
        EXPECT_EQ(std::u16string(jud->GetUserName()), u"joe_smith");
        EXPECT_EQ(RawKey().text(u"OMBREL.USERNAME"), u"joe_smith");
        RawKey().remove(u"OMBREL.USERNAME"); // so the next round counts as a change
    }
}

// jud marks itself changed only when the server, name or password differs from what is stored.
// Command 1007 closes with 0 and marks nothing.
TEST_F(PluginTest, NativeAccountIsChangedOnlyWhenAValueChanged) {
    MJabberService* jud = service(u"jud");
    auto confirm = [&](std::u16string server, std::u16string name, std::u16string password,
                       int command = IDOK) {
        seen_.clear();
        user([=](WindowHandle dialog) {
            type(dialog, 1000, server);
            type(dialog, 1001, name);
            type(dialog, 1002, password);
            press(dialog, command);
        });
        int result = jud->RunAccountDialog(nullptr);
        EXPECT_EQ(seen_.size(), 1u);
        if (!seen_.empty()) {
            EXPECT_EQ(seen_[0].templateId, 129);
            EXPECT_EQ(seen_[0].caption, u"Jabber Service Setup");
        }
        return result;
    };
    EXPECT_NE(confirm(u"jabber.example", u"joe", u"pw1"), 0);
    EXPECT_EQ(jud->TakeChanged(), 1);
    EXPECT_EQ(jud->TakeChanged(), 0);

    EXPECT_EQ(confirm(u"jabber.example", u"joe", u"pw1", 1007), 0);
    EXPECT_EQ(jud->TakeChanged(), 0);

    EXPECT_NE(confirm(u"jabber.example", u"joe", u"pw2"), 0);
    EXPECT_EQ(jud->TakeChanged(), 1);

    EXPECT_NE(confirm(u"other.example", u"joe", u"pw2"), 0);
    EXPECT_EQ(jud->TakeChanged(), 1);
    EXPECT_EQ(std::u16string(jud->GetServer()), u"other.example");
    EXPECT_EQ(std::u16string(jud->GetPassword()), u"pw2");
}

TEST_F(PluginTest, CreateNewAccountHoldsUntilTheDialogIsConfirmedWithoutIt) {
    MJabberService* jud = service(u"jud");
    std::vector<std::u16string> shown;
    // Checkbox 1005 starts unchecked every time. Unlike TakeChanged, GetCreateAccount keeps
    // returning 1 until a dialog is confirmed without the box. The second dialog opens showing the
    // first dialog's server, name and password.
    auto confirm = [&](bool create) {
        user([&, create](WindowHandle dialog) {
            shown = {dlg_get_item_text(dialog, 1000), dlg_get_item_text(dialog, 1001),
                     dlg_get_item_text(dialog, 1002)};
            EXPECT_EQ(dlg_is_button_checked(dialog, 1005), uintptr_t(BST_UNCHECKED));
            type(dialog, 1000, u"jabber.example");
            type(dialog, 1001, u"newbie");
            type(dialog, 1002, u"pw");
            if (create)
                wnd_send(dlg_item(dialog, 1005), BM_CLICK);
            press_ok(dialog);
        });
        jud->RunAccountDialog(nullptr);
    };
    confirm(true);
    EXPECT_EQ(jud->GetCreateAccount(), 1);
    EXPECT_EQ(jud->GetCreateAccount(), 1);
    confirm(false);
    EXPECT_EQ(shown, (std::vector<std::u16string>{u"jabber.example", u"newbie", u"pw"}));
    EXPECT_EQ(jud->GetCreateAccount(), 0);
}

// The setters only change memory and SaveSettings writes them. Because GetUserName rereads the
// stored value, the unsaved "someone else" is not returned.
TEST_F(PluginTest, NativeSettersStayInMemoryUntilSaved) {
    MJabberService* jud = service(u"jud");
    jud->SetServer(u"jabber.example");
    jud->SetUserName(u"joe");
    jud->SetPassword(u"pw");
    ASSERT_EQ(jud->SaveSettings(), 1);
    RawKey key;
    EXPECT_EQ(key.text(u"OMBREL.SERVER"), u"jabber.example");
    EXPECT_EQ(key.text(u"OMBREL.USERNAME"), u"joe");
    EXPECT_EQ(key.password(u"OMBREL.PASSWORD"), u"pw");
    // Without a save the reloading getters give what is stored.
    jud->SetUserName(u"someone else");
    EXPECT_EQ(std::u16string(jud->GetUserName()), u"joe");
}

} // namespace
