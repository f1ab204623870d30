/*
 * Saves the options and, when Save returns 0, warns the user in a box over the owner that they
 * last only until the program ends.
 */
#include "app/settings_save.h"

#include "app/settings.h"
#include "platform/window/window.h"

bool SaveSettingsOrTell(MSettings& settings, WindowHandle owner) {
    if (settings.Save())
        return true;
    msgbox_show(owner,
                u"Palavero could not store your settings. They apply until Palavero ends; "
                u"check that the device folder can be written.",
                u"Palavero", MB_OK | MB_ICONWARNING);
    return false;
}
