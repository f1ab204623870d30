// What the built program costs while it sits logged in and idle, next to
// the least a Qt Widgets window costs on the same display.
//
// A local Prosody gives the account "alice" a roster of 500 contacts in
// groups of 50 (through the server's groups file, so every contact is a
// both-ways subscription), and a few of those contacts log in, so alice's
// program holds their presences as well. The program is started as a
// separate process with a fresh device folder, logged in as alice, and
// watched through its test control channel until the roster tree shows every
// contact and the online ones as online. Then it is left alone for the idle
// period, and so is a bare window (the floor) started beside it.
//
// Figures per process: resident memory (VmRSS), its peak (VmHWM), the
// proportional set (PSS, shared pages split among their users), processor
// time used during the idle period, and context switches of all threads
// during it: a process that waits for its sockets wakes only when something
// arrives or a timer it must have fires; one that polls shows up here.
//
//   footprint [--idle SECONDS] [--contacts N] [--online N]   (30, 500, 25)
//
// Runs under Xvfb when it is installed, else on the offscreen platform.
// Exits 0 when both processes were measured, 1 when the set-up failed.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "proc_sample.h"
#include "support/program_control.h"
#include "support/prosody_server.h"
#include "support/test_client.h"
#include "support/wait_for.h"
#include "support/xvfb_server.h"
#include "tools/account/native_account.h"

namespace {

using palavero_test::wait_for;

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int kGroupSize = 50;
// Both processes get this long after they are ready before the idle period
// starts, so the last paints and answers of the start are not counted.
constexpr auto kSettle = 2s;
constexpr auto kReadyLimit = 60s;

struct Options {
    int idleSeconds = 30;
    int contacts = 500;
    int online = 25;
};

bool parse_options(int argc, char** argv, Options& o) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        int* target = arg == "--idle"       ? &o.idleSeconds
                      : arg == "--contacts" ? &o.contacts
                      : arg == "--online"   ? &o.online
                                            : nullptr;
        if (!target || i + 1 >= argc)
            return false;
        char* end = nullptr;
        const long value = std::strtol(argv[++i], &end, 10);
        if (*end || value < 0 || value > 100000)
            return false;
        *target = int(value);
    }
    return o.idleSeconds > 0 && o.contacts > 0 && o.online <= o.contacts;
}

bool fail(const std::string& message) {
    std::fprintf(stderr, "footprint: %s\n", message.c_str());
    return false;
}

bool alive(pid_t pid) {
    int status = 0;
    return waitpid(pid, &status, WNOHANG) == 0;
}

std::string user_of(int i) {
    char name[16];
    std::snprintf(name, sizeof name, "user%03d", i);
    return name;
}

// Groups of 50 with alice in each: alice's roster holds every contact,
// each contact holds alice and its own group.
bool write_groups_file(const fs::path& file, int contacts) {
    std::ofstream out(file);
    for (int i = 0; i < contacts; ++i) {
        if (i % kGroupSize == 0)
            out << "[Team " << i / kGroupSize << "]\nalice@localhost=Alice\n";
        out << user_of(i) << "@localhost=User " << i << "\n";
    }
    out.close();
    return bool(out);
}

fs::path private_folder(const fs::path& path) {
    fs::create_directories(path);
    fs::permissions(path, fs::perms::owner_all, fs::perm_options::replace);
    return path;
}

int contacts_in_tree(const std::string& roster) {
    int n = 0;
    for (size_t at = 0; (at = roster.find("\tUser ", at)) != std::string::npos; ++at)
        ++n;
    return n;
}

struct Figures {
    MemorySample memory;
    IdleFigures idle;
    size_t threads = 0;
    std::map<std::string, long> mappings; // PSS per mapped file, KiB
};

// A child process, ended (SIGTERM, then SIGKILL) with the object.
struct Child {
    pid_t pid = -1;
    Child() = default;
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child() {
        if (pid > 0) {
            kill(pid, SIGTERM);
            palavero_test::wait_for_exit(pid, 10s);
        }
    }
};

// Leaves both processes alone for the idle period and samples them around
// it. They idle side by side and their memory is read at the same moment,
// so the shared pages (the Qt libraries, mapped by both and by whatever
// else runs) are split the same way for each.
bool measure_together(const Child& program, const Child& floor, int idleSeconds,
                      Figures& programFigures, Figures& floorFigures) {
    std::this_thread::sleep_for(kSettle);
    const ProcessSample programBefore = sample_process(program.pid);
    const ProcessSample floorBefore = sample_process(floor.pid);
    std::this_thread::sleep_for(std::chrono::seconds(idleSeconds));
    const ProcessSample programAfter = sample_process(program.pid);
    const ProcessSample floorAfter = sample_process(floor.pid);
    programFigures.memory = sample_memory(program.pid);
    floorFigures.memory = sample_memory(floor.pid);
    programFigures.mappings = pss_by_mapping(program.pid);
    floorFigures.mappings = pss_by_mapping(floor.pid);
    for (auto [before, after, f, pid] :
         {std::tuple{&programBefore, &programAfter, &programFigures, program.pid},
          std::tuple{&floorBefore, &floorAfter, &floorFigures, floor.pid}}) {
        if (!before->ok || !after->ok || !f->memory.ok || !alive(pid))
            return fail("a process ended or its figures could not be read");
        f->idle = compare_samples(*before, *after);
        f->threads = after->threads.size();
    }
    return true;
}

