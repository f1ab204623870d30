#pragma once
// Screenshot checks shared by the tests that draw a pane in a real X server:
// run a program that draws and saves its picture, then look at the picture.
// Header only, for tests that link Qt's Gui module (the support library
// itself does not).
//
//     palavero_test::XvfbServer x(520, 600, "640x480x24");
//     palavero_test::Shot shot = palavero_test::take_shot(x, SHOT_PATH, "chatshot");
//     ASSERT_FALSE(shot.image.isNull()) << shot.printed;
//     const palavero_test::Box viewer = palavero_test::box_named(shot.printed, "viewer");

#include <fcntl.h>
#include <unistd.h>

#include <QColor>
#include <QImage>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "support/xvfb_server.h"

namespace palavero_test {

struct Box {
    int left = 0, top = 0, right = 0, bottom = 0;
};

// What the drawing program saved and printed; its folder goes with it.
struct Shot {
    QImage image;        // RGB32; null when nothing was saved
    std::string printed; // its standard output (the boxes of its windows)
    int exitCode = -1;
    std::filesystem::path folder;

    Shot() = default;
    Shot(const Shot&) = delete;
    Shot& operator=(const Shot&) = delete;
    Shot(Shot&& other) noexcept { *this = std::move(other); }
    Shot& operator=(Shot&& other) noexcept {
        image = std::move(other.image);
        printed = std::move(other.printed);
        exitCode = other.exitCode;
        folder = std::move(other.folder);
        other.folder.clear();
        return *this;
    }
    ~Shot() {
        if (!folder.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(folder, ignored);
        }
    }
};

// Runs `program SHOT.png` on the X server in a fresh folder named after
// `tag`, with that folder as its runtime folder and its device folder below
// it, and waits up to a minute for it to save the picture.
inline Shot take_shot(const XvfbServer& x, const std::string& program, const std::string& tag) {
    namespace fs = std::filesystem;
    Shot shot;
    shot.folder = fs::temp_directory_path() / ("palavero_" + tag + "_" + std::to_string(getpid()));
    fs::create_directories(shot.folder);
    const fs::path shotPath = shot.folder / "shot.png";
    const fs::path outPath = shot.folder / "stdout.txt";
    const int fd = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return shot;
    const pid_t child = spawn_with_env({program, shotPath.string()},
                                       {"DISPLAY=" + x.display(), "QT_QPA_PLATFORM=xcb",
                                        "XDG_RUNTIME_DIR=" + shot.folder.string(),
                                        "PALAVERO_DEVICE_DIR=" + (shot.folder / "device").string()},
                                       fd);
    close(fd);
    if (child > 0)
        shot.exitCode = wait_for_exit(child, std::chrono::seconds(60));
    if (FILE* f = std::fopen(outPath.c_str(), "r")) {
        char line[256];
        while (std::fgets(line, sizeof line, f))
            shot.printed += line;
        std::fclose(f);
    }
    shot.image =
        QImage(QString::fromStdString(shotPath.string())).convertToFormat(QImage::Format_RGB32);
    return shot;
}

// The box the drawing program printed as "NAME: left top right bottom".
inline Box box_named(const std::string& printed, const std::string& name) {
    Box b;
    const size_t at = printed.find(name + ": ");
    if (at != std::string::npos)
        std::sscanf(printed.c_str() + at + name.size() + 2, "%d %d %d %d", &b.left, &b.top,
                    &b.right, &b.bottom);
    return b;
}

// Whether `picture` appears pixel for pixel somewhere inside `area`.
inline bool contains_picture(const QImage& shot, const QImage& picture, const Box& area) {
    for (int y = area.top; y + picture.height() <= area.bottom; ++y)
        for (int x = area.left; x + picture.width() <= area.right; ++x) {
            bool same = true;
            for (int py = 0; same && py < picture.height(); ++py)
                for (int px = 0; same && px < picture.width(); ++px)
                    same = shot.pixel(x + px, y + py) == picture.pixel(px, py);
            if (same)
                return true;
        }
    return false;
}

// Rows inside `area` (at most `maxRows` from its top) holding more than two
// dark pixels: lines of text.
inline int dark_rows(const QImage& shot, const Box& area, int maxRows = 1 << 30) {
    int rows = 0;
    for (int y = area.top; y < area.bottom && y < area.top + maxRows; ++y) {
        int dark = 0;
        for (int x = area.left; x < area.right; ++x)
            dark += qGray(shot.pixel(x, y)) < 96;
        rows += dark > 2;
    }
    return rows;
}

// What a picture of the screen shows at a glance. Xvfb's screen is black
// where no window is.
struct Looks {
    size_t colours = 0; // different colours
    int textRows = 0;   // rows with dark text on a white ground
    Box lit;            // the smallest box holding every pixel that is not black
};

inline Looks look_at(const QImage& shot) {
    Looks looks;
    std::set<QRgb> seen;
    looks.lit = Box{shot.width(), shot.height(), 0, 0};
    for (int y = 0; y < shot.height(); ++y) {
        int white = 0, dark = 0;
        for (int x = 0; x < shot.width(); ++x) {
            const QRgb p = shot.pixel(x, y);
            seen.insert(p);
            const int g = qGray(p);
            white += g > 240;
            dark += g < 96 && g > 0;
            if (qRed(p) | qGreen(p) | qBlue(p)) {
                looks.lit.left = std::min(looks.lit.left, x);
                looks.lit.top = std::min(looks.lit.top, y);
                looks.lit.right = std::max(looks.lit.right, x + 1);
                looks.lit.bottom = std::max(looks.lit.bottom, y + 1);
            }
        }
        looks.textRows += white > 100 && dark > 3;
    }
    looks.colours = seen.size();
    return looks;
}

// A picture of the whole screen of `display`, taken by the `grabber`
// program (tests/app/screen_grab) into `file`; null when it failed.
inline QImage grab_screen(const std::string& grabber, const std::string& display,
                          const std::filesystem::path& file) {
    const pid_t child = spawn_with_env({grabber, file.string()},
                                       {"DISPLAY=" + display, "QT_QPA_PLATFORM=xcb",
                                        "XDG_RUNTIME_DIR=" + file.parent_path().string()});
    if (child <= 0 || wait_for_exit(child, std::chrono::seconds(30)) != 0)
        return QImage();
    return QImage(QString::fromStdString(file.string())).convertToFormat(QImage::Format_RGB32);
}

// The part of a screen picture that is not black: the program's frame.
inline QImage lit_part(const QImage& screen, const Looks& looks) {
    return screen.copy(looks.lit.left, looks.lit.top, looks.lit.right - looks.lit.left,
                       looks.lit.bottom - looks.lit.top);
}

// Saves `picture` as NAME.png in the folder PALAVERO_SHOT_DIR names (the
// user's guide keeps its pictures this way); true when there is no such
// folder to save to.
inline bool keep_shot(const QImage& picture, const std::string& name) {
    const char* keep = std::getenv("PALAVERO_SHOT_DIR");
    if (!keep || !*keep)
        return true;
    std::error_code ignored;
    std::filesystem::create_directories(keep, ignored);
    return picture.save(
        QString::fromStdString((std::filesystem::path(keep) / (name + ".png")).string()), "PNG");
}

} // namespace palavero_test
