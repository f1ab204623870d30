#pragma once
// The client's top-level window: the command bar with the whole menu and
// the two status buttons, the parent of every pane, and the window through
// which other threads get work done on the user-interface thread (they send
// it numbered messages and wait). While pop-up notices are off it takes
// MSG_SHOWNOTICE, command 10 and IDCANCEL without acting on them. With an
// icon in the desktop's tray, closing it only hides it; the icon's click
// shows or hides it again.

#include <cstdint>
#include <string>

#include "ui/MWndHandler.h"

class MJabberApp;

// Commands of menu 236 and of the two status buttons.
enum : uint32_t {
    CMD_ABOUT = 40003,
    CMD_SETUP = 40004,
    CMD_EXIT = 40005,
    CMD_LOG_ON = 40008,
    CMD_CONTACTS = 40022,
    CMD_LOG_WINDOW = 40023,
    CMD_SETUP_WIZARD = 40026,
    CMD_LOG_OFF = 40027,
    CMD_STATUS_AVAILABLE = 40034,
    CMD_STATUS_BUSY = 40035,
    CMD_STATUS_AWAY = 40036,
    CMD_STATUS_BE_RIGHT_BACK = 40037,
    CMD_CONNECT_ICQ = 40041,
    CMD_CONNECT_YAHOO = 40042,
    CMD_CONNECT_AIM = 40043,
    CMD_CONNECT_MSN = 40044,
    CMD_STATUS_IN_A_MEETING = 40062,
    CMD_CONNECTION_STATUS = 40065,
    CMD_ENCRYPTION_STATUS = 40066,
    CMD_FONTS = 40154,
    CMD_QUICKPHRASE = 40157,
    CMD_LOG_MESSAGES = 40160,
    CMD_VOICE_CALL = 40161,
    CMD_ONLY_ONLINE = 40162,
    CMD_HEADLINES = 40164,
};

// What a second start's command line is marked with in WM_COPYDATA.
inline constexpr uintptr_t kCommandLineCopyData = 129;

// Connection states as the indicators show them.
enum : int {
    kIndicatorOffline = 0,
    kIndicatorOnline = 1,
    kIndicatorConnecting = 2,
};

class MMainFrame : public MWndHandler {
  public:
    MMainFrame(const char16_t* title, ModuleHandle instance, const char16_t* className,
               MWndGroup* group, const std::string& fontFace, int fontSize, MJabberApp* app);
    ~MMainFrame() override;

    void Create(MWndHandler* parent, int iconId, int menuId) override;
    void Show() override;
    intptr_t HandleMessage(WindowHandle hwnd, uint32_t message, uintptr_t wParam,
                           intptr_t lParam) override;

    // Any thread: enables and grays the log-on items and the status buttons.
    void UpdateConnectionIndicators(int state, uint8_t encrypted);

    bool OnlyOnlineContacts() const { return onlyOnlineContacts; }

  private:
    intptr_t OnCommand(WindowHandle hwnd, uint32_t message, uintptr_t wParam, intptr_t lParam);
    void OpenChat(const char16_t* jid);
    void ConnectGateway(const char16_t* serviceId);
    void SetButton(uint32_t command, bool enabled);

    MJabberApp* app;
    bool onlyOnlineContacts = false;
};
