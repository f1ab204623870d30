#include "app/error_boxes.h"

#include <string>

#include "platform/core/wide_text.h"
#include "platform/net/error_notice.h"
#include "platform/window/window.h"

namespace {

void show_error_box(const char* title, const char* text) {
    const std::u16string wideTitle = wide_from_utf8(title ? title : "", 255);
    const std::u16string wideText = wide_from_utf8(text ? text : "", 1023);
    msgbox_show(nullptr, wideText.c_str(), wideTitle.c_str(), MB_OK | MB_ICONERROR);
}

} // namespace

void ShowNetErrorsInMessageBoxes() {
    net_set_error_box_handler(&show_error_box);
}
