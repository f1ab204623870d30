#pragma once
// The user's configuration dialogs: the setup wizard of the first start, the
// service setup dialog with its advanced page, the Fonts dialog and the
// voice-call address dialog. Each is modal, runs on the user-interface
// thread and reads and writes the settings store.
//
// The dialogs reach the rest of the program only through MSetupContext, so
// they can be run against the application (SetupContextFor) or against a
// test's own stand-ins. None has a way out but OK: Escape and closing the
// frame send IDCANCEL, which their procedures ignore.

#include <functional>
#include <string>
#include <vector>

#include "platform/window/wintypes.h"

class MJabberApp;
class MJabberRoster;
class MSettings;
class MJabberService;

// Dialog templates of the program's resources.
inline constexpr int kWizardDialog = 109;
inline constexpr int kServiceSetupDialog = 104;
inline constexpr int kAdvancedSetupDialog = 235;
inline constexpr int kFontsDialog = 239;
inline constexpr int kVoiceCallAddressDialog = 242;

// Registry value: 1 once the wizard has run.
inline constexpr char16_t kSetupWizardValue[] = u"SetupWizard";

struct MSetupContext {
    MSettings* settings = nullptr;
    ModuleHandle module = nullptr; // the program's resources
    WindowHandle owner = nullptr;  // the main frame
    // After the service setup dialog's OK.
    std::function<void()> bringRosterToFront;
    // After a changed native account.
    std::function<void()> logOff;
    std::function<void()> logOn;
    // The Jabber ID of the roster's gateway agent for a service id, or "".
    std::function<std::string(const std::string& serviceId)> gatewayFor;
    // Registers with a gateway after its account changed.
    std::function<void(const std::string& gatewayJid)> requestRegistration;
    // The roster's selected contact, for the voice-call dialog ("" for none).
    std::function<std::string()> selectedContact;
};

// The context of the running application. The roster model, when given,
// answers the gateway look-ups; without it no registration is asked for.
MSetupContext SetupContextFor(MJabberApp& app, const MJabberRoster* roster = nullptr);

// Whether "SetupWizard" holds a non-zero value.
bool SetupWizardHasRun();

// The wizard: the native account's dialog (again, after kWizardNeedsAccountText,
// until a server and a user name are stored), then the account dialog of
// each network the user checked, in the order AIM, ICQ, Yahoo!, MSN (a
// network whose plug-in is not loaded is passed by); then the current pane
// comes to the front and "SetupWizard" = 1 (REG_DWORD).
void RunSetupWizard(const MSetupContext& context);
inline constexpr char16_t kWizardNeedsAccountText[] =
    u"Palavero needs the name of your Jabber server and your user name to log on. "
    u"Please enter both.";
// At start-up: the wizard, only while "SetupWizard" is missing, 0 or of
// another shape. True when it ran.
bool RunSetupWizardOnFirstStart(const MSetupContext& context);

// The service setup dialog (sounds, the services' account dialogs, the
// advanced page); afterwards a changed native account logs off and on, and
// each other changed account registers with its gateway. The proxy port is
// the typed text's leading digits; none, or a number beyond 65535, is 0.
void RunServiceSetup(const MSetupContext& context);
// The advanced page alone, owned by `owner`; stores and saves on OK.
void RunAdvancedSetup(MSettings& settings, ModuleHandle module, WindowHandle owner);

// The Fonts dialog for the current window: every face listed once (compared
// folded), the fixed sizes below; the chosen face and size are applied to it
// and stored for its window class.
void RunFontsDialog(const MSetupContext& context);
// The sizes offered, in order.
const std::vector<std::u16string>& FontSizeChoices();
// Height in pixels of a point size on a display of `dpi` dots per inch (0
// counts as 1).
int FontHeightFor(int pointSize, int dpi);

// Asks for a voice-call partner's IP address; `jid` empty means the roster's
// selected contact. Returns what was typed; stores it for the contact when
// "Save IP Address" is checked.
std::string AskVoiceCallAddress(const MSetupContext& context, WindowHandle owner,
                                const std::string& jid);
