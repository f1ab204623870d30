#pragma once
// Problems the program tells the user about in message boxes.

#include "platform/window/wintypes.h"

// The secure-socket layer knows nothing of windows; the program shows its
// problems in message boxes (on the user-interface thread, whichever thread
// hit them).
void ShowNetErrorsInMessageBoxes();
