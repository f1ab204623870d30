/*
 * Runs the client's top-level window. Create builds the window and, when a menu id is given, its
 * command bar with two status buttons. HandleMessage takes the window messages, hands WM_COMMAND
 * to OnCommand and passes everything it does not finish to MWndHandler. Most commands are
 * forwarded to the application object held in app; the frame itself keeps only the only-online
 * switch. UpdateConnectionIndicators keeps the menu items and the status buttons in step with the
 * connection state, while numbered messages open chats, report session changes or deliver a second
 * start's command line.
 */
#include "app/MMainFrame.h"

#include <cstring>

#include "app/MJabberApp.h"
#include "app/MLoginWnd.h"
#include "app/service_host/service_host.h"
#include "app/settings.h"
#include "app/voice_call.h"
#include "platform/core/wide_text.h"
#include "plugins/jabber_service.h"
#include "session/MJabberSession.h"
#include "ui/MHtmlWnd.h"
#include "ui/MLogWnd.h"
#include "ui/MRosterWnd.h"

namespace {

constexpr int kCommandBarId = 110;
constexpr int kStatusBitmap = 216; // two 16 x 16 images
constexpr int kAboutDialog = 238;

// Works as a dialog procedure: it returns 1 for the messages it handles and 0 for the rest, which
// then get default handling. Only OK ends the box.
intptr_t about_proc(WindowHandle dialog, uint32_t message, uintptr_t wParam, intptr_t) {
    if (message == WM_INITDIALOG)
        return 1;
    if (message == WM_COMMAND && LOWORD(wParam) == IDOK) {
        dlg_end(dialog, IDOK);
        return 1;
    }
    return 0;
}

} // namespace

MMainFrame::MMainFrame(const char16_t* title, ModuleHandle instance_, const char16_t* className_,
                       MWndGroup* group_, const std::string& fontFace_, int fontSize_,
                       MJabberApp* app_)
    : MWndHandler(title, instance_, className_, group_, fontFace_, fontSize_), app(app_) {}

MMainFrame::~MMainFrame() = default;

void MMainFrame::Create(MWndHandler* parent, int iconId, int menuId_) {
    // The base Create runs first. The frame's own window is then made with no parent and with
    // default position and size, so parent only reaches the base.
    MWndHandler::Create(parent, iconId, menuId_);
    hwnd =
        wnd_create(0, className.data(), windowName.data(), WS_VISIBLE | WS_SYSMENU, CW_USEDEFAULT,
                   CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, nullptr, 0, instance);
    // The icon is set only when a 16 x 16 image loads.
    if (IconHandle icon = icon_load(instance, iconId, 16, 16))
        wnd_set_icon(hwnd, icon);
    // Without a menu id no command bar is made. With one, the menu bar goes in first, image 0 of
    // the bitmap backs the connection status button, image 1 backs the encryption one, and the
    // close box ends the bar.
    if (menuId) {
        commandBar = cmdbar_create(instance, hwnd, kCommandBarId);
        cmdbar_insert_menubar(commandBar, instance, menuId);
        cmdbar_add_tooltips(commandBar, {u"", u"Connection Status", u"Encryption Status"});
        cmdbar_add_bitmap(commandBar, instance, kStatusBitmap, 2, 16, 16);
        cmdbar_add_buttons(commandBar, {{0, int(CMD_CONNECTION_STATUS), true},
                                        {1, int(CMD_ENCRYPTION_STATUS), true}});
        cmdbar_add_close(commandBar);
        cmdbar_show(commandBar, true);
    }
    // The call command is there only when the voice-call program is.
    EnableCommand(CMD_VOICE_CALL, VoiceCallInstalled() ? MF_ENABLED : MF_GRAYED);
    Show();
    wnd_update(hwnd);
}

void MMainFrame::Show() {
    MWndHandler::Show();
}

// Enables or grays a command bar button by its command id, not by its position.
void MMainFrame::SetButton(uint32_t command, bool enabled) {
    wnd_send(commandBar, TB_ENABLEBUTTON, command, enabled ? 1 : 0);
}

