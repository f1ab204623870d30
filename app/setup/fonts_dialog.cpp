/*
 * Runs a modal font picker for the current window. The dialog lists each font face once and a
 * fixed set of point sizes. On OK it turns the chosen size into a pixel height at the screen's
 * vertical DPI and fills the LogFont in the FontsState it was given. RunFontsDialog then applies
 * that font to the current window, records it under the window's class name and saves. The
 * settings are reloaded when the dialog opens, so the new font merges into what the store holds.
 */
#include <set>
#include <string>
#include <vector>

#include "app/settings.h"
#include "app/settings_save.h"
#include "app/setup/setup_dialogs.h"
#include "platform/core/wide_text.h"
#include "platform/window/window.h"
#include "ui/MWndHandler.h"

namespace {

constexpr int kFaceList = 1044;
constexpr int kSizeList = 1045;
constexpr int kFontsOkCommand = 40174;
constexpr std::uint8_t kDefaultCharSet = 1;

struct FontsState {
    MSettings* settings;
    bool chosen = false;
    LogFont font;
};

void fill_faces(WindowHandle dialog) {
    // One entry per face, however many families or spellings name it.
    std::set<std::u16string> seen;
    for (const std::u16string& family : font_families())
        for (const std::u16string& face : font_faces(family))
            if (!face.empty() && seen.insert(wide_fold(face)).second)
                dlg_send_item(dialog, kFaceList, CB_ADDSTRING, 0,
                              reinterpret_cast<intptr_t>(face.c_str()));
    dlg_send_item(dialog, kFaceList, CB_SETCURSEL, 0);
}

void fill_sizes(WindowHandle dialog) {
    // The list is emptied first because it is refilled on every face change, which also resets the
    // size to the first choice.
    dlg_send_item(dialog, kSizeList, CB_RESETCONTENT);
    for (const std::u16string& size : FontSizeChoices())
        dlg_send_item(dialog, kSizeList, CB_ADDSTRING, 0, reinterpret_cast<intptr_t>(size.c_str()));
    dlg_send_item(dialog, kSizeList, CB_SETCURSEL, 0);
}

std::u16string selected_text(WindowHandle dialog, int list) {
    const intptr_t index = dlg_send_item(dialog, list, CB_GETCURSEL);
    char16_t text[256] = {};
    if (index < 0 || dlg_send_item(dialog, list, CB_GETLBTEXT, static_cast<uintptr_t>(index),
                                   reinterpret_cast<intptr_t>(text)) == CB_ERR)
        return {};
    return text;
}

int leading_number(const std::u16string& text) {
    int n = 0;
    for (char16_t c : text) {
        // Stops at the first non-digit, or once the value passes 10000. "12 pt" gives 12, "" gives
        // 0, and "123456" gives 12345.
        if (c < u'0' || c > u'9' || n > 10000)
            break;
        n = n * 10 + (c - u'0');
    }
    return n;
}

intptr_t fonts_proc(WindowHandle dialog, uint32_t message, uintptr_t wParam, intptr_t lParam) {
    switch (message) {
    case WM_INITDIALOG: {
        // The FontsState passed to dlg_run is kept as user data so WM_COMMAND can reach it.
        wnd_set_user_data(dialog, lParam);
        reinterpret_cast<FontsState*>(lParam)->settings->Load();
        fill_faces(dialog);
        fill_sizes(dialog);
        return 1;
    }
    case WM_COMMAND: {
        const int id = LOWORD(wParam);
        if (id == kFaceList && HIWORD(wParam) == CBN_SELCHANGE) {
            fill_sizes(dialog);
            return 1;
        }
        if (id != IDOK && id != kFontsOkCommand)
            return 0;
        auto& state = *reinterpret_cast<FontsState*>(wnd_get_user_data(dialog));
        const std::u16string face = selected_text(dialog, kFaceList);
        const int points = leading_number(selected_text(dialog, kSizeList));
        state.font = LogFont{};
        wide_copy(state.font.faceName, 256, face);
        // The height is in device pixels: 12 points at 96 DPI give 12 * 96 / 72 = 16.
        state.font.height = FontHeightFor(points, screen_dpi_y());
        state.font.weight = 400;
        state.font.charSet = kDefaultCharSet;
        state.chosen = true;
        dlg_end(dialog, id);
        return 1;
    }
    default:
        return 0;
    }
}

} // namespace

const std::vector<std::u16string>& FontSizeChoices() {
    static const std::vector<std::u16string> sizes = {u"6",  u"8",  u"9",  u"10", u"11", u"12",
                                                      u"14", u"16", u"18", u"20", u"22", u"24",
                                                      u"26", u"28", u"36", u"48", u"72"};
    return sizes;
}

int FontHeightFor(int pointSize, int dpi) {
    // Integer division truncates, so 10 points at 96 DPI give 13. A DPI of 0 is treated as 1.
    return pointSize * (dpi == 0 ? 1 : dpi) / 72;
}

void RunFontsDialog(const MSetupContext& context) {
    MWndHandler* current = MWndHandler::GetCurrent();
    if (!current)
        return;
    FontsState state{context.settings, false, {}};
    dlg_run(context.module, kFontsDialog, current->Hwnd(), fonts_proc,
            reinterpret_cast<intptr_t>(&state));
    // Only a confirmed choice changes the window, the settings and the store. The window is
    // brought to front either way.
    if (state.chosen) {
        current->SetLogFont(current->Hwnd(), state.font);
        context.settings->SetFontFor(utf8_from_wide(current->ClassName()),
                                     utf8_from_wide(state.font.faceName), state.font.height);
        SaveSettingsOrTell(*context.settings, current->Hwnd());
    }
    current->RequestBringToFront();
}
