/*
 * Runs a Prosody server as a child of the test, with its Lua configuration, data, certificates and
 * logs in a fresh temporary folder. The constructor makes the folder, picks loopback ports, writes
 * the configuration and launches the server. It then polls the log and the ports until the plain
 * listener, and the direct TLS one when TLS files are given, accept connections; a port lost
 * before the server bound it leads to another try on fresh ports. restart() keeps the old logs and
 * waits on a fresh log in the same way, and stop() ends the process and hands the folder with its
 * logs to retire_server_folder.
 */
#include "support/prosody_server.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "support/wait_for.h"

namespace palavero_test {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Counts every try, the first included; only a port clash reported in the log leads to another
// one.
constexpr int kStartAttempts = 3;

// A Lua string literal: long brackets would choke on "]]" inside, so escape.
std::string lua_quote(const std::string& text) {
    std::string quoted = "\"";
    for (char ch : text) {
        if (ch == '"' || ch == '\\')
            quoted += '\\';
        if (ch == '\n') {
            quoted += "\\n";
            continue;
        }
        quoted += ch;
    }
    return quoted + "\"";
}

// The folder with the server modules of our own that the tests load.
std::string own_modules_folder() {
    // A source tree named by PALAVERO_SOURCE_DIR wins when it holds the folder; otherwise the
    // folder beside this source file as it was compiled is used.
    if (const char* source = std::getenv("PALAVERO_SOURCE_DIR")) {
        fs::path p = fs::path(source) / "tests" / "support" / "prosody_modules";
        if (fs::is_directory(p))
            return p.string();
    }
    return (fs::path(__FILE__).parent_path() / "prosody_modules").string();
}

} // namespace

ProsodyServer::ProsodyServer(ProsodyOptions options) : options_(std::move(options)) {
    // Without a folder nothing can be written; error_ holds the reason and running() stays false.
    if (!make_folder())
        return;
    // The ports are chosen before the server binds them; another process may
    // take one in between, so a failed start is tried again on fresh ports.
    for (int attempt = 0; attempt < kStartAttempts && !running(); ++attempt) {
        c2s_port_ = free_loopback_port();
        // TLS needs both files; with one missing no TLS port is taken and the stock login is off
        // too.
        bool tls = !options_.tls_certificate_file.empty() && !options_.tls_key_file.empty();
        tls_port_ = tls ? free_loopback_port() : 0;
        if (c2s_port_ == 0 || (tls && (tls_port_ == 0 || tls_port_ == c2s_port_))) {
            error_ = "no free loopback port";
            continue;
        }
        // A configuration that cannot be written would fail on fresh ports as well, so there is no
        // further try.
        if (!write_config())
            return;
        std::error_code ignored;
        // An earlier try's log may hold the ready markers for other ports or the port failure
        // line; wait_until_ready reads these files, so they must start empty.
        fs::remove(log_file(), ignored);
        fs::remove(folder_ + "/console.txt", ignored);
        bool retry = false;
        if (launch() && wait_until_ready(&retry)) {
            error_.clear();
            return;
        }
        // When every try failed for want of a port, error_ still holds "no free loopback port".
        process_.stop(options_.stop_grace);
        if (!retry)
            return;
    }
}

ProsodyServer::~ProsodyServer() {
    stop();
}

bool ProsodyServer::make_folder() {
    folder_ = make_temp_folder("palavero-prosody", &error_);
    if (folder_.empty())
        return false;
    std::error_code ec;
    fs::create_directory(fs::path(folder_) / "data", ec);
    fs::create_directory(fs::path(folder_) / "certs", ec);
    if (ec) {
        error_ = "cannot fill " + folder_ + ": " + ec.message();
        return false;
    }
    return true;
}

std::string ProsodyServer::config_file() const {
    return folder_ + "/prosody.cfg.lua";
}
std::string ProsodyServer::log_file() const {
    return folder_ + "/prosody.log";
}
std::string ProsodyServer::log_text() const {
    // Earlier runs first, then the current log, then the console output, so a failure report reads
    // in time order.
    return read_text(folder_ + "/before-restart.log") + read_text(log_file()) +
           read_text(folder_ + "/console.txt");
}

