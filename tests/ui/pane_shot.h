// What the programs that draw a pane for a screenshot share: turning the
// loop while the pane draws, and saving the screen's picture of the frame.
#pragma once

#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>

#include <chrono>
#include <thread>

#include "platform/window/window.h"

// Turns the message loop for `ms` milliseconds.
inline void pump_for(int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        wnd_process_pending();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// Saves the top left `width` x `height` of the screen to `path`: the
// program's exit code, 0 when saved, 4 without a screen, 5 when the file
// could not be written.
inline int save_screen(const char* path, int width, int height) {
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen)
        return 4;
    const QImage shot = screen->grabWindow(0, 0, 0, width, height).toImage();
    return shot.save(QString::fromLocal8Bit(path)) ? 0 : 5;
}
