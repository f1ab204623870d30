// The add-user dialog's words are readable: each label holds its text, at
// the dialog's own font and at the largest size the Fonts dialog offers,
// measured with the font the label is drawn in.
#include <gtest/gtest.h>

#include <QFontMetrics>
#include <QLabel>
#include <QStringList>

#include <string>
#include <vector>

#include "app/add_user_dialog.h"
#include "app/settings.h"
#include "app/setup/setup_dialogs.h"
#include "platform/core/temp_device.h"
#include "platform/core/wide_text.h"
#include "platform/window/ui_test_env.h"
#include "platform/window/window_internal.h"
#include "roster/MJabberRoster.h"
#include "ui/ProgramModule.h"

namespace {

::testing::Environment* const kEnv = ::testing::AddGlobalTestEnvironment(new UiEnvironment);

// What does not fit in a label, as the user would see it: a word wider than
// the label, or more wrapped lines than the label is high; "" when it fits.
std::string misfit(const QLabel& label) {
    const QRect room = label.contentsRect();
    const QFontMetrics fm(label.font());
    for (const QString& word : label.text().split(' ', Qt::SkipEmptyParts))
        if (fm.horizontalAdvance(word) > room.width())
            return "the word '" + word.toStdString() + "' is wider than the label";
    const int needed =
        label.wordWrap() ? label.heightForWidth(label.width()) : label.sizeHint().height();
    if (needed > label.height() || (!label.wordWrap() && label.sizeHint().width() > label.width()))
        return "needs " + std::to_string(needed) + " px of " + std::to_string(label.height());
    return "";
}

TEST(AddUserDialog, LabelsHoldTheirTextAtTheDefaultAndTheLargestFont) {
    TempDevice device;
    MSettings settings;
    MJabberRoster roster;
    roster.AddDefaultGroups();
    // The dialog as the program builds it from its resource, once at its
    // own size and once as large as the Fonts dialog's largest size.
    auto* dialogTemplate = const_cast<DialogTemplate*>(resource_dialog(ProgramModule(), 106));
    ASSERT_NE(dialogTemplate, nullptr);
    const int ownSize = dialogTemplate->fontSize;
    const int largest = std::stoi(utf8_from_wide(FontSizeChoices().back()));
    for (const int size : {ownSize, largest}) {
        SCOPED_TRACE("font size " + std::to_string(size));
        dialogTemplate->fontSize = size;
        std::vector<std::string> seen;
        dlg_set_shown_hook([&](WindowHandle dialog, ModuleHandle, int id) {
            if (id != kAddUserDialog)
                return;
            for (const QLabel* label : wnd_widget(dialog)->findChildren<QLabel*>()) {
                if (label->text().isEmpty())
                    continue;
                seen.push_back(label->text().toStdString());
                EXPECT_EQ(label->font().pointSize(), size) << seen.back();
                EXPECT_EQ(misfit(*label), "") << seen.back();
            }
            dlg_end(dialog, IDCANCEL);
        });
        RunAddUserDialog(ProgramModule(), nullptr, roster, settings, MAddUserRequest{});
        dlg_set_shown_hook(nullptr);
        EXPECT_EQ(seen,
                  (std::vector<std::string>{"Which service is this person using?",
                                            "Add user to group:", "Give user this nickname:"}));
    }
    dialogTemplate->fontSize = ownSize;
}

} // namespace
