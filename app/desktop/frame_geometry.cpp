#include "app/desktop/frame_geometry.h"

#include <algorithm>
#include <cstdint>

#include "platform/core/registry.h"
#include "platform/core/settings_key.h"

namespace {

constexpr const char16_t* kNames[] = {u"FRAME LEFT", u"FRAME TOP", u"FRAME WIDTH", u"FRAME HEIGHT"};
// How much of the frame's top edge must lie on a screen to count as there.
constexpr int kGrabWidth = 64;
constexpr int kGrabHeight = 16;

bool TopEdgeOn(const Rect& frame, const Rect& screen) {
    const int left = std::max(frame.left, screen.left);
    const int right = std::min(frame.right, screen.right);
    const int top = std::max(frame.top, screen.top);
    const int bottom = std::min(frame.top + kGrabHeight, screen.bottom);
    return right - left >= kGrabWidth && bottom - top >= kGrabHeight;
}

} // namespace

std::optional<Rect> LoadFrameGeometry(const std::vector<Rect>& screens) {
    reg_key* key = reg_open_key(HKEY_CURRENT_USER, kSettingsRegistryKey);
    if (!key)
        return std::nullopt;
    std::int32_t values[4] = {};
    bool complete = true;
    for (int i = 0; i < 4; ++i) {
        std::uint32_t type = 0;
        std::uint32_t size = sizeof values[i];
        complete = complete &&
                   reg_query_value(key, kNames[i], &type, &values[i], &size) == REG_OK &&
                   type == REG_DWORD && size == sizeof values[i];
    }
    reg_close_key(key);
    if (!complete || values[2] < kFrameMinimumSide || values[3] < kFrameMinimumSide ||
        values[2] > 100000 || values[3] > 100000)
        return std::nullopt;
    const Rect frame{values[0], values[1], values[0] + values[2], values[1] + values[3]};
    for (const Rect& screen : screens)
        if (TopEdgeOn(frame, screen))
            return frame;
    return std::nullopt;
}

bool SaveFrameGeometry(const Rect& frame) {
    reg_key* key = reg_open_key(HKEY_CURRENT_USER, kSettingsRegistryKey);
    if (!key)
        return false;
    const std::int32_t values[4] = {frame.left, frame.top, frame.right - frame.left,
                                    frame.bottom - frame.top};
    bool stored = true;
    for (int i = 0; i < 4; ++i)
        stored = reg_set_value(key, kNames[i], REG_DWORD, &values[i], sizeof values[i]) == REG_OK &&
                 stored;
    reg_close_key(key);
    return stored;
}

Rect DefaultFrameGeometry(const Rect& screen) {
    const int width = std::min(kFrameDefaultWidth, int(screen.right - screen.left));
    const int height = std::min(kFrameDefaultHeight, int(screen.bottom - screen.top));
    const int left = screen.left + (screen.right - screen.left - width) / 2;
    const int top = screen.top + (screen.bottom - screen.top - height) / 2;
    return Rect{left, top, left + width, top + height};
}
