#include "support/dns_server.h"

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

namespace palavero_test {

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kStartAttempts = 5;
constexpr std::chrono::milliseconds kStartTimeout{10000};
constexpr std::chrono::milliseconds kStopGrace{2000};

std::string ReadText(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace

DnsServer::DnsServer(const DnsRecords& records) {
    folder_ = make_temp_folder("palavero-dns", &error_);
    if (folder_.empty())
        return;
    // The port is chosen before the server binds it; another process may take
    // it in between, so a failed start is tried again on a fresh one.
    for (int attempt = 0; attempt < kStartAttempts && !running(); ++attempt) {
        port_ = free_loopback_port();
        if (port_ == 0) {
            error_ = "no free loopback port";
            continue;
        }
        bool retry = false;
        if (launch(records) && wait_until_ready(&retry)) {
            error_.clear();
            return;
        }
        process_.stop(kStopGrace);
        if (!retry)
            return;
    }
}

DnsServer::~DnsServer() {
    process_.stop(kStopGrace);
    if (!folder_.empty())
        retire_server_folder(folder_, log_text());
}

std::string DnsServer::log_text() const {
    return ReadText(folder_ + "/console.txt");
}

bool DnsServer::launch(const DnsRecords& records) {
    std::vector<std::string> args = {
        "dnsmasq",
        "--keep-in-foreground",
        "--conf-file=/dev/null", // nothing of the system's configuration
        "--no-resolv",           // no upstream servers
        "--no-hosts",
        "--no-poll",
        "--local=/test/", // unknown names there: no such name, at once
        "--listen-address=127.0.0.1",
        "--bind-interfaces",
        "--port=" + std::to_string(port_),
        "--pid-file=",      // none: the system's dnsmasq keeps its own
        "--user=root",      // stays able to write its log into the test's folder
        "--log-facility=-", // to the console file
        "--log-queries",
        "--cache-size=0",
    };
    for (const DnsRecords::Srv& srv : records.srv) {
        std::string record = "--srv-host=" + srv.name;
        if (!srv.target.empty())
            record += "," + srv.target + "," + std::to_string(srv.port) + "," +
                      std::to_string(srv.priority) + "," + std::to_string(srv.weight);
        args.push_back(record);
    }
    for (const DnsRecords::Host& host : records.hosts)
        args.push_back("--host-record=" + host.name + "," + host.address);
    return process_.start(args, {}, folder_ + "/console.txt", &error_);
}

bool DnsServer::wait_until_ready(bool* retry) {
    const auto deadline = Clock::now() + kStartTimeout;
    while (Clock::now() < deadline) {
        int status = 0;
        if (process_.ended(&status)) {
            const std::string log = log_text();
            // dnsmasq says so and ends when its port was taken meanwhile.
            *retry = log.find("in use") != std::string::npos;
            error_ = "dnsmasq ended while starting (status " + std::to_string(status) +
                     "); log:\n" + log;
            return false;
        }
        // It binds UDP and TCP together, before it answers anything.
        if (accepts_connections(port_))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    error_ = "dnsmasq did not listen within " + std::to_string(kStartTimeout.count()) +
             " ms; log:\n" + log_text();
    return false;
}

} // namespace palavero_test
