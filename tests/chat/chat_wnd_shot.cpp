// Shows a chat pane with a short conversation full of emoticons, then saves
// a screenshot of it and prints where the viewer is:
// chat_wnd_shot <file.png>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <chrono>
#include <cstdio>
#include <thread>

#include "chat/MChatWnd.h"
#include "platform/htmlview/html_control.h"
#include "ui/ProgramModule.h"
#include "ui/pane_frame.h"

namespace {

void pump(int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        wnd_process_pending();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

class Silent : public MChatSender {
  public:
    int SendChatMessage(const std::string&, const std::string&, const std::string&) override {
        return 0;
    }
};

} // namespace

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
    pane.Create(&frame, 0, 221);
    pane.Show();
    pane.WriteHeader();
    pane.AppendLine({ChatLineKind::Incoming, "Alice", "", 0, "Hello :-) are you there?"});
    pane.AppendLine({ChatLineKind::Own, "bob", "", 0, "Yes <3 see you at (C) at eight"});
    pane.AppendLine({ChatLineKind::Incoming, "Alice", "", 0, "<b>Great</b> ;) (*)"});
    pane.AppendLine({ChatLineKind::Online, "Carol", "carol@example.org", 0, ""});
    pump(800);

    Rect r;
    wnd_get_window_rect(pane.Viewer(), &r);
    std::printf("viewer: %d %d %d %d\n", r.left, r.top, r.right, r.bottom);
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen)
        return 4;
    const QImage shot = screen->grabWindow(0, 0, 0, 320, 400).toImage();
    return shot.save(QString::fromLocal8Bit(argv[1])) ? 0 : 5;
}
