// How long a message takes through the program, against the same trip
// without it, in one run on one local server:
//
//   raw      bob sends to carol, a bare client that answers at once on its
//            reader thread; bob times the round trip.
//   program  bob sends to alice, the whole application in this process; the
//            line reaches her chat pane's viewer, and she answers through
//            the pane's own edit box and "Send"; bob times the round trip.
//
// The two alternate, one of each per message, so both see the same load.
// Then two floods from bob, each as fast as he can send: messages, then
// presences (alternately available and unavailable, so each writes a line
// into the pane). A 1 ms timer on the user-interface thread records the
// longest stretch it could not run; every line must show, in order.
//
//   message_latency [count]        (10000 by default)
//
// Exits non-zero when a line is lost or a round trip does not come back.

#include <QApplication>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "app/MJabberApp.h"
#include "app/settings.h"
#include "chat/MChatWnd.h"
#include "platform/core/registry.h"
#include "platform/core/settings_key.h"
#include "platform/core/wide_text.h"
#include "platform/htmlview/html_control.h"
#include "platform/window/ui_test_env.h"
#include "plugins/jabber_service.h"
#include "session/MJabberSession.h"
#include "support/prosody_server.h"
#include "ui/ProgramModule.h"

#include "bench_client.h"
#include "line_watch.h"

namespace {

using Clock = std::chrono::steady_clock;

double ms_of(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

double percentile(std::vector<double> v, double p) {
    if (v.empty())
        return 0;
    const size_t at = std::min(v.size() - 1, size_t(p * double(v.size())));
    std::nth_element(v.begin(), v.begin() + std::ptrdiff_t(at), v.end());
    return v[at];
}
double median(const std::vector<double>& v) {
    return percentile(v, 0.5);
}

// The number at the end of a body ("ping 12", "pong 12"), or -1.
long number_in(const std::string& body) {
    const size_t space = body.rfind(' ');
    if (space == std::string::npos || space + 1 >= body.size())
        return -1;
    char* end = nullptr;
    const long n = std::strtol(body.c_str() + space + 1, &end, 10);
    return end && *end == 0 ? n : -1;
}

// Bob's side of the round trips: the driver waits here for the answer to
// the message it just sent; the reader thread reports each answer.
class Answers {
  public:
    void Arrived(const std::string& from, const std::string& body) {
        const auto now = Clock::now();
        std::lock_guard<std::mutex> hold(lock_);
        // An answer that came before is not timed again.
        if (!arrived_.emplace(number_in(body), Arrival{now, from}).second)
            ++repeated_;
        signal_.notify_all();
    }
    // The arrival time of answer n, or false after `ms`.
    bool Wait(long n, int ms, Clock::time_point* at, std::string* from = nullptr) {
        std::unique_lock<std::mutex> hold(lock_);
        if (!signal_.wait_for(hold, std::chrono::milliseconds(ms),
                              [&] { return arrived_.count(n) > 0; }))
            return false;
        const auto found = arrived_.find(n);
        *at = found->second.at;
        if (from)
            *from = found->second.from;
        arrived_.erase(found);
        return true;
    }
    long Repeated() {
        std::lock_guard<std::mutex> hold(lock_);
        return repeated_;
    }

  private:
    std::mutex lock_;
    std::condition_variable signal_;
    struct Arrival {
        Clock::time_point at;
        std::string from;
    };
    std::unordered_map<long, Arrival> arrived_;
    long repeated_ = 0;
};

// The longest stretch the user-interface thread could not run a 1 ms timer.
class GapMeter {
  public:
    GapMeter() {
        timer_.setTimerType(Qt::PreciseTimer);
        timer_.setInterval(1);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            const auto now = Clock::now();
            largest_ = std::max(largest_, now - last_);
            last_ = now;
            ++ticks_;
        });
    }
    void Start() {
        // Measured from the start, so a loop that never ticks shows as one
        // long stall rather than none.
        last_ = Clock::now();
        largest_ = {};
        ticks_ = 0;
        timer_.start();
    }
    double StopMs() {
        timer_.stop();
        // The stretch since the last tick counts too.
        largest_ = std::max(largest_, Clock::now() - last_);
        return ms_of(largest_);
    }
    long Ticks() const { return ticks_; }

