// The program's own resource set (menus, dialogs, strings, bitmaps, icons
// from resources/ui), addressed like every library's by its module handle.
#pragma once

#include "platform/window/window.h"

ModuleHandle ProgramModule();
