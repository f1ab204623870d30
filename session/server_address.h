// Where the login connects, from the server text the user typed: without a
// port, the hosts the domain's SRV records name, in their order, and then
// the domain itself on the default port; with a port, only the name as
// typed. The certificate is always checked against the domain the user
// typed, never against an SRV target: the records come from DNS, and
// whoever can spoof DNS must not also choose the name the certificate is
// held to.
#pragma once

#include <chrono>
#include <string>
#include <vector>

// When the login's time is up; lookups and connects share one.
using MLoginDeadline = std::chrono::steady_clock::time_point;

// One host to try. `address` is where to connect (dotted IPv4), resolved
// already for an SRV target; "" for the typed name, which the connect
// resolves itself.
struct MServerCandidate {
    std::string host;
    std::string address;
    int port = 0;
    bool operator==(const MServerCandidate&) const = default;
};

// Why the lookup gave up a record, or the domain's records altogether.
enum class SkipReason {
    PortZero,       // an SRV record with port 0: nothing listens there
    DoesNotResolve, // an SRV target without an address
    NotOffered,     // the domain's only record is ".": it serves no clients
    LookupFailed,   // no answer from DNS; the domain itself is tried
    NoTimeLeft,     // the login's time ran out before the target was looked up
};

struct MSkippedTarget {
    std::string host; // the SRV target, or the domain for the last two
    int port = 0;
    SkipReason reason = SkipReason::PortZero;
    bool operator==(const MSkippedTarget&) const = default;
};

struct MServerAddress {
    std::string domain; // the host part as typed: the name the certificate must match
    std::vector<MServerCandidate> candidates; // in the order to try; empty: none to try
    std::vector<MSkippedTarget> skipped;      // for the log, in the order found
};

// The candidates for `serverText` ("host" or "host:port"); `directTls`
// picks the TLS service's records and 5223 as the default port (else 5222).
// Asks DNS (the nameserver set for tests, or the system's). Targets left
// when `deadline` has passed are not looked up (each lookup still takes up
// to the resolver's own time-out).
MServerAddress FindServerAddress(const std::string& serverText, bool directTls,
                                 MLoginDeadline deadline = MLoginDeadline::max());

// The host part of a server text and the port it names (0: none).
void SplitServerText(const std::string& serverText, std::string* host, int* port);

// Connects to the candidates in turn until one answers or `deadline` has
// passed (each gets the time left); the socket, or -1. `reached` (may be
// null) gets the candidate that answered.
int ConnectToFirst(const MServerAddress& where, MLoginDeadline deadline, MServerCandidate* reached);
