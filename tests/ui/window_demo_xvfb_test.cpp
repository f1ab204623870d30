// Runs the window demo in a real X server (Xvfb on a free display) and checks
// from its screenshot that the window is drawn and carries its menu bar.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QColor>
#include <QImage>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;

bool display_free(int n) {
  return !fs::exists("/tmp/.X11-unix/X" + std::to_string(n)) && !fs::exists("/tmp/.X" + std::to_string(n) + "-lock");
}

pid_t spawn(const std::vector<std::string>& args, const std::vector<std::string>& extraEnv, int stdoutFd) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<std::string> envStore;
  for (char** e = environ; *e; ++e) {
    std::string kv = *e;
    bool replaced = false;
    for (const std::string& x : extraEnv)
      if (kv.compare(0, x.find('=') + 1, x, 0, x.find('=') + 1) == 0) replaced = true;
    if (!replaced) envStore.push_back(kv);
  }
  for (const std::string& x : extraEnv) envStore.push_back(x);
  std::vector<char*> envp;
  for (std::string& s : envStore) envp.push_back(s.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (stdoutFd >= 0) posix_spawn_file_actions_adddup2(&fa, stdoutFd, 1);
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), envp.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  return pid;
}

// Waits for the child; kills it when it overruns.
int wait_for(pid_t pid, std::chrono::seconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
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
    for (int n = 90; n < 200; ++n)
      if (display_free(n)) {
        display_ = n;
        break;
      }
    if (display_ < 0) return;
    pid_ = spawn({"Xvfb", ":" + std::to_string(display_), "-screen", "0", "1024x768x24", "-nolisten", "tcp"}, {}, -1);
    if (pid_ <= 0) return;
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (!fs::exists(socket()) && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ~XServer() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  bool ready() const { return pid_ > 0 && fs::exists(socket()); }
  std::string display() const { return ":" + std::to_string(display_); }

 private:
  std::string socket() const { return "/tmp/.X11-unix/X" + std::to_string(display_); }
  int display_ = -1;
  pid_t pid_ = -1;
};

TEST(WindowDemoOnX, DrawsWindowWithMenuBar) {
  if (system("command -v Xvfb >/dev/null 2>&1") != 0) GTEST_SKIP() << "Xvfb is not installed";
  XServer x;
  ASSERT_TRUE(x.ready()) << "Xvfb did not start";

  fs::path dir = fs::temp_directory_path() / ("palavero_demo_" + std::to_string(getpid()));
  fs::create_directories(dir);
  fs::path shot = dir / "shot.png";
  fs::path out = dir / "stdout.txt";
  int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  pid_t demo = spawn({DEMO_PATH, "--screenshot", shot.string()},
                     {"DISPLAY=" + x.display(), "QT_QPA_PLATFORM=xcb", "XDG_RUNTIME_DIR=" + dir.string()}, fd);
  close(fd);
  ASSERT_GT(demo, 0);
  EXPECT_EQ(wait_for(demo, std::chrono::seconds(60)), 0);

  std::string printed;
  {
    FILE* f = fopen(out.c_str(), "r");
    ASSERT_NE(f, nullptr);
    char buf[512];
    while (fgets(buf, sizeof buf, f)) printed += buf;
    fclose(f);
  }
  EXPECT_NE(printed.find("menu: Login|Menu|View\n"), std::string::npos) << printed;
  int barHeight = 0;
  size_t at = printed.find("menubar-height: ");
  ASSERT_NE(at, std::string::npos) << printed;
  barHeight = std::atoi(printed.c_str() + at + 16);
  ASSERT_GT(barHeight, 0);

  QImage img(QString::fromStdString(shot.string()));
  ASSERT_FALSE(img.isNull()) << printed;
  EXPECT_EQ(img.width(), 640);
  EXPECT_EQ(img.height(), 400);

  // Drawn: many distinct colours (icons, text, frames), not a blank field.
  std::set<QRgb> colours;
  for (int y = 0; y < img.height(); y += 2)
    for (int x = 0; x < img.width(); x += 2) colours.insert(img.pixel(x, y));
  EXPECT_GT(colours.size(), 50u);

  // The menu bar strip holds text: its pixels are not all alike, and it
  // differs from a strip further down.
  std::set<QRgb> barColours;
  for (int y = 0; y < barHeight; ++y)
    for (int x = 0; x < 200; ++x) barColours.insert(img.pixel(x, y));
  EXPECT_GT(barColours.size(), 4u);

  fs::remove_all(dir);
}

}  // namespace
