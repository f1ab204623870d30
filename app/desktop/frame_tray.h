// The program's icon in the desktop's tray: the user's status picture with
// the number of conversations waiting, a menu of the frame's own commands
// (they reach the frame as the same command ids it gets from its menu), and
// a click that shows or hides the frame.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/window/window.h"

struct MTrayState {
    uint32_t statusCommand = 0; // the status item chosen last
    std::string statusText;     // as sent with the presence
    std::string statusShow;     // "chat", "away", "dnd"
    int connection = 0;         // kIndicatorOffline, ...Online, ...Connecting
    int unreadConversations = 0;
};

// "Palavero: Away, 2 conversations waiting".
std::u16string TrayTip(const MTrayState& state);
// The status items (the chosen one checked), Log On or Log Off as the
// connection allows, and Exit.
std::vector<TrayMenuItem> TrayMenuFor(const MTrayState& state);
// Which picture of the roster's pictures shows the user's status.
int TrayPictureIndex(const MTrayState& state);

class MFrameTray {
  public:
    // Without a tray on the desktop the object is there but shows nothing.
    MFrameTray(ModuleHandle instance, WindowHandle frame);
    ~MFrameTray();
    MFrameTray(const MFrameTray&) = delete;
    MFrameTray& operator=(const MFrameTray&) = delete;

    bool Present() const { return tray != nullptr; }
    void Show(const MTrayState& state);
    TrayHandle Handle() const { return tray; }

  private:
    TrayHandle tray = nullptr;
    ImageListHandle pictures = nullptr;
};
