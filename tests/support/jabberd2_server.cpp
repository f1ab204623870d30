/*
 * Runs a throwaway jabberd2 made of three processes, router, sm and c2s, on loopback ports in a
 * fresh temporary folder, with a SQLite store whose tables are created before any process starts.
 * The constructor makes the folder and store and picks a component secret. Then, in up to three
 * attempts, it picks ports, writes the XML configurations, launches the router and then the
 * others, and waits for their log lines and open ports. The sm and c2s processes reach the router
 * with the shared secret. add_account writes accounts straight into the store. restart keeps the
 * old logs in before-restart.log, and stop ends the processes in reverse order and retires the
 * folder with the logs.
 */
#include "support/jabberd2_server.h"

#include <sqlite3.h>

#include <ctime>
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

// Only a process ending during startup leads to another attempt with fresh ports. A timeout or a
// failure to write the configuration ends the constructor at once.
constexpr int kStartAttempts = 3;
// These names are used for each component's configuration, pid and log files, and log_text joins
// the logs in this order.
const char* const kComponents[] = {"router", "sm", "c2s"};

// The tables of the store that the listener and the session manager's
// modules below read and write.
const char kSchema[] = R"(
PRAGMA journal_mode = WAL;
CREATE TABLE "authreg" ("username" TEXT NOT NULL, "realm" TEXT NOT NULL, "password" TEXT,
    "token" TEXT, "sequence" INTEGER, "hash" TEXT);
CREATE INDEX i_authreg_username ON "authreg"("username");
CREATE TABLE "active" ("collection-owner" TEXT NOT NULL, "object-sequence" INTEGER PRIMARY KEY,
    "time" INTEGER NOT NULL DEFAULT 0);
CREATE TABLE "logout" ("collection-owner" TEXT NOT NULL, "object-sequence" INTEGER PRIMARY KEY,
    "time" INTEGER NOT NULL DEFAULT 0);
CREATE TABLE "roster-items" ("collection-owner" TEXT NOT NULL,
    "object-sequence" INTEGER PRIMARY KEY, "jid" TEXT NOT NULL, "name" TEXT,
    "to" BOOLEAN NOT NULL, "from" BOOLEAN NOT NULL, "ask" INTEGER NOT NULL);
CREATE TABLE "roster-groups" ("collection-owner" TEXT NOT NULL,
    "object-sequence" INTEGER PRIMARY KEY, "jid" TEXT NOT NULL, "group" TEXT NOT NULL);
CREATE TABLE "queue" ("collection-owner" TEXT NOT NULL, "object-sequence" INTEGER PRIMARY KEY,
    "xml" TEXT NOT NULL);
CREATE TABLE "private" ("collection-owner" TEXT NOT NULL, "object-sequence" INTEGER PRIMARY KEY,
    "ns" TEXT, "xml" TEXT);
CREATE TABLE "privacy-default" ("collection-owner" TEXT NOT NULL,
    "object-sequence" INTEGER PRIMARY KEY, "default" TEXT);
CREATE TABLE "privacy-items" ("collection-owner" TEXT NOT NULL,
    "object-sequence" INTEGER PRIMARY KEY, "list" TEXT NOT NULL, "type" TEXT, "value" TEXT,
    "deny" BOOL, "order" INTEGER, "block" INTEGER);
CREATE TABLE "status" ("collection-owner" TEXT NOT NULL, "object-sequence" INTEGER PRIMARY KEY,
    "status" TEXT NOT NULL, "show" TEXT, "last-login" INTEGER DEFAULT '0',
    "last-logout" INTEGER DEFAULT '0', "xml" TEXT);
)";

// The session manager's module chains: roster, presence, delivery, offline
// storage and the small queries; nothing that needs a table not made above.
const char kModuleChains[] = R"(
    <chain id='sess-start'><module>status</module></chain>
    <chain id='sess-end'><module>status</module><module>iq-last</module></chain>
    <chain id='in-sess'><module>validate</module><module>status</module><module>privacy</module>
      <module>roster</module><module>iq-ping</module><module>iq-private</module>
      <module>disco</module><module>offline</module><module>presence</module>
      <module>deliver</module></chain>
    <chain id='out-sess'/>
    <chain id='in-router'><module>session</module><module>validate</module>
      <module>presence</module><module>privacy</module></chain>
    <chain id='out-router'><module>privacy</module></chain>
    <chain id='pkt-sm'><module>iq-last</module><module>iq-ping</module><module>iq-time</module>
      <module>iq-version</module><module>disco</module><module>status</module>
      <module>presence</module></chain>
    <chain id='pkt-user'><module>roster</module><module>presence</module><module>disco</module>
      <module>deliver</module><module>offline</module><module>iq-last</module></chain>
    <chain id='pkt-router'><module>session</module><module>disco</module></chain>
    <chain id='user-load'><module>active</module><module>roster</module>
      <module>privacy</module></chain>
    <chain id='user-unload'/>
    <chain id='user-create'><module>active</module></chain>
    <chain id='user-delete'><module>active</module><module>offline</module>
      <module>privacy</module><module>roster</module><module>status</module>
      <module>iq-last</module><module>iq-private</module></chain>
)";

