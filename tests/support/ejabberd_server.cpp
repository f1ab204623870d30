/*
 * Runs a private ejabberd for tests inside an Erlang virtual machine, listening only on loopback
 * ports picked at start. The constructor picks ports, write_files writes the YAML configuration
 * and the node cookie, launch starts erl, and wait_until_ready watches the log and probes the
 * ports. Port collisions are retried up to kStartAttempts times. Accounts are added by a second,
 * hidden erl node that calls the server by rpc over the same distribution port, and finds the same
 * cookie through the shared HOME. restart keeps the earlier log in before-restart.log, and stop
 * runs only once.
 */
#include "support/ejabberd_server.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "support/wait_for.h"

namespace palavero_test {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Only a collision on fresh ports is retried; any other failure ends the constructor on its first
// attempt.
constexpr int kStartAttempts = 3;
// The account tool is killed and counted as failed after 30 seconds.
constexpr std::chrono::milliseconds kAccountToolLimit{30000};

// A double-quoted YAML scalar.
std::string yaml_quote(const std::string& text) {
    std::string quoted = "\"";
    for (char ch : text) {
        if (ch == '"' || ch == '\\')
            quoted += '\\';
        quoted += ch;
    }
    return quoted + "\"";
}

// An Erlang binary literal holding `text` (UTF-8).
std::string erlang_binary(const std::string& text) {
    std::string quoted = "<<\"";
    for (char ch : text) {
        if (ch == '"' || ch == '\\')
            quoted += '\\';
        quoted += ch;
    }
    return quoted + "\"/utf8>>";
}

// The folder that holds the server's Erlang applications (the parent of
// "ejabberd-<version>"), which the virtual machine needs on its library path.
std::string ejabberd_library_root() {
    std::error_code ec;
    for (const auto& arch : fs::directory_iterator("/usr/lib", ec)) {
        if (!arch.is_directory(ec))
            continue;
        for (const auto& app : fs::directory_iterator(arch.path(), ec)) {
            std::string name = app.path().filename().string();
            if (name.rfind("ejabberd-", 0) == 0 &&
                fs::exists(app.path() / "ebin" / "ejabberd_app.beam", ec))
                return arch.path().string();
        }
    }
    return "";
}

std::string random_text(size_t length) {
    static const char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    std::random_device seed;
    std::mt19937 pick(seed());
    std::string text;
    for (size_t i = 0; i < length; ++i)
        text += letters[pick() % (sizeof letters - 1)];
    return text;
}

} // namespace

EjabberdServer::EjabberdServer(EjabberdOptions options) : options_(std::move(options)) {
    folder_ = make_temp_folder("palavero-ejabberd", &error_);
    if (folder_.empty())
        return;
    // Node names need not be unique without a port mapper, but a clear one
    // per server makes a kept log easier to read.
    node_ = "palavero-" + std::to_string(getpid()) + "-" + random_text(6) + "@localhost";
    for (int attempt = 0; attempt < kStartAttempts && !running(); ++attempt) {
        // A TLS listener is configured only when both a certificate file and a key file are given.
        bool tls = !options_.tls_certificate_file.empty() && !options_.tls_key_file.empty();
        c2s_port_ = free_loopback_port();
        tls_port_ = tls ? free_loopback_port() : 0;
        dist_port_ = free_loopback_port();
        // The ports are not bound until the server starts, so separate calls can return the same
        // port; any clash or a zero sends the loop to a fresh set.
        if (c2s_port_ == 0 || dist_port_ == 0 || (tls && tls_port_ == 0) ||
            c2s_port_ == dist_port_ ||
            (tls && (tls_port_ == c2s_port_ || tls_port_ == dist_port_))) {
            error_ = "no free loopback ports";
            continue;
        }
        // A failed write is not retried, because new ports would not help.
        if (!write_files())
            return;
        std::error_code ignored;
        // Spool, log and console are cleared from an earlier attempt, so its readiness markers
        // cannot be misread and the database starts empty.
        fs::remove_all(fs::path(folder_) / "spool", ignored);
        fs::remove(log_file(), ignored);
        fs::remove(folder_ + "/console.txt", ignored);
        bool retry = false;
        if (launch() && wait_until_ready(&retry)) {
            error_.clear();
            return;
        }
        process_.stop(options_.stop_grace);
        if (!retry)
            return;
    }
}

