// Runs the log pane in a real X server (Xvfb on a free display) and checks
// its screenshot: the banner strip, lines of text and the emoticon are drawn.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QColor>
#include <QImage>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;

pid_t spawn(const std::vector<std::string>& args, const std::vector<std::string>& extraEnv, int stdoutFd) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string kv = *e;
    bool replaced = false;
    for (const std::string& x : extraEnv)
      if (kv.compare(0, x.find('=') + 1, x, 0, x.find('=') + 1) == 0) replaced = true;
    if (!replaced) env.push_back(kv);
  }
  env.insert(env.end(), extraEnv.begin(), extraEnv.end());
  std::vector<char*> envp;
  for (std::string& s : env) envp.push_back(s.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (stdoutFd >= 0) posix_spawn_file_actions_adddup2(&actions, stdoutFd, 1);
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

int wait_for(pid_t pid, std::chrono::seconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > end) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class XServer {
 public:
  XServer() {
    for (int n = 210; n < 300; ++n)
      if (!fs::exists(socket_of(n)) && !fs::exists("/tmp/.X" + std::to_string(n) + "-lock")) {
        display_ = n;
        break;
      }
    if (display_ < 0) return;
    pid_ = spawn({"Xvfb", ":" + std::to_string(display_), "-screen", "0", "640x480x24", "-nolisten", "tcp"}, {}, -1);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (pid_ > 0 && !fs::exists(socket_of(display_)) && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ~XServer() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  bool ready() const { return pid_ > 0 && fs::exists(socket_of(display_)); }
  std::string display() const { return ":" + std::to_string(display_); }

 private:
  static std::string socket_of(int n) { return "/tmp/.X11-unix/X" + std::to_string(n); }
  int display_ = -1;
  pid_t pid_ = -1;
};

struct Box {
  int left = 0, top = 0, right = 0, bottom = 0;
};

Box box_named(const std::string& printed, const std::string& name) {
  Box b;
  const size_t at = printed.find(name + ": ");
  if (at != std::string::npos)
    std::sscanf(printed.c_str() + at + name.size() + 2, "%d %d %d %d", &b.left, &b.top, &b.right, &b.bottom);
  return b;
}

// Whether `picture` appears pixel for pixel somewhere inside `area`.
bool contains(const QImage& shot, const QImage& picture, const Box& area) {
  for (int y = area.top; y + picture.height() <= area.bottom; ++y)
    for (int x = area.left; x + picture.width() <= area.right; ++x) {
      bool same = true;
      for (int py = 0; same && py < picture.height(); ++py)
        for (int px = 0; same && px < picture.width(); ++px)
          same = shot.pixel(x + px, y + py) == picture.pixel(px, py);
      if (same) return true;
    }
  return false;
}

TEST(LogWndOnX, BannerLinesAndEmoticonAreDrawn) {
  if (std::system("command -v Xvfb >/dev/null 2>&1") != 0) GTEST_SKIP() << "Xvfb is not installed";
  XServer x;
  ASSERT_TRUE(x.ready()) << "Xvfb did not start";

  const fs::path dir = fs::temp_directory_path() / ("palavero_logshot_" + std::to_string(getpid()));
  fs::create_directories(dir);
  const fs::path shotPath = dir / "shot.png";
  const fs::path outPath = dir / "stdout.txt";
  const int fd = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  const pid_t shooter = spawn({SHOT_PATH, shotPath.string()},
                              {"DISPLAY=" + x.display(), "QT_QPA_PLATFORM=xcb", "XDG_RUNTIME_DIR=" + dir.string()}, fd);
  close(fd);
  ASSERT_GT(shooter, 0);
  EXPECT_EQ(wait_for(shooter, std::chrono::seconds(60)), 0);

  std::string printed;
  if (FILE* f = std::fopen(outPath.c_str(), "r")) {
    char line[256];
    while (std::fgets(line, sizeof line, f)) printed += line;
    std::fclose(f);
  }
  const QImage shot = QImage(QString::fromStdString(shotPath.string())).convertToFormat(QImage::Format_RGB32);
  ASSERT_FALSE(shot.isNull()) << printed;
  const Box banner = box_named(printed, "banner");
  const Box log = box_named(printed, "log");
  ASSERT_EQ(banner.bottom - banner.top, 60) << printed;
  ASSERT_GT(log.bottom, log.top + 40) << printed;
  ASSERT_LE(log.bottom, shot.height());

  // The banner strip shows the banner picture: many colours, not a blank field.
  std::set<QRgb> bannerColours;
  for (int y = banner.top; y < banner.bottom; ++y)
    for (int x = banner.left; x < banner.right; ++x) bannerColours.insert(shot.pixel(x, y));
  EXPECT_GT(bannerColours.size(), 8u);

  // Lines of text in the log: rows near the top of the log hold dark pixels.
  int darkRows = 0;
  for (int y = log.top; y < log.top + 80 && y < log.bottom; ++y) {
    int dark = 0;
    for (int x = log.left; x < log.right; ++x) dark += qGray(shot.pixel(x, y)) < 96;
    darkRows += dark > 2;
  }
  EXPECT_GT(darkRows, 12);

  // The emoticon is drawn whole, at its own size, inside the log.
  const char* source = std::getenv("PALAVERO_SOURCE_DIR");
  ASSERT_NE(source, nullptr);
  const QImage emoticon =
      QImage(QString(source) + "/resources/ui/bitmaps/122.png").convertToFormat(QImage::Format_RGB32);
  ASSERT_EQ(emoticon.size(), QSize(19, 19));
  EXPECT_TRUE(contains(shot, emoticon, log));
  EXPECT_FALSE(contains(shot, emoticon, banner));

  fs::remove_all(dir);
}

}  // namespace
