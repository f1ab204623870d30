// Where the main frame was and how large, kept between runs in the device
// folder's registry, and where it goes when nothing usable is kept.
#pragma once

#include <optional>
#include <vector>

#include "platform/window/wintypes.h"

// A size that suits a desktop screen, used when nothing is stored; cut to
// the screen when the screen is smaller.
inline constexpr int kFrameDefaultWidth = 880;
inline constexpr int kFrameDefaultHeight = 640;
// The smallest frame kept: anything less is a damaged value, not a choice.
inline constexpr int kFrameMinimumSide = 200;

// The stored frame, when there is one that still lies on one of `screens`
// (the screens' available areas at start): its top edge, where the frame is
// grabbed, must be on a screen. A frame left on a screen that is gone is
// ignored.
std::optional<Rect> LoadFrameGeometry(const std::vector<Rect>& screens);
// Stores the frame. False when it could not be written.
bool SaveFrameGeometry(const Rect& frame);
// The frame without a stored one: the default size centred on `screen`.
Rect DefaultFrameGeometry(const Rect& screen);