EjabberdServer::~EjabberdServer() {
    stop();
}

std::string EjabberdServer::config_file() const {
    return folder_ + "/ejabberd.yml";
}
std::string EjabberdServer::log_file() const {
    return folder_ + "/ejabberd.log";
}
std::string EjabberdServer::log_text() const {
    return read_text(earlier_log_file()) + read_text(log_file()) +
           read_text(folder_ + "/console.txt");
}
std::string EjabberdServer::earlier_log_file() const {
    return folder_ + "/before-restart.log";
}

std::string EjabberdServer::bare_jid(const std::string& user) const {
    return user + "@" + options_.vhost;
}

// For example, alice with vhost localhost, port 5222 and resource pc gives
// "alice@localhost:5222/pc".
std::string EjabberdServer::jid_text(const std::string& user, const std::string& resource) const {
    std::string text = bare_jid(user) + ":" + std::to_string(c2s_port_);
    if (!resource.empty())
        text += "/" + resource;
    return text;
}

bool EjabberdServer::write_files() {
    const auto& o = options_;
    std::string certificate;
    // tls_port_ is nonzero only when the constructor found a certificate and a key.
    if (tls_port_) {
        // The server wants certificate and key in one file.
        certificate = folder_ + "/server.pem";
        std::ofstream pem(certificate, std::ios::trunc);
        pem << read_text(o.tls_certificate_file) << "\n" << read_text(o.tls_key_file);
        if (!pem) {
            error_ = "cannot write " + certificate;
            return false;
        }
    }
    std::ostringstream cfg;
    cfg << "# Written by the test; the server lives and dies with it.\n"
        << "loglevel: " << o.log_level << "\n"
        << "log_rotate_count: 0\n"
        << "hosts:\n  - " << yaml_quote(o.vhost) << "\n"
        << "acme:\n  auto: false\n";
    if (!certificate.empty())
        cfg << "certfiles:\n  - " << yaml_quote(certificate) << "\n";
    // The stock login needs TLS, since its plain listener requires STARTTLS; without a certificate
    // the plain, legacy-friendly setup is used.
    const bool stock = o.stock_login && tls_port_;
    if (stock) {
        cfg << "c2s_ciphers: \"HIGH:!aNULL:!eNULL:!3DES:@STRENGTH\"\n"
            << "c2s_protocol_options:\n  - \"no_sslv3\"\n  - \"no_tlsv1\"\n"
            << "  - \"no_tlsv1_1\"\n  - \"cipher_server_preference\"\n"
            << "  - \"no_compression\"\n"
            << "disable_sasl_mechanisms:\n  - \"digest-md5\"\n  - \"X-OAUTH2\"\n";
    }
    // Loopback only, and nothing on a fixed port: parallel tests and a
    // system server must never collide. No shaper: a long line or a flood
    // goes through at once.
    cfg << "listen:\n"
        << "  -\n    port: " << c2s_port_ << "\n    ip: \"127.0.0.1\"\n"
        << "    module: ejabberd_c2s\n    access: c2s\n"
        << (stock ? "    starttls_required: true\n" : "    starttls: false\n")
        << "    max_stanza_size: 1048576\n";
    // A second listener that speaks TLS from the first byte.
    if (tls_port_) {
        cfg << "  -\n    port: " << tls_port_ << "\n    ip: \"127.0.0.1\"\n"
            << "    module: ejabberd_c2s\n    access: c2s\n    tls: true\n"
            << "    max_stanza_size: 1048576\n";
    }
    // The legacy login sends a plain password, unencrypted on the plain
    // port; tolerable only because this is loopback. Plain storage lets it
    // be checked; the shipped setting keeps SCRAM hashes instead.
    cfg << "auth_method: internal\n"
        << "auth_password_format: " << (stock ? "scram" : "plain") << "\n"
        << (o.scram_hash.empty() ? "" : "auth_scram_hash: " + o.scram_hash + "\n")
        // Each test registers accounts from the same address, one after the other.
        << "registration_timeout: infinity\n"
        << "acl:\n  local:\n    user_regexp: \"\"\n"
        << "access_rules:\n"
        << "  c2s:\n    allow: all\n"
        << "  register:\n    " << (o.registration ? "allow" : "deny") << ": all\n"
        << "modules:\n"
        << "  mod_roster: {}\n"
        << "  mod_disco: {}\n"
        << "  mod_offline: {}\n"
        << "  mod_ping: {}\n";
    // The legacy login module is loaded only on request; without it clients must use SASL.
    if (o.legacy_auth)
        cfg << "  mod_legacy_auth: {}\n";
    if (stock)
        cfg << "  mod_stream_mgmt:\n    resend_on_timeout: if_offline\n";
    if (o.registration)
        cfg << "  mod_register:\n    access: register\n    ip_access: all\n";
    // Appended verbatim after the modules list, so its indentation decides whether it adds modules
    // or top-level keys.
    cfg << o.extra_config << "\n";

    std::ofstream out(config_file(), std::ios::trunc);
    out << cfg.str();
    // The stream state of out is checked below, together with the cookie's.
    out.close();
    // The node and the account tool prove to each other that they belong
    // together by this cookie, which the runtime wants readable by its owner only.
    std::string cookie = folder_ + "/.erlang.cookie";
    std::error_code ignored;
    // A cookie left by an earlier attempt is read-only (0400), which would stop it being opened
    // for writing, so it is removed first.
    fs::remove(cookie, ignored);
    std::ofstream cookie_out(cookie);
    cookie_out << random_text(20);
    cookie_out.close();
    // The mode is set only after writing, because the file would not be writable at 0400.
    chmod(cookie.c_str(), 0400);
    if (!out || !cookie_out) {
        error_ = "cannot write the configuration into " + folder_;
        return false;
    }
    return true;
}

