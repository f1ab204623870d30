// How long a login takes from "Connect" (the session's Login call) to the
// roster shown (the roster result applied, the session online), in the
// standard mode against the legacy mode, on one Prosody in one run; and the
// heap a logged-in session holds in each mode.
//
//   legacy plain     the legacy login request on the plain port
//   legacy TLS       the same over direct TLS
//   standard         STARTTLS, SASL through GNU SASL, binding, session,
//                    stream management, on the plain port
//   standard TLS     the same over direct TLS
//
// The modes take turns, one login of each per round, in an order that
// rotates, so each sees the same load. The server trusts nothing but a CA
// made for the run, which the client trusts through its trust folder.
// Memory: `sessions` sessions of one mode logged in at once, the heap in
// use (and the resident set) before and after, divided by their number;
// one login of every mode comes first, so what a library sets up once is
// counted apart.
//
//   login_time [rounds] [sessions]     (20 and 10 by default)
//
// Exits non-zero when a login does not reach the roster.

#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "platform/net/secure_socket.h"
#include "roster/MJabberRoster.h"
#include "session/MJabberSession.h"
#include "session/MSessionHost.h"
#include "support/prosody_server.h"
#include "support/test_ca.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using palavero_test::CertificateFolder;
using palavero_test::ProsodyOptions;
using palavero_test::ProsodyServer;
using palavero_test::TestCa;

constexpr char kPassword[] = "secret";
constexpr int kRosterSize = 50;
constexpr int kLoginLimitMs = 20000;

struct Mode {
    const char* name;
    bool standard;
    bool directTls;
};
const Mode kModes[] = {{"legacy plain", false, false},
                       {"legacy TLS", false, true},
                       {"standard", true, false},
                       {"standard TLS", true, true}};
constexpr size_t kModeCount = std::size(kModes);

std::string user_of(int i) {
    char name[16];
    std::snprintf(name, sizeof name, "bench%03d", i);
    return name;
}

// One shared group: every bench user sees every contact of it, so each
// login's roster result carries kRosterSize items and the other users.
bool write_groups_file(const fs::path& file, int users) {
    std::ofstream out(file);
    out << "[Colleagues]\n";
    for (int i = 0; i < users; ++i)
        out << user_of(i) << "@localhost=" << user_of(i) << "\n";
    for (int i = 0; i < kRosterSize; ++i)
        out << "contact" << i << "@localhost=Contact " << i << "\n";
    out.close();
    return bool(out);
}

// The program around one session, as far as a login needs it: the mode's
// options, a roster model, and the moment the login came online.
class BenchHost : public MSessionHost {
  public:
    explicit BenchHost(const Mode& mode) {
        settings_.useSasl = mode.standard;
        settings_.encryptSessions = mode.directTls;
    }
    MConnectionSettings ConnectionSettings() override { return settings_; }
    MJabberRoster* Roster() override { return &roster_; }
    std::string StatusText() override { return "Available"; }
    std::string StatusShow() override { return "chat"; }
    void Report(const SessionEvent& event) override {
        const auto* progress = std::get_if<LoginProgress>(&event);
        std::string why;
        if (std::holds_alternative<LoginRefused>(event))
            why = "refused";
        else if (std::holds_alternative<ServerUnreachable>(event))
            why = "unreachable";
        else if (const auto* error = std::get_if<StreamErrorReceived>(&event))
            why = "stream error " + error->condition + " " + error->text;
        else if (const auto* impossible = std::get_if<LoginNotPossible>(&event))
            why = "not possible: " + impossible->reason;
        else if (std::holds_alternative<SessionEnded>(event))
            why = "the stream ended";
        if ((progress && progress->state == LoginState::Online) || !why.empty()) {
            std::lock_guard<std::mutex> hold(lock_);
            if (!why.empty() && !online_) {
                failed_ = true;
                why_ += (why_.empty() ? "" : "; ") + why;
            } else if (progress) {
                online_ = Clock::now();
            }
            changed_.notify_all();
        }
    }
    // What ended a login that did not come online.
    std::string Why() {
        std::lock_guard<std::mutex> hold(lock_);
        return why_.empty() ? "no answer in time" : why_;
    }
    // When the login came online; none when it failed or took too long.
    std::optional<Clock::time_point> WaitOnline() {
        std::unique_lock<std::mutex> hold(lock_);
        changed_.wait_for(hold, std::chrono::milliseconds(kLoginLimitMs),
                          [&] { return online_.has_value() || failed_; });
        return online_;
    }

