#include "support/prosody_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>

extern char** environ;

namespace palavero_test {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kStartAttempts = 3;
constexpr int kLogTailLines = 200;

int free_loopback_port() {
    int sock = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (sock < 0)
        return 0;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    int port = 0;
    if (bind(sock, reinterpret_cast<sockaddr*>(&address), size) == 0 &&
        getsockname(sock, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
        port = ntohs(address.sin_port);
    }
    close(sock);
    return port;
}

bool accepts_connections(int port) {
    int sock = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (sock < 0)
        return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    bool ok = connect(sock, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(sock);
    return ok;
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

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
    if (const char* source = std::getenv("PALAVERO_SOURCE_DIR")) {
        fs::path p = fs::path(source) / "tests" / "support" / "prosody_modules";
        if (fs::is_directory(p))
            return p.string();
    }
    return (fs::path(__FILE__).parent_path() / "prosody_modules").string();
}

std::vector<char*> pointers(std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    return argv;
}

// Waits for `pid` at most `limit`; true once it has been reaped.
bool reap_within(pid_t pid, std::chrono::milliseconds limit, int* status) {
    auto deadline = Clock::now() + limit;
    while (true) {
        pid_t got = waitpid(pid, status, WNOHANG);
        if (got == pid || (got < 0 && errno == ECHILD))
            return true;
        if (Clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

bool current_test_failed() {
    auto* unit = ::testing::UnitTest::GetInstance();
    return unit && unit->current_test_info() ? ::testing::Test::HasFailure()
                                             : unit && unit->failed_test_count() > 0;
}

} // namespace

ProsodyServer::ProsodyServer(ProsodyOptions options) : options_(std::move(options)) {
    if (!make_folder())
        return;
    // The ports are chosen before the server binds them; another process may
    // take one in between, so a failed start is tried again on fresh ports.
    for (int attempt = 0; attempt < kStartAttempts && !running(); ++attempt) {
        c2s_port_ = free_loopback_port();
        bool tls = !options_.tls_certificate_file.empty() && !options_.tls_key_file.empty();
        tls_port_ = tls ? free_loopback_port() : 0;
        if (c2s_port_ == 0 || (tls && (tls_port_ == 0 || tls_port_ == c2s_port_))) {
            error_ = "no free loopback port";
            continue;
        }
        if (!write_config())
            return;
        std::error_code ignored;
        fs::remove(log_file(), ignored);
        fs::remove(folder_ + "/console.txt", ignored);
        bool retry = false;
        if (launch() && wait_until_ready(&retry)) {
            error_.clear();
            return;
        }
        kill_child();
        if (!retry)
            return;
    }
}

ProsodyServer::~ProsodyServer() {
    stop();
}

bool ProsodyServer::make_folder() {
    std::string base = (fs::temp_directory_path() / "palavero-prosody-XXXXXX").string();
    if (!mkdtemp(base.data())) {
        error_ = "cannot make a temporary folder: " + std::string(std::strerror(errno));
        return false;
    }
    folder_ = base;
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
    return read_file(log_file()) + read_file(folder_ + "/console.txt");
}

bool ProsodyServer::write_config() {
    const auto& o = options_;
    if (o.vhost.empty()) {
        error_ = "the virtual host name is empty";
        return false;
    }
    std::vector<std::string> modules = {"roster", "disco", "presence", "message", "iq", "posix"};
    if (o.legacy_auth)
        modules.push_back("legacyauth");
    if (o.registration)
        modules.push_back("register");
    if (o.legacy_error_codes)
        modules.push_back("legacy_error_codes");
    modules.insert(modules.end(), o.extra_modules.begin(), o.extra_modules.end());

    std::ostringstream cfg;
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
        << "modules_disabled = { \"s2s\", \"tls\", \"http\", \"bosh\", \"websocket\", "
           "\"admin_shell\", "
           "\"admin_socket\", \"proxy65\" }\n"
        // The client logs in with a plain password over an unencrypted
        // stream; that is only tolerable because this is loopback.
        << "c2s_require_encryption = false\n"
        << "s2s_require_encryption = false\n"
        << "allow_unencrypted_plain_auth = true\n"
        << "allow_registration = " << (o.registration ? "true" : "false") << "\n"
        << "modules_enabled = {";
    for (const auto& m : modules)
        cfg << " " << lua_quote(m) << ",";
    cfg << " }\n";
    if (tls_port_) {
        std::string ssl = "{ certificate = " + lua_quote(o.tls_certificate_file) +
                          ", key = " + lua_quote(o.tls_key_file) + " }";
        cfg << "ssl = " << ssl << "\n"
            << "c2s_direct_tls_ssl = " << ssl << "\n";
    }
    cfg << o.extra_config << "\n"
        << "VirtualHost " << lua_quote(o.vhost) << "\n";
    if (tls_port_) {
        cfg << "  ssl = { certificate = " << lua_quote(o.tls_certificate_file)
            << ", key = " << lua_quote(o.tls_key_file) << " }\n";
    }
    cfg << o.extra_vhost_config << "\n";

    std::ofstream out(config_file(), std::ios::trunc);
    out << cfg.str();
    out.close();
    if (!out) {
        error_ = "cannot write " + config_file();
        return false;
    }
    return true;
}

bool ProsodyServer::launch() {
    std::vector<std::string> args = {"prosody", "--config", config_file(), "-F"};
    std::vector<char*> argv = pointers(args);
    std::string console = folder_ + "/console.txt";
    int out = open(console.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (out < 0 || in < 0) {
        if (out >= 0)
            close(out);
        if (in >= 0)
            close(in);
        error_ = "cannot open " + console;
        return false;
    }
    pid_t parent = getpid();
    // fork rather than posix_spawn: only a forked child can ask the kernel to
    // kill it when the test dies. Between fork and exec only async-signal-safe
    // calls.
    pid_t pid = fork();
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent)
            _exit(127); // the test died before the request
        setpgid(0, 0);  // a terminal's Ctrl+C goes to the test, which stops us
        dup2(in, STDIN_FILENO);
        dup2(out, STDOUT_FILENO);
        dup2(out, STDERR_FILENO);
        execvp("prosody", argv.data());
        _exit(127);
    }
    close(out);
    close(in);
    if (pid < 0) {
        error_ = "cannot fork: " + std::string(std::strerror(errno));
        return false;
    }
    pid_ = pid;
    return true;
}

bool ProsodyServer::wait_until_ready(bool* retry) {
    std::string c2s_marker = "Activated service 'c2s' on [127.0.0.1]:" + std::to_string(c2s_port_);
    std::string tls_marker =
        "Activated service 'c2s_direct_tls' on [127.0.0.1]:" + std::to_string(tls_port_);
    auto deadline = Clock::now() + options_.start_timeout;
    while (Clock::now() < deadline) {
        int status;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            error_ = "the server ended while starting (status " + std::to_string(status) +
                     "); log:\n" + log_text();
            return false;
        }
        std::string log = log_text();
        if (log.find("Failed to open server port") != std::string::npos) {
            error_ = "the server could not listen; log:\n" + log;
            *retry = true;
            return false;
        }
        bool c2s_up = log.find(c2s_marker) != std::string::npos && accepts_connections(c2s_port_);
        bool tls_up = !tls_port_ ||
                      (log.find(tls_marker) != std::string::npos && accepts_connections(tls_port_));
        if (c2s_up && tls_up)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    error_ = "the server did not accept connections within " +
             std::to_string(options_.start_timeout.count()) + " ms; log:\n" + log_text();
    return false;
}

void ProsodyServer::kill_child() {
    if (pid_ <= 0)
        return;
    int status;
    kill(pid_, SIGTERM);
    if (!reap_within(pid_, options_.stop_grace, &status)) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
    }
    pid_ = -1;
}

void ProsodyServer::stop() {
    if (stopped_)
        return;
    stopped_ = true;
    kill_child();
    report_if_failed();
}

void ProsodyServer::report_if_failed() {
    if (folder_.empty())
        return;
    if (!current_test_failed()) {
        std::error_code ec;
        fs::remove_all(folder_, ec);
        return;
    }
    std::istringstream log(log_text());
    std::vector<std::string> lines;
    for (std::string line; std::getline(log, line);)
        lines.push_back(line);
    size_t first = lines.size() > kLogTailLines ? lines.size() - kLogTailLines : 0;
    std::cerr << "---- Jabber server log (" << folder_ << ", kept), last " << lines.size() - first
              << " lines ----\n";
    for (size_t i = first; i < lines.size(); ++i)
        std::cerr << lines[i] << "\n";
    std::cerr << "---- end of server log ----\n";
}

std::string ProsodyServer::bare_jid(const std::string& user) const {
    return user + "@" + options_.vhost;
}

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
    std::vector<std::string> args = {"prosodyctl", "--config",     config_file(), "register",
                                     user,         options_.vhost, password};
    std::vector<char*> argv = pointers(args);
    std::string console = folder_ + "/prosodyctl.txt";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, console.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    pid_t pid;
    int rc = posix_spawnp(&pid, "prosodyctl", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        error_ = "cannot start prosodyctl: " + std::string(std::strerror(rc));
        return false;
    }
    int status = 0;
    if (!reap_within(pid, options_.start_timeout, &status)) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        error_ = "prosodyctl register did not finish";
        return false;
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        error_ = "prosodyctl register " + user + " failed: " + read_file(console);
        return false;
    }
    return true;
}

} // namespace palavero_test