  private:
    QTimer timer_;
    Clock::time_point last_;
    Clock::duration largest_{};
    long ticks_ = 0;
};

struct Flood {
    double largestGapMs = 0;
    long ticks = 0;
    double lastShownMs = 0;
    long shown = 0;
    long outOfOrder = 0;
};

struct Run {
    std::vector<double> raw, program, added, toShown, fromShown;
    Flood messages, presences;
    std::string failure;
};

class Bench {
  public:
    Bench(palavero_test::ProsodyServer& server, LineWatch& watch, long count)
        : server_(server), watch_(watch), count_(count),
          warmUp_(std::min(200L, std::max(20L, count / 10))) {}

    // On a thread of its own while the user-interface thread runs the loop.
    void Drive(Run& run) {
        std::atomic<BenchClient*> carolPtr{nullptr};
        BenchClient carol(server_.jid_text("carol", "echo"), "secret",
                          [&carolPtr](const std::string& from, const std::string& body) {
                              if (BenchClient* carol = carolPtr.load())
                                  carol->SendMessage(from, body);
                          });
        carolPtr = &carol;
        BenchClient bob(server_.jid_text("bob", "lat"), "secret",
                        [this](const std::string& from, const std::string& body) {
                            answers_.Arrived(from, body);
                        });
        if (!carol.WaitLoggedIn(20000) || !bob.WaitLoggedIn(20000)) {
            run.failure = "the raw clients could not log in";
            return;
        }
        const std::string carolJid = server_.bare_jid("carol") + "/echo";
        std::string aliceJid = server_.bare_jid("alice");

        // The first message also finds alice's resource; her presence may
        // still be on its way, so it is tried again until she answers.
        Clock::time_point at;
        bool answered = false;
        for (int tries = 0; tries < 20 && !answered; ++tries) {
            const long n = 1000000 + tries;
            bob.SendMessage(aliceJid, "ping " + std::to_string(n));
            answered = answers_.Wait(n, 1000, &at, &aliceJid);
        }
        if (!answered) {
            run.failure = "alice never answered";
            return;
        }

        std::vector<Clock::time_point> sentAt(size_t(count_), Clock::time_point{});
        for (long i = -warmUp_; i < count_; ++i) {
            const long n = i < 0 ? 2000000 - i : i;
            const auto rawStart = Clock::now();
            if (!bob.SendMessage(carolJid, "ping " + std::to_string(n)) ||
                !answers_.Wait(n, 10000, &at)) {
                run.failure = "raw round trip " + std::to_string(i) + " did not come back (" +
                              std::to_string(answers_.Repeated()) + " answers came twice)";
                return;
            }
            const double raw = ms_of(at - rawStart);
            const auto start = Clock::now();
            if (!bob.SendMessage(aliceJid, "ping " + std::to_string(n)) ||
                !answers_.Wait(n, 10000, &at)) {
                run.failure = "program round trip " + std::to_string(i) + " did not come back";
                return;
            }
            if (i < 0)
                continue;
            const double program = ms_of(at - start);
            run.raw.push_back(raw);
            run.program.push_back(program);
            run.added.push_back(program - raw);
            const auto shown = watch_.ShownAt(n);
            if (shown != Clock::time_point{}) {
                run.toShown.push_back(ms_of(shown - start));
                run.fromShown.push_back(ms_of(at - shown));
            }
        }

        run.messages = RunFlood(
            [&](long i) { return bob.SendMessage(aliceJid, "burst " + std::to_string(i)); },
            LineWatch::Kind::Burst);
        run.presences = RunFlood(
            [&](long i) { return bob.SendPresence(aliceJid, i % 2 == 0, "s" + std::to_string(i)); },
            LineWatch::Kind::Presence);
    }