  private:
    MConnectionSettings settings_;
    MJabberRoster roster_;
    std::mutex lock_;
    std::condition_variable changed_;
    std::optional<Clock::time_point> online_;
    bool failed_ = false;
    std::string why_;
};

class Bench {
  public:
    Bench(const ProsodyServer& server) : server_(server) {}

    std::string server_text(const Mode& mode) const {
        return "localhost:" +
               std::to_string(mode.directTls ? server_.tls_port() : server_.c2s_port());
    }

    // One login of `user`: milliseconds from Login to online, or -1.
    double login_once(const Mode& mode, const std::string& user) {
        BenchHost host(mode);
        MJabberSession session(&host, user.c_str(), "localhost", "Palavero", "");
        const auto start = Clock::now();
        if (session.Login(server_text(mode).c_str(), user.c_str(), kPassword, false) != 0)
            return -1;
        const auto online = host.WaitOnline();
        session.Disconnect();
        if (!online) {
            std::fprintf(stderr, "%s: %s did not come online: %s\n", mode.name, user.c_str(),
                         host.Why().c_str());
            return -1;
        }
        return std::chrono::duration<double, std::milli>(*online - start).count();
    }

  private:
    const ProsodyServer& server_;
};

// Sessions of one mode, logged in at once and held until the object goes.
struct OnlineSessions {
    std::vector<std::unique_ptr<BenchHost>> hosts;
    std::vector<std::unique_ptr<MJabberSession>> sessions;
    ~OnlineSessions() {
        for (auto& session : sessions)
            session->Disconnect();
        sessions.clear(); // each waits for its threads
    }
};

size_t heap_in_use() {
    return mallinfo2().uordblks;
}

