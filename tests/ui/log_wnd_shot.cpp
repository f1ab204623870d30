// Shows a log pane with its banner, a few lines and an emoticon-sized
// picture, then saves a screenshot of it. Prints where the two viewers and
// the picture are: log_wnd_shot <file.png>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <chrono>
#include <cstdio>
#include <thread>

#include "platform/htmlview/html_control.h"
#include "ui/MLogWnd.h"
#include "ui/ProgramModule.h"

#include "pane_frame.h"

namespace {

// Answers pictures in the log itself with an emoticon, as a chat pane does.
class ShotLog : public MLogWnd {
  public:
    using MLogWnd::MLogWnd;
    void OnInlineImage(WindowHandle from, const char* target, uint32_t cookie) override {
        if (from == viewer)
            AnswerImage(viewer, cookie, 122, 19, 19);
        else
            MLogWnd::OnInlineImage(from, target, cookie);
    }
};

void pump(int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        wnd_process_pending();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

void print_rect(const char* what, WindowHandle h) {
    Rect r;
    wnd_get_window_rect(h, &r);
    std::printf("%s: %d %d %d %d\n", what, r.left, r.top, r.right, r.bottom);
}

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
    ShotLog log(u"JLOGWND", ProgramModule(), u"JLOGWND", &group, "", -1);
    log.SetBannerHeight(60);
    log.Create(&frame, 0, 0);
    log.ShowBanner();
    log.SetFont(nullptr, "DejaVu Sans", 10);
    log.AppendHtml("<p><b>Palavero</b> 0.1</p>");
    log.AppendHtml("<p>Not logged on.</p>");
    log.AppendHtml(
        "<p>Connecting to jabber.example.org <IMG SRC = \"IDB_EMOTICON_HAPPY\"></IMG> done</p>");
    log.EndOfSource();
    log.Show();
    pump(800);

    print_rect("banner", log.BannerViewer());
    print_rect("log", log.Viewer());
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen)
        return 4;
    const QImage shot = screen->grabWindow(0, 0, 0, 320, 400).toImage();
    return shot.save(QString::fromLocal8Bit(argv[1])) ? 0 : 5;
}
