#pragma once
// The QuickPhrase dialog: builds a sentence from the phrases of the phrase
// file. A tapped phrase is added to the sentence and the list shows the
// phrases that may follow it; four buttons add punctuation; OK ends the
// dialog with the sentence as the user last saw (and maybe edited) it. The
// list starts with nothing selected, so the first phrase can be tapped.

#include <string>

#include "chat/quick_phrase.h"
#include "platform/window/window.h"

class MQuickPhraseDlg {
  public:
    enum : int {
        kDialogId = 249,
        kSentenceId = 1048,
        kListId = 1049,
        kFullStopId = 1050,
        kExclamationId = 1051,
        kQuestionId = 1052,
        kCommaId = 1053,
        kClearId = 1054,
    };

    // Reads the phrase file, then runs the dialog modally, owned by `owner`.
    explicit MQuickPhraseDlg(WindowHandle owner);
    // Runs the dialog over phrases already read (tests, other files).
    MQuickPhraseDlg(WindowHandle owner, PhraseFile phrases);
    virtual ~MQuickPhraseDlg();
    MQuickPhraseDlg(const MQuickPhraseDlg&) = delete;
    MQuickPhraseDlg& operator=(const MQuickPhraseDlg&) = delete;

    std::string Sentence() const { return sentence; }
    const PhraseFile& Phrases() const { return phrases; }

  private:
    static intptr_t DialogProc(WindowHandle dialog, uint32_t message, uintptr_t wParam,
                               intptr_t lParam);
    void Run(WindowHandle owner);
    void Start(WindowHandle dialog);
    void FillList(WindowHandle dialog, const std::vector<const MQuickPhrase*>& list);
    void Tap(WindowHandle dialog);
    void Punctuate(WindowHandle dialog, const char* id);
    void ShowSentence(WindowHandle dialog);

    PhraseFile phrases;
    std::string sentence;
};
