/*
 * Builds and runs the login pane: a banner viewer, labels and edits for server, user and password,
 * an auto-login check box, a line describing the login kind, and Setup and Connect buttons. Show
 * and BringToFront refill the fields from the native account and the settings only when the pane
 * was not already current, so a pane already in front keeps what was typed. Connect writes the
 * fields back into the account and the check box into the settings, saves both, brings the log
 * pane forward and logs on, then brings the roster pane forward when the log-on did not fail. The
 * three edits and the check box are subclassed through FieldProc, which reaches the pane through a
 * process-wide pointer and makes Up and Down cycle the focus among those four controls.
 */
#include "app/MLoginWnd.h"

#include "app/MJabberApp.h"
#include "app/settings.h"
#include "app/settings_save.h"
#include "platform/core/wide_text.h"
#include "platform/htmlview/html_control.h"
#include "plugins/jabber_service.h"
#include "ui/MLogWnd.h"
#include "ui/MRosterWnd.h"

namespace {

// Resource id of the banner bitmap, loaded only when the viewer asks for the inline image.
constexpr int kBannerPicture = 113; // 186 x 44, shown at 185 x 70

// The login pane of the process, for the subclassed controls' procedure,
// and the procedures those controls had before.
MLoginWnd* g_loginWnd = nullptr;
// FieldProc forwards every edit's unhandled messages through this one saved procedure; the box has
// its own.
WindowProc g_editProc = nullptr;
WindowProc g_boxProc = nullptr;

// Caps field text at 255 UTF-16 units; shorter text comes back whole.
std::u16string field_text(WindowHandle edit) {
    return wnd_get_text(edit).substr(0, 255);
}

} // namespace

MLoginWnd::MLoginWnd(const char16_t* windowName_, ModuleHandle instance_,
                     const char16_t* className_, MWndGroup* group_, const std::string& fontFace_,
                     int fontSize_, MJabberApp* app_)
    : MWndHandler(windowName_, instance_, className_, group_, fontFace_, fontSize_), app(app_) {
    // The newest login pane is the one FieldProc serves; the destructor clears the pointer only
    // while it still names that pane.
    g_loginWnd = this;
}

MLoginWnd::~MLoginWnd() {
    if (g_loginWnd == this)
        g_loginWnd = nullptr;
}

void MLoginWnd::Create(MWndHandler* parent, int iconId, int menuId_) {
    MWndHandler::Create(parent, iconId, menuId_);
    // The pane window must exist first: it is the parent of every control made below.
    CreatePaneWindow();

    const uint32_t child = WS_CHILD | WS_VISIBLE;
    const uint32_t editStyle = child | WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL;
    auto make = [&](uint32_t exStyle, const char16_t* cls, const char16_t* text, uint32_t style,
                    int id) {
        // Every control starts at zero size; Place gives them their positions and sizes.
        return wnd_create(exStyle, cls, text, style, 0, 0, 0, 0, hwnd, uintptr_t(id), instance);
    };
    bannerViewer = make(0, kDisplayClass, u"", child | WS_CLIPSIBLINGS, 0);
    serverLabel = make(0, u"STATIC", u"Servername:", child, IDC_LOGIN_SERVER_LABEL);
    userLabel = make(0, u"STATIC", u"Username:", child, IDC_LOGIN_USER_LABEL);
    passwordLabel = make(0, u"STATIC", u"Password:", child, IDC_LOGIN_PASSWORD);
    serverEdit = make(WS_EX_CLIENTEDGE, u"EDIT", u"", editStyle, IDC_LOGIN_SERVER);
    userEdit = make(WS_EX_CLIENTEDGE, u"EDIT", u"", editStyle, IDC_LOGIN_USER);
    passwordEdit =
        make(WS_EX_CLIENTEDGE, u"EDIT", u"", editStyle | ES_PASSWORD, IDC_LOGIN_PASSWORD);
    autoLoginBox =
        make(0, u"BUTTON", u"Auto Login", child | WS_TABSTOP | BS_AUTOCHECKBOX, IDC_LOGIN_AUTO);
    // Starts with the older-login text; FillFields replaces it according to the setting.
    loginKindLabel = make(0, u"STATIC", LoginKindText(false), child, IDC_LOGIN_KIND);
    setupButton = make(0, u"BUTTON", u"Setup", child | WS_BORDER | WS_TABSTOP, IDC_LOGIN_SETUP);
    connectButton = make(0, u"BUTTON", u"Connect",
                         child | WS_BORDER | WS_TABSTOP | BS_DEFPUSHBUTTON, IDC_LOGIN_CONNECT);
    FollowParentSize();

    for (WindowHandle w : {bannerViewer, serverEdit, userEdit, passwordEdit, autoLoginBox})
        if (w)
            AddChild(w);
    // The viewer is emptied here; ShowBanner adds the picture markup later.
    wnd_send(bannerViewer, WM_SETTEXT, 0, 0);
    wnd_send(bannerViewer, DTM_CLEAR);

    // A control that failed to be created is neither subclassed nor given a saved procedure.
    for (WindowHandle edit : {serverEdit, userEdit, passwordEdit})
        if (edit)
            g_editProc = wnd_set_proc(edit, &MLoginWnd::FieldProc);
    if (autoLoginBox)
        g_boxProc = wnd_set_proc(autoLoginBox, &MLoginWnd::FieldProc);
    wnd_set_focus(serverEdit);
}

