#pragma once
// A throwaway DNS server for tests: a real dnsmasq started on a free loopback
// port, answering only from the records given here (no upstream servers, no
// hosts file, no system configuration), run as a child process of the test
// and stopped with the object. It never touches the system's own resolver
// or a dnsmasq service the package may have started.
//
//     palavero_test::DnsRecords records;
//     records.srv.push_back({"_xmpp-client._tcp.chat.test", "xmpp.chat.test", 5222, 0, 0});
//     records.hosts.push_back({"xmpp.chat.test", "127.0.0.1"});
//     palavero_test::DnsServer dns(records);
//     ASSERT_TRUE(dns.running()) << dns.error();
//     srv_resolver resolver{dns.address(), dns.port(), 1, 1};
//
// Names under "test" that have no record are answered "no such name" at
// once, never forwarded. When the test has failed, stopping prints the tail
// of the server's query log and keeps its folder.

#include <string>
#include <vector>

#include "support/server_process.h"

namespace palavero_test {

struct DnsRecords {
    struct Srv {
        std::string name;   // "_xmpp-client._tcp.chat.test"
        std::string target; // "": the record says the service is not offered (".")
        int port = 0;
        int priority = 0;
        int weight = 0;
    };
    struct Host {
        std::string name;
        std::string address; // dotted IPv4
    };
    std::vector<Srv> srv;
    std::vector<Host> hosts;
};

class DnsServer {
  public:
    // Starts the server; on failure running() is false and error() says why.
    explicit DnsServer(const DnsRecords& records);
    ~DnsServer();
    DnsServer(const DnsServer&) = delete;
    DnsServer& operator=(const DnsServer&) = delete;

    bool running() const { return process_.running(); }
    const std::string& error() const { return error_; }
    const char* address() const { return "127.0.0.1"; }
    int port() const { return port_; } // UDP and TCP
    std::string log_text() const;

  private:
    bool launch(const DnsRecords& records);
    bool wait_until_ready(bool* retry);

    std::string folder_;
    std::string error_;
    ChildProcess process_;
    int port_ = 0;
};

} // namespace palavero_test
