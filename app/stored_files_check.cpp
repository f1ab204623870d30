/*
 * Checks at start-up whether the settings store and the password key are usable, and turns the
 * first problem found into a message. FindStoredFilesProblem first asks the store's own damage
 * check, which is fatal, then opens the settings key and treats a refused protection key, or any
 * stored secret that cannot be opened, as a warning. TellStoredFilesProblem shows that message and
 * returns whether the program may go on.
 */
#include "app/stored_files_check.h"

#include "platform/core/protected_data.h"
#include "platform/core/registry.h"
#include "platform/core/settings_key.h"
#include "platform/core/wide_text.h"
#include "platform/window/window.h"

std::optional<MStoredFilesProblem> FindStoredFilesProblem() {
    if (reg_check_store() == reg_store_state::kDamaged) {
        const std::string path = reg_store_path();
        return MStoredFilesProblem{
            u"Palavero cannot read its settings file\n" + wide_from_utf8(path, 1023) +
                u"\nbecause it is damaged or has been overwritten. Palavero ends now and leaves "
                u"the file as it is.\n\nPut back a copy of the file you kept, or move the file "
                u"aside to start afresh with the setup wizard; then start Palavero again.",
            true};
    }
    reg_key* key = reg_open_key(HKEY_LOCAL_MACHINE, kSettingsRegistryKey);
    // A settings key that cannot be opened counts as no problem, so an unreachable store is never
    // reported as a bad key file.
    const bool locked = key && (protect_key_refused() || !reg_unopenable_secrets(key).empty());
    reg_close_key(key);
    if (!locked)
        return std::nullopt;
    return MStoredFilesProblem{
        u"Palavero cannot lock or unlock your stored passwords with the key file\n" +
            wide_from_utf8(protect_key_path(), 1023) +
            u"\nIt has been replaced, damaged or removed.\n\nPut the original key file back "
            u"and start Palavero again. Or delete "
            u"it, start Palavero and enter your server and password again in the login pane "
            u"(the other accounts in Setup): they are then locked with a new key.",
        false};
}

bool TellStoredFilesProblem() {
    const std::optional<MStoredFilesProblem> problem = FindStoredFilesProblem();
    if (!problem)
        return true;
    msgbox_show(nullptr, problem->text.c_str(), u"Palavero",
                MB_OK | (problem->fatal ? MB_ICONERROR : MB_ICONWARNING));
    // A warning returns true: the program goes on although the stored passwords cannot be read.
    return !problem->fatal;
}