size_t resident_bytes() {
    std::ifstream statm("/proc/self/statm");
    size_t pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * size_t(sysconf(_SC_PAGESIZE));
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty()      ? 0
           : v.size() % 2 ? v[v.size() / 2]
                          : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

void print_spread(const char* name, std::vector<double> v) {
    std::sort(v.begin(), v.end());
    std::printf("  %-13s median %7.2f ms   min %7.2f   max %7.2f   (%zu logins)\n", name, median(v),
                v.front(), v.back(), v.size());
}

} // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
    const int sessions = argc > 2 ? std::max(1, std::atoi(argv[2])) : 10;

    // The session keeps its lasting send queue in the device folder.
    const fs::path device =
        fs::temp_directory_path() / ("palavero-login-bench-" + std::to_string(getpid()));
    fs::create_directories(device);
    setenv("PALAVERO_DEVICE_DIR", device.c_str(), 1);

    TestCa ca;
    CertificateFolder files("palavero-login-bench");
    const auto identity = ca.issue("localhost");
    fs::create_directory(files.path() + "/trusted");
    files.write("trusted/ca.pem", ca.cert_pem());
    secure_socket_set_trust_folder((files.path() + "/trusted").c_str());

    ProsodyOptions options;
    options.tls_certificate_file = files.write("server.crt", identity.cert_pem);
    options.tls_key_file = files.write("server.key", identity.key_pem);
    options.stock_login = true; // the standard login as shipped, and the legacy one beside it
    options.log_level = "info";
    options.extra_modules = {"groups"};
    const std::string groups = files.path() + "/groups.txt";
    if (!write_groups_file(groups, sessions)) {
        std::fprintf(stderr, "cannot write %s\n", groups.c_str());
        return 1;
    }
    // The legacy login on the plain port: the server must let a password
    // through an unencrypted stream. The standard login asks for TLS anyway.
    options.extra_config = "groups_file = \"" + groups +
                           "\"\nc2s_require_encryption = false\n"
                           "allow_unencrypted_plain_auth = true\n";
    ProsodyServer server(options);
    if (!server.running()) {
        std::fprintf(stderr, "prosody: %s\n", server.error().c_str());
        return 1;
    }
    for (int i = 0; i < sessions; ++i) {
        if (!server.add_account(user_of(i), kPassword)) {
            std::fprintf(stderr, "account: %s\n", server.error().c_str());
            return 1;
        }
    }
    Bench bench(server);
    int failures = 0;

    // What each mode sets up once (OpenSSL's contexts, GNU SASL's), apart.
    std::printf("first login of each mode (sets up what later ones share):\n");
    for (const Mode& mode : kModes) {
        const size_t before = heap_in_use();
        const double ms = bench.login_once(mode, user_of(0));
        failures += ms < 0;
        std::printf("  %-13s %8.2f ms, heap %+8.1f KiB kept\n", mode.name, ms,
                    (double(heap_in_use()) - double(before)) / 1024);
    }

    std::vector<double> times[kModeCount];
    for (int round = 0; round < rounds; ++round) {
        for (size_t k = 0; k < kModeCount; ++k) {
            const size_t m = (k + size_t(round)) % kModeCount;
            const double ms = bench.login_once(kModes[m], user_of(0));
            if (ms < 0)
                ++failures;
            else
                times[m].push_back(ms);
        }
    }
    std::printf("\nlogin time, Connect to roster shown (%d rounds, %d roster items):\n", rounds,
                kRosterSize + sessions - 1);
    for (size_t m = 0; m < kModeCount; ++m)
        if (!times[m].empty())
            print_spread(kModes[m].name, times[m]);
    if (times[0].empty() || times[2].empty()) {
        std::printf("no logins to compare\n");
        return 1;
    }
    std::printf("  standard/legacy: %.2f (STARTTLS and SASL against the legacy request in the "
                "clear)\n",
                median(times[2]) / median(times[0]));
    if (!times[1].empty() && !times[3].empty())
        std::printf("  standard/legacy over direct TLS: %.2f (the same transport)\n",
                    median(times[3]) / median(times[1]));

    std::printf("\nheap held per logged-in session (%d at once):\n", sessions);
    double perSession[kModeCount] = {};
    for (size_t m = 0; m < kModeCount; ++m) {
        const Mode& mode = kModes[m];
        const size_t heapBefore = heap_in_use();
        const size_t rssBefore = resident_bytes();
        {
            OnlineSessions online;
            for (int i = 0; i < sessions; ++i) {
                online.hosts.push_back(std::make_unique<BenchHost>(mode));
                online.sessions.push_back(std::make_unique<MJabberSession>(
                    online.hosts.back().get(), user_of(i).c_str(), "localhost", "Palavero", ""));
                if (online.sessions.back()->Login(bench.server_text(mode).c_str(),
                                                  user_of(i).c_str(), kPassword, false) != 0 ||
                    !online.hosts.back()->WaitOnline()) {
                    ++failures;
                    std::fprintf(stderr, "%s: %s did not come online: %s\n", mode.name,
                                 user_of(i).c_str(), online.hosts.back()->Why().c_str());
                }
            }
            perSession[m] = (double(heap_in_use()) - double(heapBefore)) / sessions / 1024;
            std::printf("  %-13s heap %7.1f KiB, resident %7.1f KiB\n", mode.name, perSession[m],
                        (double(resident_bytes()) - double(rssBefore)) / sessions / 1024);
        }
    }
    std::printf("  standard costs %+.1f KiB more than legacy per session in the clear, %+.1f KiB "
                "over direct TLS\n",
                perSession[2] - perSession[0], perSession[3] - perSession[1]);

    std::error_code ignored;
    fs::remove_all(device, ignored);
    if (failures)
        std::printf("\n%d logins failed\n", failures);
    return failures ? 1 : 0;
}
