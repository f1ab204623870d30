// The floor the program's footprint is compared with: the least a Qt
// Widgets program costs on this platform, one shown main window and nothing
// else. Prints "ready" once its event loop runs, then waits to be ended.
#include <QApplication>
#include <QMainWindow>
#include <QTimer>

#include <cstdio>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QMainWindow window;
    window.setWindowTitle("floor");
    window.resize(800, 600);
    window.show();
    QTimer::singleShot(0, [] {
        std::printf("ready\n");
        std::fflush(stdout);
    });
    return app.exec();
}
