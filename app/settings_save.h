#pragma once
// Storing the options where the user changed them.

#include "platform/window/wintypes.h"

class MSettings;

// Stores the options; when that fails, tells the user in a box over `owner`
// that they hold only until the program ends. True when stored.
bool SaveSettingsOrTell(MSettings& settings, WindowHandle owner);
