#pragma once
// Problems the program tells the user about in message boxes.

#include "platform/window/wintypes.h"

class MSettings;

// The secure-socket layer knows nothing of windows; the program shows its
// problems in message boxes (on the user-interface thread, whichever thread
// hit them).
void ShowNetErrorsInMessageBoxes();

// Stores the options; when that fails, tells the user in a box over `owner`
// that they hold only until the program ends. True when stored.
bool SaveSettingsOrTell(MSettings& settings, WindowHandle owner);