  private:
    template <typename Send> Flood RunFlood(Send send, LineWatch::Kind kind) {
        Flood f;
        wnd_call_on_ui([&] {
            watch_.StartCounting(kind);
            meter_.Start();
            return intptr_t(0);
        });
        const auto start = Clock::now();
        for (long i = 0; i < count_; ++i)
            if (!send(i))
                break;
        // Wait while lines keep coming; a stall of 30 s ends the wait.
        long seen = -1;
        auto progressAt = Clock::now();
        while (watch_.Counted() < count_ && Clock::now() - progressAt < std::chrono::seconds(30)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            if (watch_.Counted() != seen) {
                seen = watch_.Counted();
                progressAt = Clock::now();
            }
        }
        wnd_call_on_ui([&] {
            f.largestGapMs = meter_.StopMs();
            f.ticks = meter_.Ticks();
            return intptr_t(0);
        });
        f.shown = watch_.Counted();
        f.outOfOrder = watch_.OutOfOrder();
        if (f.shown > 0)
            f.lastShownMs = ms_of(watch_.LastLineAt() - start);
        return f;
    }

    palavero_test::ProsodyServer& server_;
    LineWatch& watch_;
    const long count_;
    const long warmUp_;
    Answers answers_;
    GapMeter meter_;
};

// Alice's roster names bob, so his presences reach her panes.
bool put_bob_in_alices_roster(palavero_test::ProsodyServer& server) {
    BenchClient setup(server.jid_text("alice", "setup"), "secret", nullptr);
    if (!setup.WaitLoggedIn(20000))
        return false;
    setup.SendText("<iq type='set' id='r1'><query xmlns='jabber:iq:roster'>"
                   "<item jid='" +
                   server.bare_jid("bob") +
                   "' name='Bob'><group>Friends</group></item></query></iq>");
    return setup.WaitResult("r1", 20000);
}

void print_figures(const Run& run, long count) {
    std::printf("added per message (program minus raw round trip): median %.3f ms, p99 %.3f ms\n",
                median(run.added), percentile(run.added, 0.99));
    std::printf("raw round trip:     median %.3f ms, p99 %.3f ms (%zu messages)\n", median(run.raw),
                percentile(run.raw, 0.99), run.raw.size());
    std::printf("program round trip: median %.3f ms, p99 %.3f ms (%zu messages)\n",
                median(run.program), percentile(run.program, 0.99), run.program.size());
    std::printf("  from bob's send to the line in alice's viewer: median %.3f ms; "
                "from there to bob: median %.3f ms\n",
                median(run.toShown), median(run.fromShown));
    const auto window = std::ptrdiff_t(std::min<size_t>(1000, std::max<size_t>(1, count / 10)));
    if (run.program.size() >= size_t(window)) {
        const double first = median({run.program.begin(), run.program.begin() + window});
        const double last = median({run.program.end() - window, run.program.end()});
        std::printf("growth: program round trip median over the first %d %.3f ms, the last %d "
                    "%.3f ms, last/first %.2f\n",
                    int(window), first, int(window), last, first > 0 ? last / first : 0.0);
    }
    const auto flood = [count](const char* what, const Flood& f) {
        std::printf("flood of %ld %s: largest gap between 1 ms ticks on the UI thread %.1f ms; "
                    "%ld ticks; last line shown after %.0f ms; %ld of %ld lines shown%s\n",
                    count, what, f.largestGapMs, f.ticks, f.lastShownMs, f.shown, count,
                    f.outOfOrder ? " (some out of order)" : "");
    };
    flood("messages", run.messages);
    flood("presences", run.presences);
}

} // namespace

