#pragma once
// The login pane: the native account's server, user name and password, the
// "Auto Login" switch, and "Connect". The values live in the native account
// service; the pane fills its fields from it whenever it comes up and writes
// them back on "Connect". It belongs to the application, whose log-on it
// starts.

#include <string>

#include "ui/MWndHandler.h"

class MJabberApp;

// Control identifiers (the password label shares the password edit's).
enum : int {
    IDC_LOGIN_SERVER_LABEL = 122,
    IDC_LOGIN_USER_LABEL = 123,
    IDC_LOGIN_PASSWORD = 117,
    IDC_LOGIN_SERVER = 121,
    IDC_LOGIN_USER = 116,
    IDC_LOGIN_AUTO = 128,
    IDC_LOGIN_SETUP = 118,
    IDC_LOGIN_CONNECT = 120,
    IDC_LOGIN_KIND = 129, // which login the next Connect uses, in words
};

// The words under the fields for the login the setting chooses.
const char16_t* LoginKindText(bool standardLogin);

class MLoginWnd : public MWndHandler {
  public:
    MLoginWnd(const char16_t* windowName, ModuleHandle instance, const char16_t* className,
              MWndGroup* group, const std::string& fontFace, int fontSize, MJabberApp* app);
    ~MLoginWnd() override;

    void Create(MWndHandler* parent, int iconId, int menuId) override;
    void Show() override;
    void BringToFront() override;
    void OnActivate(int active) override;
    intptr_t HandleMessage(WindowHandle hwnd, uint32_t message, uintptr_t wParam,
                           intptr_t lParam) override;

    void ShowBanner();
    // The fields from the native account, the box from "LOGIN ON STARTUP".
    void FillFields();
    // Stores the fields and the box, then logs on.
    void Connect();

    WindowHandle BannerViewer() const { return bannerViewer; }
    WindowHandle ServerEdit() const { return serverEdit; }
    WindowHandle UserEdit() const { return userEdit; }
    WindowHandle PasswordEdit() const { return passwordEdit; }
    WindowHandle AutoLoginBox() const { return autoLoginBox; }
    WindowHandle LoginKindLabel() const { return loginKindLabel; }
    WindowHandle SetupButton() const { return setupButton; }
    WindowHandle ConnectButton() const { return connectButton; }

  protected:
    void Place(const Rect& parentClient) override;

  private:
    // The arrow keys move the focus round the three edits and the box.
    bool MoveFocus(WindowHandle from, uint32_t key);
    static intptr_t FieldProc(WindowHandle h, uint32_t message, uintptr_t wParam, intptr_t lParam);

    MJabberApp* app;
    WindowHandle bannerViewer = nullptr;
    WindowHandle serverLabel = nullptr;
    WindowHandle userLabel = nullptr;
    WindowHandle passwordLabel = nullptr;
    WindowHandle loginKindLabel = nullptr;
    WindowHandle serverEdit = nullptr;
    WindowHandle userEdit = nullptr;
    WindowHandle passwordEdit = nullptr;
    WindowHandle setupButton = nullptr;
    WindowHandle connectButton = nullptr;
    WindowHandle autoLoginBox = nullptr;
};