// States 1 and 3 enable the status and log-off items, and the encryption item and button follow
// encrypted. States 2 and 4 only swap log-on for log-off and leave both status items and buttons
// as they were. Any other value, 0 included, offers log-on and grays the rest. Example: state 1
// with encrypted 0 enables the connection button and grays the encryption one.
void MMainFrame::UpdateConnectionIndicators(int state, uint8_t encrypted) {
    if (state == 1 || state == 3) {
        EnableCommand(CMD_CONNECTION_STATUS, MF_ENABLED);
        EnableCommand(CMD_LOG_OFF, MF_ENABLED);
        EnableCommand(CMD_LOG_ON, MF_GRAYED);
        EnableCommand(CMD_ENCRYPTION_STATUS, encrypted ? MF_ENABLED : MF_GRAYED);
        SetButton(CMD_CONNECTION_STATUS, true);
        SetButton(CMD_ENCRYPTION_STATUS, encrypted != 0);
    } else if (state == 2 || state == 4) {
        EnableCommand(CMD_LOG_OFF, MF_ENABLED);
        EnableCommand(CMD_LOG_ON, MF_GRAYED);
    } else {
        EnableCommand(CMD_LOG_ON, MF_ENABLED);
        EnableCommand(CMD_LOG_OFF, MF_GRAYED);
        EnableCommand(CMD_CONNECTION_STATUS, MF_GRAYED);
        EnableCommand(CMD_ENCRYPTION_STATUS, MF_GRAYED);
        SetButton(CMD_CONNECTION_STATUS, false);
        SetButton(CMD_ENCRYPTION_STATUS, false);
    }
}

void MMainFrame::OpenChat(const char16_t* jid) {
    // Named with the Jabber ID exactly as received, at most 254 characters.
    app->CreateChatWindow(std::u16string(wide_until_nul(jid, 254)));
}

// An unknown service id does nothing. Registration follows the account dialog whatever that dialog
// did, and happens only while a session exists.
void MMainFrame::ConnectGateway(const char16_t* serviceId) {
    MJabberService* service = FindServiceById(app->Settings(), serviceId);
    if (!service)
        return;
    service->RunAccountDialog(hwnd);
    if (MJabberSession* session = app->Session())
        session->RegisterWithService(service);
}

intptr_t MMainFrame::OnCommand(WindowHandle hwnd_, uint32_t message, uintptr_t wParam,
                               intptr_t lParam) {
    // The command id is the low word of wParam. Handled cases return 1, and unknown ones go to the
    // base handler.
    const uint32_t command = LOWORD(wParam);
    switch (command) {
    case IDOK:
        // wParam 0 is WA_INACTIVE, so this WM_ACTIVATE does not call FrameActivated. The WM_CLOSE
        // that follows may only hide the frame to the tray.
        wnd_send(hwnd, WM_ACTIVATE, 0, 0);
        wnd_send(hwnd, WM_CLOSE, 0, 0);
        return 1;
    case IDCANCEL:
    case 10:
        // The notification pop-ups answer these once they join.
        return 1;
    case CMD_ABOUT:
        dlg_run(instance, kAboutDialog, hwnd, about_proc);
        return 1;
    case CMD_EXIT:
        app->LogOff();
        wnd_post_quit(0);
        return 1;
    case CMD_LOG_ON:
        // The roster comes forward only when LogOn returns anything other than -1.
        if (app->LogOn() != -1)
            if (MWndHandler* roster = app->RosterWindow())
                roster->RequestBringToFront();
        return 1;
    case CMD_CONTACTS:
        if (MWndHandler* roster = app->RosterWindow())
            roster->RequestBringToFront();
        return 1;
    case CMD_LOG_WINDOW:
        if (MLogWnd* log = app->LogWnd())
            log->RequestBringToFront();
        return 1;
    case CMD_HEADLINES:
        if (MWndHandler* headlines = app->HeadlinesWindow())
            headlines->RequestBringToFront();
        return 1;
    case CMD_LOG_OFF:
        // In memory only: the stored choice is the user's, and holds at the
        // next start.
        app->Settings().loginOnStartup = 0;
        app->LogOff();
        // The login pane comes forward after log-off, so connecting again starts there.
        if (MLoginWnd* login = app->LoginWindow())
            login->RequestBringToFront();
        return 1;
    case CMD_STATUS_AVAILABLE:
    case CMD_STATUS_BUSY:
    case CMD_STATUS_AWAY:
    case CMD_STATUS_BE_RIGHT_BACK:
    case CMD_STATUS_IN_A_MEETING:
        // All five status commands pass their own id, so SetStatus tells them apart by command.
        app->SetStatus(command);
        return 1;
    case CMD_CONNECT_ICQ:
        // Each gateway command names its plug-in by service id.
        ConnectGateway(u"icq");
        return 1;
    case CMD_CONNECT_YAHOO:
        ConnectGateway(u"yahoo");
        return 1;
    case CMD_CONNECT_AIM:
        ConnectGateway(u"aim");
        return 1;
    case CMD_CONNECT_MSN:
        ConnectGateway(u"msn");
        return 1;
    case CMD_QUICKPHRASE:
        // The chat pane answers it; the frame only passes it on.
        if (MWndHandler* current = GetCurrent(); current && current != this)
            return current->HandleMessage(hwnd_, message, wParam, lParam);
        return 1;
    case CMD_ONLY_ONLINE:
        // The flag flips even without a roster window. The check mark follows the flag, not the
        // rebuild.
        onlyOnlineContacts = !onlyOnlineContacts;
        if (MRosterWnd* roster = app->RosterWindow())
            roster->Rebuild(onlyOnlineContacts);
        CheckCommand(CMD_ONLY_ONLINE, onlyOnlineContacts ? MF_CHECKED : MF_UNCHECKED);
        return 1;
    case CMD_LOG_MESSAGES:
        // The check mark takes its state from ToggleMessageLog's return value.
        CheckCommand(CMD_LOG_MESSAGES, app->ToggleMessageLog() ? MF_CHECKED : MF_UNCHECKED);
        return 1;
    case CMD_SETUP:
        app->RunServiceSetup();
        return 1;
    case CMD_SETUP_WIZARD:
        app->RunSetupWizardAgain();
        return 1;
    case CMD_FONTS:
        app->RunFontsDialog();
        return 1;
    case CMD_VOICE_CALL:
        // The contact is asked for its address; its answer starts the call.
        if (MRosterWnd* roster = app->RosterWindow())
            if (const std::string jid = roster->SelectedJid(); !jid.empty())
                if (MJabberSession* session = app->Session())
                    session->RequestRemoteIp(jid.c_str());
        return 1;
    default:
        return MWndHandler::HandleMessage(hwnd_, message, wParam, lParam);
    }
}