// The server and the account tool both use this environment, so both read the same cookie from
// HOME and the same configuration.
std::vector<std::string> EjabberdServer::erlang_environment() const {
    return {"HOME=" + folder_, // where the runtime finds the cookie
            "ERL_LIBS=" + ejabberd_library_root(),
            "EJABBERD_CONFIG_PATH=" + config_file(),
            "EJABBERD_LOG_PATH=" + log_file(),
            "ERL_CRASH_DUMP=" + folder_ + "/erl_crash.dump",
            "ERL_CRASH_DUMP_BYTES=0"};
}

// Each node is given the distribution port directly and epmd is not started, so the account tool
// reaches the server without a port mapper. The spool path is quoted as an Erlang string for
// mnesia.
bool EjabberdServer::launch() {
    std::string console = folder_ + "/console.txt";
    std::vector<std::string> args = {
        "erl", "-sname", node_, "-noinput", "+K", "true",
        // Its own distribution port, on loopback: no port mapper daemon.
        "-erl_epmd_port", std::to_string(dist_port_), "-start_epmd", "false", "-kernel",
        "inet_dist_use_interface", "{127,0,0,1}", "-mnesia", "dir", "\"" + folder_ + "/spool\"",
        "-s", "ejabberd"};
    return process_.start(args, erlang_environment(), console, &error_);
}