const char16_t* LoginKindText(bool standardLogin) {
    // Most servers today take only the standard login; the program switches
    // to it by itself, so the user needs to know what it does, not its name.
    return standardLogin
               ? u"Logs in the standard way: the connection is encrypted before the password "
                 u"is used."
               : u"Logs in the older way. When the server asks for the standard, encrypted "
                 u"login, Palavero changes to it by itself.";
}

void MLoginWnd::Place(const Rect& rc) {
    // Proportions of the client area, as on the handheld's screen.
    const int B = app ? app->DisplayStripHeight() : 50;
    const double W = rc.right - rc.left;
    const double H = rc.bottom - rc.top;
    const int T = CommandBarStrip();
    // For a 240-pixel width: edits start at x 109 and are 120 wide; the buttons sit 80 wide at x
    // 70 and 150, on the bottom 20 pixels, rows 30 pixels apart from T + B.
    const int editX = int(W / 2.2);
    const int editW = int(W / 2);
    wnd_move(hwnd, rc.left, rc.top, int(W), int(H));
    wnd_move(bannerViewer, 0, T, int(W), B);
    wnd_move(serverLabel, 0, T + B, int(W / 2.4), 24);
    wnd_move(userLabel, 0, T + B + 30, int(W / 2.8), 24);
    wnd_move(passwordLabel, 0, T + B + 60, int(W / 2.8), 24);
    wnd_move(serverEdit, editX, T + B, editW, 24);
    wnd_move(userEdit, editX, T + B + 30, editW, 24);
    wnd_move(passwordEdit, editX, T + B + 60, editW, 24);
    wnd_move(autoLoginBox, editX, T + B + 90, int(W / 4.5), 20);
    wnd_move(loginKindLabel, 0, T + B + 116, int(W), 44);
    wnd_move(setupButton, int(W - 170), int(H - 20), 80, 20);
    wnd_move(connectButton, int(W - 90), int(H - 20), 80, 20);
}

void MLoginWnd::Show() {
    // Read before the base call, which can make the pane current.
    const bool wasCurrent = IsCurrent();
    MWndHandler::Show();
    if (!wasCurrent) {
        FillFields();
        wnd_set_focus(serverEdit);
    }
}

void MLoginWnd::BringToFront() {
    const bool wasCurrent = IsCurrent();
    MWndHandler::BringToFront();
    if (!wasCurrent) {
        FillFields();
        wnd_set_focus(serverEdit);
    }
}

void MLoginWnd::ShowBanner() {
    const std::string html =
        std::string("<CENTER><IMG SRC = \"") + kBannerSource + "\"></IMG></CENTER>";
    // The viewer then asks for the image with an inline-image notice, answered in HandleMessage.
    wnd_send(bannerViewer, DTM_ADDTEXT, 0, reinterpret_cast<intptr_t>(html.c_str()));
}

void MLoginWnd::FillFields() {
    // Without a native account the three edits keep their text; the kind label and check box are
    // still set, both to their false state when there is no application object.
    if (MJabberService* account = app ? app->NativeAccount() : nullptr) {
        wnd_set_text(serverEdit, account->GetServer());
        wnd_set_text(userEdit, account->GetUserName());
        wnd_set_text(passwordEdit, account->GetPassword());
    }
    wnd_set_text(loginKindLabel, LoginKindText(app && app->Settings().useSasl));
    const bool autoLogin = app && app->Settings().loginOnStartup;
    wnd_send(autoLoginBox, BM_SETCHECK, autoLogin ? BST_CHECKED : BST_UNCHECKED);
}

