#pragma once
// The library's own module: its dialog templates are found through it.

#include "platform/window/wintypes.h"

// Recorded when the library is loaded.
ModuleHandle ServiceModule();