// The vhost and the PEM path go into element text or single-quoted attributes, so all five special
// characters are escaped; for example "a&b" becomes "a&amp;b".
std::string xml_escape(const std::string& text) {
    std::string out;
    for (char ch : text) {
        switch (ch) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '\'':
            out += "&apos;";
            break;
        case '"':
            out += "&quot;";
            break;
        default:
            out += ch;
        }
    }
    return out;
}

// The folder of the server's loadable modules and store drivers.
std::string module_folder() {
    std::error_code ec;
    // Looks for an architecture subfolder such as /usr/lib/<arch>/jabberd2 that holds the sqlite
    // storage driver. Errors are ignored, and the fallback path is not checked.
    for (const auto& arch : fs::directory_iterator("/usr/lib", ec)) {
        fs::path candidate = arch.path() / "jabberd2";
        if (fs::exists(candidate / "storage_sqlite.so", ec))
            return candidate.string();
    }
    return "/usr/lib/jabberd2";
}

// Sixteen lowercase letters. The same text goes into router-users.xml and into the router link
// that sm and c2s use.
std::string random_secret() {
    std::random_device seed;
    std::mt19937 pick(seed());
    std::string text;
    for (int i = 0; i < 16; ++i)
        text += char('a' + pick() % 26);
    return text;
}

bool write_text(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::trunc);
    out << text;
    out.close();
    // The stream state after close() reflects failures to open, to write and to flush.
    return bool(out);
}

// Runs `sql` with `texts` bound to its "?" in order; the error, or "".
std::string run_sql(sqlite3* db, const char* sql, const std::vector<std::string>& texts) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) != SQLITE_OK)
        return sqlite3_errmsg(db);
    // Placeholders are 1-based. SQLITE_TRANSIENT makes SQLite copy the text, so the vector may go
    // away before the step.
    for (size_t i = 0; i < texts.size(); ++i)
        sqlite3_bind_text(statement, int(i + 1), texts[i].c_str(), -1, SQLITE_TRANSIENT);
    int rc = sqlite3_step(statement);
    // Only SQLITE_DONE counts as success, so the statements run here are ones that return no rows.
    std::string error = rc == SQLITE_DONE ? "" : sqlite3_errmsg(db);
    sqlite3_finalize(statement);
    return error;
}

} // namespace

Jabberd2Server::Jabberd2Server(Jabberd2Options options) : options_(std::move(options)) {
    // The store is made once. Later attempts change only the ports and the configuration, and the
    // same database is reused.
    folder_ = make_temp_folder("palavero-jabberd2", &error_);
    if (folder_.empty() || !make_store())
        return;
    component_secret_ = random_secret();
    for (int attempt = 0; attempt < kStartAttempts && !running(); ++attempt) {
        bool tls = !options_.tls_certificate_file.empty() && !options_.tls_key_file.empty();
        router_port_ = free_loopback_port();
        c2s_port_ = free_loopback_port();
        tls_port_ = tls ? free_loopback_port() : 0;
        // Rejects a zero port and any duplicate among the picked ports. Such a pick uses up an
        // attempt, and if it was the last one, error_ keeps this message.
        if (router_port_ == 0 || c2s_port_ == 0 || router_port_ == c2s_port_ ||
            (tls && (tls_port_ == 0 || tls_port_ == c2s_port_ || tls_port_ == router_port_))) {
            error_ = "no free loopback ports";
            continue;
        }
        if (!write_config())
            return;
        for (const char* name : kComponents) {
            std::error_code ignored;
            // Old logs are removed so that readiness lines from a failed attempt are not taken for
            // this one's.
            fs::remove(folder_ + "/" + name + ".log", ignored);
        }
        bool retry = false;
        if (launch() && wait_until_ready(&retry)) {
            error_.clear();
            return;
        }
        // All processes are stopped before a retry or a return. Only wait_until_ready sets retry,
        // when a process ended.
        stop_processes();
        if (!retry)
            return;
    }
}