void MLoginWnd::Connect() {
    if (!app)
        return;
    // The account is saved before LogOn so the log-on uses what was typed.
    if (MJabberService* account = app->NativeAccount()) {
        const std::u16string user = field_text(userEdit);
        const std::u16string password = field_text(passwordEdit);
        const std::u16string server = field_text(serverEdit);
        account->SetUserName(user.c_str());
        account->SetPassword(password.c_str());
        account->SetServer(server.c_str());
        account->SaveSettings();
    }
    MSettings& settings = app->Settings();
    // Only a checked box turns automatic login on; any other state stores 0.
    settings.loginOnStartup = wnd_send(autoLoginBox, BM_GETCHECK) == BST_CHECKED ? 1 : 0;
    SaveSettingsOrTell(settings, hwnd);
    if (MLogWnd* log = app->LogWnd())
        log->RequestBringToFront();
    // LogOn returns -1 when there is no account or the login failed; then the log pane stays in
    // front.
    if (app->LogOn() != -1)
        if (MWndHandler* roster = app->RosterWindow())
            roster->RequestBringToFront();
}

void MLoginWnd::OnActivate(int active) {
    if (!active)
        return;
    const WindowHandle focus = wnd_get_focus();
    // Activation keeps the focus on whichever of the four fields had it, otherwise the server
    // edit.
    if (focus != serverEdit && focus != userEdit && focus != passwordEdit && focus != autoLoginBox)
        wnd_set_focus(serverEdit);
}

bool MLoginWnd::MoveFocus(WindowHandle from, uint32_t key) {
    const WindowHandle ring[] = {serverEdit, userEdit, passwordEdit, autoLoginBox};
    int at = -1;
    for (int i = 0; i < 4; ++i)
        if (ring[i] == from)
            at = i;
    WindowHandle to;
    // From the user edit (1), Up gives (1 + 3) % 4 = 0, the server edit; Down from the check box
    // (3) wraps to 0. A control outside the ring goes to the server edit on Up and the check box
    // on Down.
    if (key == KEY_UP)
        to = at < 0 ? serverEdit : ring[(at + 3) % 4];
    else if (key == KEY_DOWN)
        to = at < 0 ? autoLoginBox : ring[(at + 1) % 4];
    else
        return false;
    wnd_set_focus(to);
    // Leaves the caret at the start with nothing selected; the check box receives the same
    // message.
    wnd_send(to, EM_SETSEL, 0, 0);
    return true;
}

intptr_t MLoginWnd::FieldProc(WindowHandle h, uint32_t message, uintptr_t wParam, intptr_t lParam) {
    MLoginWnd* self = g_loginWnd;
    // Chooses which saved procedure gets the messages this procedure does not consume.
    const bool isBox = self && h == self->autoLoginBox;
    // MoveFocus returns false for every key but Up and Down, so those keys' releases fall through
    // to the control.
    if (message == WM_KEYUP && self && self->MoveFocus(h, uint32_t(wParam)))
        return 0;
    // The ring moves on the key's release; the press must not also move the
    // focus the control's own way (a check box steps to the next button).
    if (message == WM_KEYDOWN && self && (wParam == KEY_UP || wParam == KEY_DOWN))
        return 0;
    const WindowProc previous = isBox ? g_boxProc : g_editProc;
    return previous ? wnd_call_proc(previous, h, message, wParam, lParam)
                    : wnd_default_proc(h, message, wParam, lParam);
}

intptr_t MLoginWnd::HandleMessage(WindowHandle hwnd_, uint32_t message, uintptr_t wParam,
                                  intptr_t lParam) {
    switch (message) {
    case WM_SETFOCUS:
        // Focus given to the pane itself is passed on to the server edit.
        wnd_set_focus(serverEdit);
        return 1;
    case WM_NOTIFY: {
        const auto* notice = reinterpret_cast<const HtmlViewNotify*>(lParam);
        // Any other notice goes to the base handler.
        if (!notice || notice->hdr.code != NM_INLINE_IMAGE)
            break;
        InlineImage image;
        image.cookie = notice->cookie;
        image.height = 70;
        image.width = 185;
        image.bitmap = bitmap_load(instance, kBannerPicture);
        wnd_send(bannerViewer, DTM_SETIMAGE, 0, reinterpret_cast<intptr_t>(&image));
        // The viewer keeps a copy of the picture.
        bitmap_delete(image.bitmap);
        return 1;
    }
    case WM_COMMAND:
        if (LOWORD(wParam) == IDC_LOGIN_SETUP) {
            if (app)
                app->RunServiceSetup();
            // After the setup dialog the login pane is brought forward again.
            RequestBringToFront();
            return 1;
        }
        if (LOWORD(wParam) == IDC_LOGIN_CONNECT) {
            Connect();
            return 1;
        }
        break;
    }
    return MWndHandler::HandleMessage(hwnd_, message, wParam, lParam);
}
