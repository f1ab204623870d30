// Shows a chat pane with a short conversation full of emoticons, then saves
// a screenshot of it and prints where the viewer is:
// chat_wnd_shot <file.png>
#include <cstdio>

#include "chat/MChatWnd.h"
#include "platform/htmlview/html_control.h"
#include "ui/ProgramModule.h"
#include "ui/pane_frame.h"
#include "ui/pane_shot.h"

namespace {

// Accepts every message and returns 0, the answer that the chat pane tests treat as sent, so the
// own line is drawn without the [q] mark.
class Silent : public MChatSender {
  public:
    int SendChatMessage(const std::string&, const std::string&, const std::string&) override {
        return 0;
    }
};

} // namespace

// Exit code 2 means no output file was given and 3 means the HTML control could not be set up;
// otherwise the program returns whatever save_screen returns.
int main(int argc, char** argv) {
    if (argc < 2)
        return 2;
    wnd_init(argc, argv);
    if (!InitHTMLControl(ProgramModule()))
        return 3;
    MWndGroup group;
    PaneFrame frame(&group, u"SHOTFRAME", 320, 400);
    frame.Create(nullptr, 0, 0);
    MChatWnd pane({"alice@example.org", "Alice", ""}, "bob", "", u"alice@example.org",
                  ProgramModule(), kChatWndClass, &group, "DejaVu Sans", 10);
    Silent sender;
    pane.SetSender(&sender);
    // The pane sits 221 units down inside the 320 x 400 frame, the same place the chat pane tests
    // use.
    pane.Create(&frame, 0, 221);
    pane.Show();
    pane.WriteHeader();
    pane.AppendLine({ChatLineKind::Incoming, "Alice", "", 0, "Hello :-) are you there?"});
    pane.AppendLine({ChatLineKind::Own, "bob", "", 0, "Yes <3 see you at (C) at eight"});
    pane.AppendLine({ChatLineKind::Incoming, "Alice", "", 0, "<b>Great</b> ;) (*)"});
    pane.AppendLine({ChatLineKind::Online, "Carol", "carol@example.org", 0, ""});
    // Lets pending window work run, so the emoticon pictures are drawn before the viewer's
    // rectangle is read and the screen is saved.
    pump_for(800);

    Rect r;
    wnd_get_window_rect(pane.Viewer(), &r);
    std::printf("viewer: %d %d %d %d\n", r.left, r.top, r.right, r.bottom);
    // The saved area is the frame's full 320 x 400, not only the viewer whose rectangle was
    // printed.
    return save_screen(argv[1], 320, 400);
}