Jabberd2Server::~Jabberd2Server() {
    stop();
}

std::string Jabberd2Server::bare_jid(const std::string& user) const {
    return user + "@" + options_.vhost;
}

// For example, "alice", resource "r", vhost "localhost" and port 5222 give
// "alice@localhost:5222/r". Nothing is escaped.
std::string Jabberd2Server::jid_text(const std::string& user, const std::string& resource) const {
    std::string text = bare_jid(user) + ":" + std::to_string(c2s_port_);
    if (!resource.empty())
        text += "/" + resource;
    return text;
}

// WAL journal mode is stored in the database file, so the server and add_account can use the store
// at the same time.
bool Jabberd2Server::make_store() {
    sqlite3* db = nullptr;
    if (sqlite3_open(store_file().c_str(), &db) != SQLITE_OK) {
        error_ = "cannot make the store " + store_file();
        // sqlite3_open may allocate a handle even when it fails; closing it releases the handle.
        sqlite3_close(db);
        return false;
    }
    char* message = nullptr;
    bool ok = sqlite3_exec(db, kSchema, nullptr, nullptr, &message) == SQLITE_OK;
    if (!ok)
        error_ = "cannot fill the store: " + std::string(message ? message : "?");
    sqlite3_free(message);
    sqlite3_close(db);
    return ok;
}

bool Jabberd2Server::write_config() {
    const auto& o = options_;
    const std::string modules = module_folder();
    // The user and secret here must match router-users.xml and the router's acl. The retry
    // settings make sm and c2s try the router a few times and then give up.
    const std::string router_link = "<router><ip>127.0.0.1</ip><port>" +
                                    std::to_string(router_port_) +
                                    "</port><user>palavero</user><pass>" + component_secret_ +
                                    "</pass><retry><init>5</init><lost>5</lost><sleep>1</sleep>"
                                    "</retry></router>";
    // The id, pid and log file all follow the component name, which is how current_logs finds the
    // logs.
    auto header = [&](const std::string& id) {
        return "<id>" + id + "</id><pidfile>" + folder_ + "/" + id + ".pid</pidfile>" +
               "<log type='file'><file>" + folder_ + "/" + id + ".log</file></log>";
    };
    std::ostringstream router;
    router << "<router>" << header("router") << "<local><ip>127.0.0.1</ip><port>" << router_port_
           << "</port><users>" << folder_ << "/router-users.xml</users></local>"
           << "<check><interval>60</interval><keepalive>0</keepalive></check>"
           << "<io><max_fds>1024</max_fds><limits><bytes>0</bytes><connects>0</connects>"
           << "</limits><access><order>allow,deny</order></access></io><aliases/>"
           << "<aci><acl type='all'><user>palavero</user></acl></aci></router>\n";

    std::ostringstream sm;
    sm << "<sm>" << header("sm") << router_link << "<local><id>" << xml_escape(o.vhost)
       << "</id></local><storage><path>" << modules << "</path><driver>sqlite</driver>"
       << "<sqlite><dbname>" << store_file() << "</dbname><busy-timeout>5000</busy-timeout>"
       << "</sqlite></storage><modules><path>" << modules << "</path>" << kModuleChains
       << "</modules><discovery><identity><category>server</category><type>im</type>"
       << "<name>Test server</name></identity></discovery><user><template/></user></sm>\n";

    // The plain password serves the legacy login, SASL PLAIN and, as
    // shipped, the digest mechanisms.
    const bool stock = o.stock_login && tls_port_;
    std::string mechanisms, ssl_mechanisms;
    // Stock offers digest mechanisms on the plain port and EXTERNAL inside TLS. The legacy plain
    // login appears only with legacy_auth. For example, legacy_auth off and not stock gives
    // "<traditional></traditional><sasl><plain/></sasl>".
    if (stock) {
        mechanisms = std::string("<traditional>") + (o.legacy_auth ? "<plain/><digest/>" : "") +
                     "</traditional><sasl><plain/><digest-md5/></sasl>";
        ssl_mechanisms = std::string("<traditional>") + (o.legacy_auth ? "<plain/>" : "") +
                         "</traditional><sasl><plain/><external/></sasl>";
    } else {
        mechanisms = std::string("<traditional>") + (o.legacy_auth ? "<plain/>" : "") +
                     "</traditional><sasl><plain/></sasl>";
        ssl_mechanisms = mechanisms;
    }
    const std::string pem = folder_ + "/server.pem";
    // Certificate and key are joined into one PEM file. Only a failure to write it is caught here.
    if (tls_port_ &&
        !write_text(pem, read_text(o.tls_certificate_file) + "\n" + read_text(o.tls_key_file))) {
        error_ = "cannot write " + pem;
        return false;
    }
    std::ostringstream c2s;
    // A certificate on the host's entry is what offers STARTTLS there.
    c2s << "<c2s>" << header("c2s") << router_link << "<local><id"
        << (o.registration ? " register-enable='mu'" : "")
        << (stock ? " pemfile='" + xml_escape(pem) + "'" : "") << ">" << xml_escape(o.vhost)
        << "</id><ip>127.0.0.1</ip><port>" << c2s_port_ << "</port>";
    // The direct-TLS port uses the PEM whenever TLS files exist. The pemfile attribute on the host
    // entry, which offers STARTTLS, is set only in stock mode.
    if (tls_port_)
        c2s << "<ssl-port>" << tls_port_ << "</ssl-port><pemfile>" << pem << "</pemfile>";
    // No limits on rate or size: a long line or a flood goes through at once.
    c2s << "</local><io><max_fds>1024</max_fds><limits><bytes>0</bytes><stanzas>0</stanzas>"
        << "<connects>0</connects><stanzasize>1048576</stanzasize></limits>"
        << "<access><order>allow,deny</order></access><check><interval>0</interval>"
        << "<idle>0</idle><keepalive>0</keepalive></check></io>"
        << "<authreg><path>" << modules << "</path><module>sqlite</module>"
        << "<mechanisms>" << mechanisms << "</mechanisms>"
        << "<ssl-mechanisms>" << ssl_mechanisms << "</ssl-mechanisms>"
        << "<sqlite><dbname>" << store_file() << "</dbname><busy-timeout>5000</busy-timeout>"
        << "<password_type><plaintext/></password_type></sqlite></authreg></c2s>\n";

    // One component user, holding the same secret as the router link above.
    std::string users = "<users><user><name>palavero</name><secret>" + component_secret_ +
                        "</secret></user></users>\n";
    // The first file that cannot be written stops the rest, and the attempt ends without a retry.
    if (!write_text(folder_ + "/router.xml", router.str()) ||
        !write_text(folder_ + "/sm.xml", sm.str()) ||
        !write_text(folder_ + "/c2s.xml", c2s.str()) ||
        !write_text(folder_ + "/router-users.xml", users)) {
        error_ = "cannot write the configuration into " + folder_;
        return false;
    }
    return true;
}