bool ProsodyServer::write_config() {
    const auto& o = options_;
    if (o.vhost.empty()) {
        error_ = "the virtual host name is empty";
        return false;
    }
    // A stock login without a TLS port falls back to the plain-password setup below.
    const bool stock = o.stock_login && tls_port_;
    std::vector<std::string> modules = {"roster", "disco", "presence", "message", "iq", "posix"};
    if (o.legacy_auth)
        modules.push_back("legacyauth");
    if (o.registration)
        modules.push_back("register");
    if (o.legacy_error_codes)
        modules.push_back("legacy_error_codes");
    if (stock)
        modules.insert(modules.end(), {"saslauth", "tls", "smacks"});
    // Extra modules come after the chosen ones, in their order, each only once.
    for (const auto& m : o.extra_modules)
        if (std::find(modules.begin(), modules.end(), m) == modules.end())
            modules.push_back(m);

    std::ostringstream cfg;
    // Every listener except c2s and, with TLS, direct TLS gets an empty port list; "tls" stays
    // among the disabled modules unless the login is stock, so STARTTLS is only offered there.
    cfg << "-- Written by the test; the server lives and dies with it.\n"
        << "run_as_root = true\n" // CI runs everything as root
        << "daemonize = false\n"
        << "pidfile = " << lua_quote(folder_ + "/prosody.pid") << "\n"
        << "data_path = " << lua_quote(folder_ + "/data") << "\n"
        << "certificates = " << lua_quote(folder_ + "/certs") << "\n"
        << "plugin_paths = { " << lua_quote(own_modules_folder()) << " }\n"
        << "log = { { levels = { min = " << lua_quote(o.log_level)
        << " }, to = \"file\", filename = " << lua_quote(log_file()) << " } }\n"
        << "storage = \"internal\"\n"
        << "authentication = \"internal_hashed\"\n"
        // Loopback only, and no service on a fixed port: parallel tests and
        // a system server must never collide.
        << "interfaces = { \"127.0.0.1\" }\n"
        << "local_interfaces = { \"127.0.0.1\" }\n"
        << "c2s_ports = { " << c2s_port_ << " }\n"
        << "c2s_direct_tls_ports = { " << (tls_port_ ? std::to_string(tls_port_) : "") << " }\n"
        << "legacy_ssl_ports = { }\n"
        << "s2s_ports = { }\n"
        << "s2s_direct_tls_ports = { }\n"
        << "component_ports = { }\n"
        << "http_ports = { }\n"
        << "https_ports = { }\n"
        << "modules_disabled = { \"s2s\", " << (stock ? "" : "\"tls\", ")
        << "\"http\", \"bosh\", \"websocket\", \"admin_shell\", \"admin_socket\", "
           "\"proxy65\" }\n"
        << "s2s_require_encryption = false\n";
    if (stock) {
        // The server's own defaults, said out loud so that a later default
        // cannot change what the tests meet.
        cfg << "c2s_require_encryption = true\n"
            << "allow_unencrypted_plain_auth = false\n";
    } else {
        // The client logs in with a plain password over an unencrypted
        // stream; that is only tolerable because this is loopback.
        cfg << "c2s_require_encryption = false\n"
            << "allow_unencrypted_plain_auth = true\n";
    }
    cfg << "allow_registration = " << (o.registration ? "true" : "false") << "\n"
        << "modules_enabled = {";
    for (const auto& m : modules)
        cfg << " " << lua_quote(m) << ",";
    cfg << " }\n";
    // The certificate is named once for the server and once for the direct TLS service, and again
    // inside the virtual host below.
    if (tls_port_) {
        std::string ssl = "{ certificate = " + lua_quote(o.tls_certificate_file) +
                          ", key = " + lua_quote(o.tls_key_file) + " }";
        cfg << "ssl = " << ssl << "\n"
            << "c2s_direct_tls_ssl = " << ssl << "\n";
    }
    // extra_config lands before the VirtualHost line and so applies to the whole server;
    // extra_vhost_config comes after it and belongs to that host.
    cfg << o.extra_config << "\n"
        << "VirtualHost " << lua_quote(o.vhost) << "\n";
    if (tls_port_) {
        cfg << "  ssl = { certificate = " << lua_quote(o.tls_certificate_file)
            << ", key = " << lua_quote(o.tls_key_file) << " }\n";
    }
    cfg << o.extra_vhost_config << "\n";

    std::ofstream out(config_file(), std::ios::trunc);
    out << cfg.str();
    // Closing first flushes the buffer, so a failed write shows in the stream state checked next.
    out.close();
    if (!out) {
        error_ = "cannot write " + config_file();
        return false;
    }
    return true;
}