// Ready means that every listener's start line is in the log and that each of those ports accepts
// a connection. Any early exit or an address-in-use line counts as retryable.
bool EjabberdServer::wait_until_ready(bool* retry) {
    auto started = Clock::now();
    std::vector<std::string> markers = {"Start accepting TCP connections at 127.0.0.1:" +
                                        std::to_string(c2s_port_)};
    if (tls_port_)
        markers.push_back("Start accepting TLS connections at 127.0.0.1:" +
                          std::to_string(tls_port_));
    auto deadline = started + options_.start_timeout;
    while (Clock::now() < deadline) {
        int status = 0;
        if (process_.ended(&status)) {
            error_ = "the server ended while starting (status " + std::to_string(status) +
                     "); log:\n" + log_text();
            // Most often a port taken meanwhile; fresh ones may do.
            *retry = true;
            return false;
        }
        std::string log = log_text();
        // The VM may still be running after it logs eaddrinuse; the caller stops it before trying
        // new ports.
        if (log.find("eaddrinuse") != std::string::npos) {
            error_ = "the server could not listen; log:\n" + log;
            *retry = true;
            return false;
        }
        bool up = true;
        for (const auto& m : markers)
            up = up && log.find(m) != std::string::npos;
        up = up && accepts_connections(c2s_port_) && (!tls_port_ || accepts_connections(tls_port_));
        if (up) {
            // The time from launch to readiness is kept in start_time_.
            start_time_ =
                std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    error_ = "the server did not accept connections within " +
             std::to_string(options_.start_timeout.count()) + " ms; log:\n" + log_text();
    return false;
}

// Restarts on the same ports and folder. The spool is kept, so accounts added earlier survive; a
// failed start is not retried on other ports.
bool EjabberdServer::restart() {
    process_.stop(options_.stop_grace);
    // The new run's readiness is read from a fresh log; the old one is kept
    // for a failure's report.
    {
        std::ofstream earlier(earlier_log_file(), std::ios::app);
        earlier << read_text(log_file()) << read_text(folder_ + "/console.txt");
    }
    std::error_code ignored;
    fs::remove(log_file(), ignored);
    fs::remove(folder_ + "/console.txt", ignored);
    bool retry = false;
    if (launch() && wait_until_ready(&retry)) {
        error_.clear();
        return true;
    }
    process_.stop(options_.stop_grace);
    return false;
}

// stopped_ makes this idempotent, so an explicit stop followed by the destructor stops and retires
// the folder only once.
void EjabberdServer::stop() {
    if (stopped_)
        return;
    stopped_ = true;
    process_.stop(options_.stop_grace);
    retire_server_folder(folder_, folder_.empty() ? std::string() : log_text());
}

bool EjabberdServer::add_account(const std::string& user, const std::string& password) {
    return add_accounts({{user, password}});
}

// Each account is registered, or has its password reset if it exists, so adding a user twice
// changes the password. The tool exits 0 only if every call returned ok; otherwise it prints the
// results into accounts.txt and exits 1.
bool EjabberdServer::add_accounts(
    const std::vector<std::pair<std::string, std::string>>& accounts) {
    if (!running()) {
        error_ = "the server is not running";
        return false;
    }
    // One short-lived hidden node asks the server over the distribution
    // port; the server's own control script would wait half a minute on exit.
    std::ostringstream list;
    for (size_t i = 0; i < accounts.size(); ++i) {
        list << (i ? "," : "") << "{" << erlang_binary(accounts[i].first) << ","
             << erlang_binary(options_.vhost) << "," << erlang_binary(accounts[i].second) << "}";
    }
    std::string program =
        "N = '" + node_ +
        "', R = [case rpc:call(N, ejabberd_auth, try_register, [U, H, P]) of "
        "ok -> ok; {error, exists} -> rpc:call(N, ejabberd_auth, set_password, [U, H, P]); "
        "E -> E end || {U, H, P} <- [" +
        list.str() +
        "]], "
        "case lists:all(fun(X) -> X =:= ok end, R) of true -> halt(0); "
        "false -> io:format(\"~p~n\", [R]), halt(1) end.";
    // The counter gives each tool node a distinct name within the process, and the atomic type
    // keeps this so for calls from several threads.
    static std::atomic<int> serial{0};
    std::string tool =
        "palavero-tool-" + std::to_string(getpid()) + "-" + std::to_string(++serial) + "@localhost";
    // The tool is hidden and does not listen itself; it only connects out to the server's
    // distribution port.
    std::vector<std::string> args = {"erl",
                                     "-sname",
                                     tool,
                                     "-hidden",
                                     "-noinput",
                                     "-erl_epmd_port",
                                     std::to_string(dist_port_),
                                     "-start_epmd",
                                     "false",
                                     "-dist_listen",
                                     "false",
                                     "-eval",
                                     program};
    return run_to_end(args, erlang_environment(), folder_ + "/accounts.txt", kAccountToolLimit,
                      &error_);
}

} // namespace palavero_test