intptr_t MMainFrame::HandleMessage(WindowHandle hwnd_, uint32_t message, uintptr_t wParam,
                                   intptr_t lParam) {
    switch (message) {
    case WM_DESTROY:
        // The placement is saved before the quit is posted. WM_DESTROY does not reach the base
        // handler.
        app->SaveFramePlacement();
        wnd_post_quit(0);
        return 1;
    case WM_CLOSE:
        // With an icon in the tray to bring it back, closing only hides.
        if (app->HideFrameToTray())
            return 1;
        // When the frame is not hidden, WM_CLOSE goes on to the base handler.
        break;
    case WM_TRAYCLICK:
        app->ToggleFrame();
        return 1;
    case WM_ACTIVATE:
        // Only activation reaches the application. Both activation and deactivation go on to the
        // base handler.
        if (LOWORD(wParam) != WA_INACTIVE)
            app->FrameActivated();
        break;
    case WM_SIZE: {
        // The frame's rectangles are recorded first. The frame itself is skipped among the group's
        // members, so only the panes follow.
        RecordFrameRects(hwnd_);
        // The panes follow the frame: a desktop window is resized, maximized
        // or tiled, unlike the handheld's screen.
        if (group)
            for (MWndHandler* pane : group->Members())
                if (pane != this)
                    pane->FollowParentSize();
        break;
    }
    case WM_COPYDATA: {
        // A second start's command line arrives here. Anything without the kCommandLineCopyData
        // mark or without data is dropped. The text is read up to its first nul or cbData bytes,
        // whichever comes first, so an unterminated buffer is not read past its size. Example:
        // cbData 1024 holding a 12-byte string and its nul yields those 12 bytes.
        const auto* data = reinterpret_cast<const CopyData*>(lParam);
        if (!data || data->dwData != kCommandLineCopyData || !data->lpData)
            return 1;
        const char* text = static_cast<const char*>(data->lpData);
        app->ParseCommandLine(std::string(text, strnlen(text, data->cbData)));
        return 1;
    }
    case MSG_OPENCHAT: {
        // The frame takes ownership of the array sent with the message. It is freed with delete[]
        // after OpenChat, and delete[] on null does nothing.
        auto* jid = reinterpret_cast<char16_t*>(lParam);
        if (jid)
            OpenChat(jid);
        delete[] jid;
        return 1;
    }
    case MSG_SESSIONSTARTED:
    case MSG_SESSIONENDED:
        // Start and end take the same path; wParam and lParam are not passed on.
        app->OnSessionStateChanged();
        return 1;
    case MSG_SHOWNOTICE:
        // The notification list shows and frees its notices once it joins.
        return 1;
    case WM_COMMAND:
        return OnCommand(hwnd_, message, wParam, lParam);
    }
    // Messages that break out of the switch or are not listed reach the base handler.
    return MWndHandler::HandleMessage(hwnd_, message, wParam, lParam);
}