bool start_floor(const std::vector<std::string>& display, Child& floor) {
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0)
        return fail("no pipe");
    floor.pid = palavero_test::spawn_with_env({FLOOR_PATH}, display, out[1]);
    close(out[1]);
    std::string said;
    const auto end = std::chrono::steady_clock::now() + kReadyLimit;
    while (floor.pid > 0 && said.find("ready") == std::string::npos &&
           std::chrono::steady_clock::now() < end) {
        pollfd p{out[0], POLLIN, 0};
        char buf[64];
        if (poll(&p, 1, 200) == 1) {
            const ssize_t n = read(out[0], buf, sizeof buf);
            if (n <= 0)
                break;
            said.append(buf, size_t(n));
        }
    }
    close(out[0]);
    return said.find("ready") != std::string::npos || fail("the bare window did not start");
}

// Starts the program logged in as alice and waits until its roster tree
// shows every contact and the online ones as online.
bool start_program(const palavero_test::ProsodyServer& server, const fs::path& work,
                   std::vector<std::string> env, const Options& o, Child& program) {
    const fs::path device = work / "device";
    const fs::path control = private_folder(work / "control") / "socket";
    setenv("PALAVERO_DEVICE_DIR", device.c_str(), 1);
    std::string error;
    if (!WriteNativeAccount({"localhost:" + std::to_string(server.c2s_port()), "alice"}, "secret",
                            error))
        return fail("cannot store the account: " + error);
    env.push_back("PALAVERO_DEVICE_DIR=" + device.string());
    env.push_back("PALAVERO_TEST_CONTROL=" + control.string());
    // The program's own complaints (no sound device, say) go to a log of
    // their own, shown only when the run fails, so the figures stay readable.
    const int logFd =
        open((work / "program.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const int savedStderr = dup(2);
    dup2(logFd, 2);
    program.pid = palavero_test::spawn_with_env({PALAVERO_PATH}, env);
    dup2(savedStderr, 2);
    close(savedStderr);
    close(logFd);
    if (program.pid <= 0)
        return fail("cannot start " PALAVERO_PATH);

    if (!wait_for([&] { return palavero_test::control_ask(control, "connected") == "1"; },
                  kReadyLimit))
        return fail("the program did not log in");
    std::string roster;
    if (!wait_for(
            [&] {
                roster = palavero_test::control_ask(control, "roster");
                return contacts_in_tree(roster) == o.contacts;
            },
            kReadyLimit))
        return fail("the roster shows " + std::to_string(contacts_in_tree(roster)) + " of " +
                    std::to_string(o.contacts) + " contacts");
    for (int i = 0; i < o.online; ++i)
        if (!wait_for(
                [&] {
                    return palavero_test::control_ask(control,
                                                      "online " + user_of(i) + "@localhost") == "1";
                },
                kReadyLimit))
            return fail(user_of(i) + " is not shown online");
    return true;
}

void show_program_log(const fs::path& work) {
    std::fprintf(stderr, "footprint: the program's output:\n%s\n",
                 palavero_test::read_text(work / "program.log").c_str());
}

double mib(long kib) {
    return double(kib) / 1024.0;
}

void print_threads(const char* who, const Figures& f) {
    std::printf("  %s: %zu threads; woke during idle (switches, ms on a processor):\n", who,
                f.threads);
    for (const auto& t : f.idle.threads)
        std::printf("    %-16s tid %-7d %5llu  %8.2f  waits in %s\n", t.name.c_str(), int(t.tid),
                    (unsigned long long)t.switches, t.run_ms, t.waiting_in.c_str());
    if (f.idle.threads_started || f.idle.threads_ended)
        std::printf("    threads started %d, ended %d during idle\n", f.idle.threads_started,
                    f.idle.threads_ended);
    for (const std::string& t : f.idle.ended)
        std::printf("    ended: %s\n", t.c_str());
}

// Where the program's proportional set exceeds the floor's, largest first.
void print_difference(const Figures& program, const Figures& floor) {
    std::vector<std::pair<long, std::string>> more;
    for (const auto& [name, kib] : program.mappings) {
        const auto it = floor.mappings.find(name);
        const long extra = kib - (it == floor.mappings.end() ? 0 : it->second);
        if (extra >= 256)
            more.push_back({extra, name});
    }
    std::sort(more.rbegin(), more.rend());
    std::printf("  PSS of the program above the floor's, by mapping (MiB):\n");
    for (size_t i = 0; i < more.size() && i < 10; ++i)
        std::printf("    %6.1f  %s\n", mib(more[i].first), more[i].second.c_str());
}

void print(const Options& o, const std::string& platform, const Figures& program,
           const Figures& floor) {
    std::printf("footprint: %d contacts (%d online), idle %d s, platform %s\n", o.contacts,
                o.online, o.idleSeconds, platform.c_str());
    std::printf("%-28s %12s %12s\n", "", "program", "floor");
    std::printf("%-28s %12.1f %12.1f\n", "RSS (MiB)", mib(program.memory.rss_kib),
                mib(floor.memory.rss_kib));
    std::printf("%-28s %12.1f %12.1f\n", "peak RSS (MiB)", mib(program.memory.hwm_kib),
                mib(floor.memory.hwm_kib));
    if (program.memory.pss_kib >= 0 && floor.memory.pss_kib >= 0)
        std::printf("%-28s %12.1f %12.1f\n", "PSS (MiB)", mib(program.memory.pss_kib),
                    mib(floor.memory.pss_kib));
    if (program.memory.anon_kib >= 0 && floor.memory.anon_kib >= 0)
        std::printf("%-28s %12.1f %12.1f\n", "anonymous RSS (MiB)", mib(program.memory.anon_kib),
                    mib(floor.memory.anon_kib));
    std::printf("%-28s %12.0f %12.0f\n", "CPU during idle (ms)", program.idle.cpu_ms,
                floor.idle.cpu_ms);
    std::printf("%-28s %12.1f %12.1f\n", "on a processor in idle (ms)", program.idle.run_ms,
                floor.idle.run_ms);
    std::printf("%-28s %12llu %12llu\n", "wakeups during idle",
                (unsigned long long)program.idle.switches, (unsigned long long)floor.idle.switches);
    const double rssRatio = double(program.memory.rss_kib) / double(floor.memory.rss_kib);
    std::printf("memory ratio program/floor: RSS %.2f", rssRatio);
    if (program.memory.pss_kib >= 0 && floor.memory.pss_kib > 0)
        std::printf(", PSS %.2f", double(program.memory.pss_kib) / double(floor.memory.pss_kib));
    if (program.memory.anon_kib >= 0 && floor.memory.anon_kib > 0)
        std::printf(", anonymous %.2f",
                    double(program.memory.anon_kib) / double(floor.memory.anon_kib));
    std::printf(" (goal under 2)\n");
    print_threads("program", program);
    print_threads("floor", floor);
    print_difference(program, floor);
}

} // namespace

int main(int argc, char** argv) {
    Options o;
    if (!parse_options(argc, argv, o)) {
        std::fprintf(stderr, "usage: footprint [--idle SECONDS] [--contacts N] [--online N]\n");
        return 2;
    }
    char pattern[] = "/tmp/palavero_footprint_XXXXXX";
    if (!mkdtemp(pattern))
        return fail("cannot make a work folder"), 1;
    const fs::path work = pattern;
    struct Cleanup {
        fs::path folder;
        ~Cleanup() {
            std::error_code ec;
            fs::remove_all(folder, ec);
        }
    } cleanup{work};

    const fs::path groups = work / "groups.txt";
    if (!write_groups_file(groups, o.contacts))
        return fail("cannot write " + groups.string()), 1;
    palavero_test::ProsodyOptions serverOptions;
    serverOptions.log_level = "info"; // 500 contacts' worth of debug lines load the machine
    serverOptions.extra_modules = {"groups"};
    serverOptions.extra_config = "groups_file = \"" + groups.string() + "\"";
    palavero_test::ProsodyServer server(serverOptions);
    if (!server.running())
        return fail("Prosody did not start: " + server.error()), 1;
    if (!server.add_account("alice", "secret"))
        return fail(server.error()), 1;
    std::vector<std::unique_ptr<palavero_test::TestClient>> online;
    for (int i = 0; i < o.online; ++i) {
        if (!server.add_account(user_of(i), "secret"))
            return fail(server.error()), 1;
        online.push_back(std::make_unique<palavero_test::TestClient>(
            server.jid_text(user_of(i), "desk"), "secret", true));
    }
    for (auto& client : online)
        if (!wait_for([&] { return client->Announced(); }, kReadyLimit))
            return fail("a contact did not log in"), 1;

    std::unique_ptr<palavero_test::XvfbServer> x;
    std::vector<std::string> display;
    std::string platform = "offscreen";
    if (std::system("command -v Xvfb >/dev/null 2>&1") == 0) {
        x = std::make_unique<palavero_test::XvfbServer>(730, 800, "1024x768x24");
        if (!x->ready())
            return fail("Xvfb did not start"), 1;
        display = {"DISPLAY=" + x->display(), "QT_QPA_PLATFORM=xcb"};
        platform = "xcb on Xvfb " + x->display();
    } else {
        display = {"QT_QPA_PLATFORM=offscreen"};
    }

    // Both get a private runtime folder, as a desktop session gives them.
    display.push_back("XDG_RUNTIME_DIR=" + private_folder(work / "runtime").string());
    Child programChild, floorChild;
    Figures program, floor;
    if (!start_floor(display, floorChild))
        return 1;
    if (!start_program(server, work, display, o, programChild) ||
        !measure_together(programChild, floorChild, o.idleSeconds, program, floor)) {
        show_program_log(work);
        return 1;
    }
    print(o, platform, program, floor);
    return 0;
}