bool Jabberd2Server::launch() {
    // The full /usr/sbin path is used when present; otherwise the bare name is passed on. All
    // three processes send their console output to console.txt.
    auto start = [&](ChildProcess& child, const std::string& name) {
        // Administrators' programs: not on every user's PATH.
        std::string program = "jabberd2-" + name;
        if (fs::exists("/usr/sbin/" + program))
            program = "/usr/sbin/" + program;
        return child.start({program, "-c", folder_ + "/" + name + ".xml"}, {},
                           folder_ + "/console.txt", &error_);
    };
    // Taken before the router starts, so start_time also counts the wait for the router.
    launched_at_ = Clock::now();
    // The router first: the others connect to it, and give up after a few tries.
    if (!start(router_, "router"))
        return false;
    auto deadline = Clock::now() + options_.start_timeout;
    // Polls every 10 ms. This deadline is separate from wait_until_ready's, so a whole start can
    // take up to twice start_timeout.
    while (!accepts_connections(router_port_)) {
        if (router_.ended() || Clock::now() >= deadline) {
            error_ = "the router did not listen; logs:\n" + log_text();
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // sm starts before c2s, and if sm fails, c2s is not started.
    return start(sm_, "sm") && start(c2s_, "c2s");
}

std::string Jabberd2Server::current_logs() const {
    std::string logs;
    for (const char* name : kComponents)
        logs += read_text(folder_ + "/" + name + ".log");
    return logs + read_text(folder_ + "/console.txt");
}

std::string Jabberd2Server::log_text() const {
    // Earlier runs come first, then the current run's logs.
    return read_text(folder_ + "/before-restart.log") + current_logs();
}

bool Jabberd2Server::wait_until_ready(bool* retry) {
    const auto started = launched_at_;
    auto deadline = Clock::now() + options_.start_timeout;
    while (Clock::now() < deadline) {
        // Any ended process marks the failure as retryable, because fresh ports may help. A
        // timeout below does not.
        for (ChildProcess* child : {&router_, &sm_, &c2s_}) {
            if (child->ended()) {
                error_ = "a server process ended while starting; logs:\n" + log_text();
                // Most often a port taken meanwhile; fresh ones may do.
                *retry = true;
                return false;
            }
        }
        std::string sm_log = read_text(folder_ + "/sm.log");
        std::string c2s_log = read_text(folder_ + "/c2s.log");
        // Ready means both log lines are present and the ports accept connections. The TLS port is
        // checked only when one was assigned.
        bool up = sm_log.find("sm ready for sessions") != std::string::npos &&
                  c2s_log.find("ready for connections") != std::string::npos &&
                  accepts_connections(c2s_port_) && (!tls_port_ || accepts_connections(tls_port_));
        if (up) {
            start_time_ =
                std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    error_ = "the server did not start within " + std::to_string(options_.start_timeout.count()) +
             " ms; logs:\n" + log_text();
    return false;
}

// Stops in reverse of the start order. Each process gets the full grace period, so this can take
// up to three times stop_grace.
void Jabberd2Server::stop_processes() {
    c2s_.stop(options_.stop_grace);
    sm_.stop(options_.stop_grace);
    router_.stop(options_.stop_grace);
}

// A restart keeps the same ports and makes only one attempt, so a port taken in the meantime makes
// it fail.
bool Jabberd2Server::restart() {
    stop_processes();
    // The new run's readiness is read from fresh logs; the old ones are kept
    // for a failure's report.
    {
        // Appending lets several restarts accumulate in the file, oldest first.
        std::ofstream earlier(folder_ + "/before-restart.log", std::ios::app);
        earlier << current_logs();
    }
    for (const char* name : kComponents) {
        std::error_code ignored;
        fs::remove(folder_ + "/" + name + ".log", ignored);
    }
    std::error_code ignored;
    // console.txt is cleared as well, so current_logs shows only the new run while its old
    // contents stay in before-restart.log.
    fs::remove(folder_ + "/console.txt", ignored);
    bool retry = false;
    if (launch() && wait_until_ready(&retry)) {
        error_.clear();
        return true;
    }
    stop_processes();
    return false;
}

void Jabberd2Server::stop() {
    // Only the first call does anything, so the destructor after an explicit stop() does nothing.
    if (stopped_)
        return;
    stopped_ = true;
    stop_processes();
    // The logs are read only when a folder exists, and are handed over with the folder for
    // reporting.
    retire_server_folder(folder_, folder_.empty() ? std::string() : log_text());
}

bool Jabberd2Server::add_account(const std::string& user, const std::string& password) {
    sqlite3* db = nullptr;
    if (sqlite3_open(store_file().c_str(), &db) != SQLITE_OK) {
        error_ = "cannot open the store " + store_file();
        sqlite3_close(db);
        return false;
    }
    // The server has the store open as well.
    sqlite3_busy_timeout(db, 5000);
    const std::string owner = bare_jid(user);
    // BEGIN IMMEDIATE takes the write lock first, so waiting on the server's lock falls under the
    // busy timeout rather than failing halfway. The delete-then-insert replaces the password of an
    // existing account, and the "active" row, stamped with the current time in seconds, registers
    // the user with sm.
    std::string failure = run_sql(db, "BEGIN IMMEDIATE", {});
    if (failure.empty())
        failure = run_sql(db, "DELETE FROM authreg WHERE username = ? AND realm = ?",
                          {user, options_.vhost});
    if (failure.empty())
        failure = run_sql(db, "INSERT INTO authreg (username, realm, password) VALUES (?, ?, ?)",
                          {user, options_.vhost, password});
    if (failure.empty())
        failure = run_sql(db, "DELETE FROM active WHERE \"collection-owner\" = ?", {owner});
    if (failure.empty())
        failure = run_sql(db, "INSERT INTO active (\"collection-owner\", time) VALUES (?, ?)",
                          {owner, std::to_string(std::time(nullptr))});
    // Commits only when every step succeeded; the result of COMMIT or ROLLBACK itself is not
    // checked.
    run_sql(db, failure.empty() ? "COMMIT" : "ROLLBACK", {});
    sqlite3_close(db);
    if (!failure.empty()) {
        error_ = "cannot add " + owner + ": " + failure;
        return false;
    }
    return true;
}

} // namespace palavero_test