bool ProsodyServer::launch() {
    // The server's console output goes to console.txt, which log_text() includes in reports and
    // the readiness check.
    return process_.start({"prosody", "--config", config_file(), "-F"}, {},
                          folder_ + "/console.txt", &error_);
}

bool ProsodyServer::wait_until_ready(bool* retry) {
    // The log line alone is not enough; a real connection to the port must also succeed before the
    // server counts as up.
    std::string c2s_marker = "Activated service 'c2s' on [127.0.0.1]:" + std::to_string(c2s_port_);
    std::string tls_marker =
        "Activated service 'c2s_direct_tls' on [127.0.0.1]:" + std::to_string(tls_port_);
    auto started = Clock::now();
    auto deadline = started + options_.start_timeout;
    while (Clock::now() < deadline) {
        int status;
        // A server that exited is not retried, since a fresh port would not help.
        if (process_.ended(&status)) {
            error_ = "the server ended while starting (status " + std::to_string(status) +
                     "); log:\n" + log_text();
            return false;
        }
        std::string log = log_text();
        // This line means the chosen port was taken; retry tells the constructor to try again on
        // fresh ports.
        if (log.find("Failed to open server port") != std::string::npos) {
            error_ = "the server could not listen; log:\n" + log;
            *retry = true;
            return false;
        }
        bool c2s_up = log.find(c2s_marker) != std::string::npos && accepts_connections(c2s_port_);
        // Without a TLS port only the plain listener is awaited.
        bool tls_up = !tls_port_ ||
                      (log.find(tls_marker) != std::string::npos && accepts_connections(tls_port_));
        if (c2s_up && tls_up) {
            // Measured from the start of waiting, not from the launch.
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

bool ProsodyServer::restart() {
    // The data folder and the ports stay the same, so stored accounts and rosters are there after
    // the restart.
    process_.stop(options_.stop_grace);
    // The new run's readiness is read from a fresh log; the old one is kept
    // for a failure's report.
    {
        // Appends, so the logs of several restarts pile up in order.
        std::ofstream earlier(folder_ + "/before-restart.log", std::ios::app);
        earlier << read_text(log_file()) << read_text(folder_ + "/console.txt");
    }
    std::error_code ignored;
    fs::remove(log_file(), ignored);
    fs::remove(folder_ + "/console.txt", ignored);
    // retry is not used here; a restart keeps its ports and does not try others.
    bool retry = false;
    if (launch() && wait_until_ready(&retry)) {
        error_.clear();
        return true;
    }
    process_.stop(options_.stop_grace);
    return false;
}

void ProsodyServer::stop() {
    // The destructor calls stop() again after an explicit stop(); the flag makes that second call
    // do nothing.
    if (stopped_)
        return;
    stopped_ = true;
    process_.stop(options_.stop_grace);
    // With no folder made, no logs are read and an empty text is passed.
    retire_server_folder(folder_, folder_.empty() ? std::string() : log_text());
}

std::string ProsodyServer::bare_jid(const std::string& user) const {
    return user + "@" + options_.vhost;
}

// For "alice" with resource "pc" on port 5222 this gives "alice@localhost:5222/pc".
std::string ProsodyServer::jid_text(const std::string& user, const std::string& resource) const {
    std::string text = bare_jid(user) + ":" + std::to_string(c2s_port_);
    if (!resource.empty())
        text += "/" + resource;
    return text;
}

bool ProsodyServer::add_account(const std::string& user, const std::string& password) {
    if (!running()) {
        error_ = "the server is not running";
        return false;
    }
    // prosodyctl reads the same configuration file; its output goes to prosodyctl.txt, and it is
    // given start_timeout to finish.
    return run_to_end(
        {"prosodyctl", "--config", config_file(), "register", user, options_.vhost, password}, {},
        folder_ + "/prosodyctl.txt", options_.start_timeout, &error_);
}

} // namespace palavero_test