int main(int argc, char** argv) {
    if (!std::getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    long count = 10000;
    if (argc > 1)
        count = std::max(20L, std::atol(argv[1]));

    // A device folder of its own, removed at the end.
    std::string folderTemplate =
        (std::filesystem::temp_directory_path() / "palavero_latency_XXXXXX").string();
    if (!mkdtemp(folderTemplate.data())) {
        std::perror("mkdtemp");
        return 2;
    }
    const std::filesystem::path device = folderTemplate;
    struct RemoveAtEnd {
        std::filesystem::path folder;
        ~RemoveAtEnd() { std::filesystem::remove_all(folder); }
    } removeAtEnd{device};
    setenv("PALAVERO_DEVICE_DIR", device.c_str(), 1);
    if (!std::getenv("PALAVERO_PLUGIN_DIR"))
        setenv("PALAVERO_PLUGIN_DIR", PALAVERO_BUILD_PLUGIN_DIR, 1);

    wnd_init(argc, argv);
    if (!InitHTMLControl(ProgramModule()))
        return 2;
    // The setup wizard would wait for a user.
    if (reg_key* key = reg_open_key(HKEY_LOCAL_MACHINE, kSettingsRegistryKey)) {
        const uint32_t wizardDone = 1;
        reg_set_value(key, u"SetupWizard", REG_DWORD, &wizardDone, 4);
        reg_close_key(key);
    }

    palavero_test::ProsodyOptions options;
    options.log_level = "info"; // a debug log would cost the server more than the trip
    palavero_test::ProsodyServer server(options);
    if (!server.running()) {
        std::fprintf(stderr, "no server: %s\n", server.error().c_str());
        return 2;
    }
    for (const char* user : {"alice", "bob", "carol"})
        if (!server.add_account(user, "secret")) {
            std::fprintf(stderr, "no account: %s\n", server.error().c_str());
            return 2;
        }
    if (!put_bob_in_alices_roster(server)) {
        std::fprintf(stderr, "could not write alice's roster\n");
        return 2;
    }

    int exitCode = 0;
    {
        MSettings settings;
        MJabberApp app(settings);
        MJabberService* account = app.NativeAccount();
        if (!account) {
            std::fprintf(stderr, "the native account's plug-in did not load\n");
            return 2;
        }
        const std::u16string serverText =
            wide_from_utf8("localhost:" + std::to_string(server.c2s_port()), 255);
        account->SetServer(serverText.c_str());
        account->SetUserName(u"alice");
        account->SetPassword(u"secret");
        account->SaveSettings();
        settings.loginOnStartup = 1;
        app.StartUp(ProgramModule(), "");
        if (!pump_until([&] { return app.Session()->IsConnected(); }, 30000)) {
            std::fprintf(stderr, "alice could not log in\n");
            return 2;
        }
        // Bob's pane is open before his first line, as after an earlier
        // chat, so its viewer can be watched from the first line on.
        MChatWnd* pane = app.OpenChatWindow(wide_from_utf8(server.bare_jid("bob") + "/lat", 255));
        if (!pane) {
            std::fprintf(stderr, "no chat pane\n");
            return 2;
        }
        LineWatch watch(pane, size_t(count));

        Run run;
        Bench bench(server, watch, count);
        std::thread driver([&] {
            bench.Drive(run);
            wnd_call_on_ui([] {
                wnd_post_quit(0);
                return intptr_t(0);
            });
        });
        wnd_run_message_loop();
        driver.join();
        watch.Stop();

        if (!run.failure.empty()) {
            std::fprintf(stderr, "failed: %s\n", run.failure.c_str());
            exitCode = 1;
        } else {
            print_figures(run, count);
            for (const Flood* f : {&run.messages, &run.presences})
                if (f->shown != count || f->outOfOrder)
                    exitCode = 1;
            if (exitCode)
                std::printf("LOST: not every flood line was shown, in order\n");
        }
    }
    return exitCode;
}
