#include "app/desktop/frame_tray.h"

#include "app/MMainFrame.h"
#include "platform/core/wide_text.h"

namespace {

// The roster's pictures: the tree bitmap's twelve (20 x 25), then an away
// and a busy picture per service; green is transparent.
constexpr int kTreeBitmap = 108;
constexpr int kPresenceBitmap = 217;
constexpr uint32_t kGreen = 0x00FF00;
constexpr int kJabberOnline = 2;
constexpr int kJabberOffline = 7;
constexpr int kJabberAway = 14;
constexpr int kJabberBusy = 19;

struct StatusItem {
    uint32_t command;
    const char16_t* text;
};

constexpr StatusItem kStatusItems[] = {
    {CMD_STATUS_AVAILABLE, u"Available"},
    {CMD_STATUS_BUSY, u"Busy"},
    {CMD_STATUS_AWAY, u"Away"},
    {CMD_STATUS_BE_RIGHT_BACK, u"Be Right Back"},
    {CMD_STATUS_IN_A_MEETING, u"In a Meeting"},
};

// The frame's indicators take 1 and 3 as online, 2 and 4 as on the way.
bool connected(const MTrayState& state) {
    return state.connection == kIndicatorOnline || state.connection == 3;
}

bool offline(const MTrayState& state) {
    return state.connection < kIndicatorOnline || state.connection > 4;
}

} // namespace

std::u16string TrayTip(const MTrayState& state) {
    std::string tip = "Palavero: ";
    tip += connected(state) ? state.statusText : std::string("Offline");
    if (state.unreadConversations == 1)
        tip += ", 1 conversation waiting";
    else if (state.unreadConversations > 1)
        tip += ", " + std::to_string(state.unreadConversations) + " conversations waiting";
    return wide_from_utf8(tip, 255);
}

std::vector<TrayMenuItem> TrayMenuFor(const MTrayState& state) {
    std::vector<TrayMenuItem> items;
    for (const StatusItem& s : kStatusItems)
        items.push_back({s.command, s.text, s.command == state.statusCommand, true});
    items.push_back({});
    items.push_back({CMD_LOG_ON, u"Log On", false, offline(state)});
    items.push_back({CMD_LOG_OFF, u"Log Off", false, !offline(state)});
    items.push_back({});
    items.push_back({CMD_EXIT, u"Exit", false, true});
    return items;
}

int TrayPictureIndex(const MTrayState& state) {
    if (!connected(state))
        return kJabberOffline;
    if (state.statusShow == "away")
        return kJabberAway;
    if (state.statusShow == "dnd")
        return kJabberBusy;
    return kJabberOnline;
}

MFrameTray::MFrameTray(ModuleHandle instance, WindowHandle frame) {
    tray = tray_create(frame);
    if (!tray)
        return;
    pictures = imagelist_create(20, 25, 22);
    for (int bitmapId : {kTreeBitmap, kPresenceBitmap}) {
        BitmapHandle bitmap = bitmap_load(instance, bitmapId);
        imagelist_add_masked(pictures, bitmap, kGreen);
        bitmap_delete(bitmap);
    }
}

MFrameTray::~MFrameTray() {
    tray_destroy(tray);
    imagelist_destroy(pictures);
}

void MFrameTray::Show(const MTrayState& state) {
    if (!tray)
        return;
    tray_set_picture(tray, pictures, TrayPictureIndex(state), state.unreadConversations);
    tray_set_tip(tray, TrayTip(state));
    tray_set_menu(tray, TrayMenuFor(state));
}
