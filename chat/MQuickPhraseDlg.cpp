/*
 * Runs the QuickPhrase dialog modally inside the constructor, so Sentence() can be read once
 * construction returns. Run passes the object's address as the init parameter; DialogProc stores
 * it in the window's user data on WM_INITDIALOG and sends later commands to Start, Tap, Punctuate
 * or the OK handler. List entries carry raw pointers into `phrases` as item data, valid while the
 * object lives through the modal run.
 */
#include "chat/MQuickPhraseDlg.h"

#include "platform/core/wide_text.h"
#include "ui/ProgramModule.h"

namespace {

// Limits given to wide_from_utf8 for one list entry and for the sentence box; the sentence limit
// is also the buffer size used when OK reads the box back.
constexpr size_t kListTextMax = 255;
constexpr size_t kSentenceMax = 1024;

} // namespace

MQuickPhraseDlg::MQuickPhraseDlg(WindowHandle owner) : phrases(read_phrase_file()) {
    // A missing or broken file leaves the list empty (or short), as the
    // dialog shows; nothing is asked of the user.
    Run(owner);
}

MQuickPhraseDlg::MQuickPhraseDlg(WindowHandle owner, PhraseFile phrases_)
    : phrases(std::move(phrases_)) {
    Run(owner);
}

MQuickPhraseDlg::~MQuickPhraseDlg() = default;

void MQuickPhraseDlg::Run(WindowHandle owner) {
    dlg_run(ProgramModule(), kDialogId, owner, DialogProc, reinterpret_cast<intptr_t>(this));
}

// Each entry's item data is its phrase pointer, which Tap reads back. A negative index from
// LB_ADDSTRING means the entry was not added, so no data is set for it.
void MQuickPhraseDlg::FillList(WindowHandle dialog, const std::vector<const MQuickPhrase*>& list) {
    dlg_send_item(dialog, kListId, LB_RESETCONTENT);
    for (const MQuickPhrase* p : list) {
        const std::u16string text = wide_from_utf8(p->text, kListTextMax);
        const intptr_t at = dlg_send_item(dialog, kListId, LB_ADDSTRING, 0,
                                          reinterpret_cast<intptr_t>(text.c_str()));
        if (at >= 0)
            dlg_send_item(dialog, kListId, LB_SETITEMDATA, uintptr_t(at),
                          reinterpret_cast<intptr_t>(p));
    }
}

// Used on WM_INITDIALOG and after a confirmed Clear: only root phrases are listed, and both the
// box and the member sentence are emptied.
void MQuickPhraseDlg::Start(WindowHandle dialog) {
    std::vector<const MQuickPhrase*> roots;
    for (const auto& p : phrases.phrases)
        if (p->isRoot)
            roots.push_back(p.get());
    FillList(dialog, roots);
    dlg_set_item_text(dialog, kSentenceId, u"");
    sentence.clear();
    // The list has the focus but no entry is selected: tapping a selected
    // entry is no change of selection, so a preselected first phrase could
    // not be chosen.
    wnd_set_focus(dlg_item(dialog, kListId));
}

void MQuickPhraseDlg::ShowSentence(WindowHandle dialog) {
    dlg_set_item_text(dialog, kSentenceId, wide_from_utf8(sentence, kSentenceMax).c_str());
}

void MQuickPhraseDlg::Tap(WindowHandle dialog) {
    const intptr_t at = dlg_send_item(dialog, kListId, LB_GETCURSEL);
    if (at == LB_ERR)
        return;
    const auto* tapped = reinterpret_cast<const MQuickPhrase*>(
        dlg_send_item(dialog, kListId, LB_GETITEMDATA, uintptr_t(at)));
    // A null or LB_ERR item value means no phrase is attached, so the tap is ignored.
    if (!tapped || tapped == reinterpret_cast<const MQuickPhrase*>(LB_ERR))
        return;
    // Phrases are joined by one space, none before the first: "" then "a" gives "a", then "b"
    // gives "a b".
    sentence = sentence.empty() ? tapped->text : sentence + " " + tapped->text;
    ShowSentence(dialog);
    std::vector<const MQuickPhrase*> next;
    for (const std::string& id : tapped->nextIds)
        if (const MQuickPhrase* p = find_phrase(phrases, id))
            next.push_back(p);
    // Refilling clears the selection, so tapping the same position again is a new LBN_SELCHANGE.
    // Unresolved ids are left out; with none left the list is empty.
    FillList(dialog, next);
}

void MQuickPhraseDlg::Punctuate(WindowHandle dialog, const char* id) {
    // Appended with no space; an id that names no phrase leaves the sentence unchanged, though it
    // is still redisplayed.
    if (const MQuickPhrase* p = find_phrase(phrases, id))
        sentence += p->text;
    ShowSentence(dialog);
}

intptr_t MQuickPhraseDlg::DialogProc(WindowHandle dialog, uint32_t message, uintptr_t wParam,
                                     intptr_t lParam) {
    if (message == WM_INITDIALOG) {
        wnd_set_user_data(dialog, lParam);
        reinterpret_cast<MQuickPhraseDlg*>(lParam)->Start(dialog);
        return 1;
    }
    // Messages before WM_INITDIALOG find no pointer and get 0, the default handling.
    auto* self = reinterpret_cast<MQuickPhraseDlg*>(wnd_get_user_data(dialog));
    if (!self || message != WM_COMMAND)
        return 0;
    switch (LOWORD(wParam)) {
    case kListId:
        if (HIWORD(wParam) == LBN_SELCHANGE)
            self->Tap(dialog);
        return 1;
    case kFullStopId:
        self->Punctuate(dialog, "1");
        return 1;
    case kQuestionId:
        self->Punctuate(dialog, "2");
        return 1;
    case kExclamationId:
        self->Punctuate(dialog, "3");
        return 1;
    case kCommaId:
        self->Punctuate(dialog, "4");
        return 1;
    case kClearId:
        if (msgbox_show(dialog, u"Clear Phrase?", u"QuickPhrase(tm)", MB_YESNO | MB_ICONQUESTION) ==
            IDYES)
            self->Start(dialog);
        return 1;
    case IDOK:
        // The user may have edited the sentence by hand.
        self->sentence =
            utf8_from_wide(dlg_get_item_text(dialog, kSentenceId, int(kSentenceMax)), kSentenceMax);
        dlg_end(dialog, IDOK);
        return 1;
    default:
        return 0;
    }
}
