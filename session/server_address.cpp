/*
 * Turns the server text the user typed into an ordered list of hosts to try, then connects to them
 * in turn. FindServerAddress splits the text into host and port. It returns the typed host alone
 * when the text has a colon or is an IPv4 literal. Otherwise it asks DNS for SRV records, resolves
 * each target, logs dropped ones in `skipped`, and appends the domain itself. ConnectToFirst walks
 * `candidates` under the same deadline, so slow lookups leave less time for connecting.
 */
#include "session/server_address.h"

#include <arpa/inet.h>
#include <strings.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>

#include "protocol/srv_lookup.h"
#include "session/SessionSocket.h"

namespace {

constexpr int kClientPort = 5222;
constexpr int kDirectTlsPort = 5223;

// An address typed as such has no SRV records to look up.
bool IsAddressLiteral(const std::string& host) {
    in_addr address{};
    // Only text that parses as IPv4 returns true; any other text goes on to the SRV lookup.
    return inet_pton(AF_INET, host.c_str(), &address) == 1;
}

} // namespace

void SplitServerText(const std::string& serverText, std::string* host, int* port) {
    const size_t colon = serverText.find(':');
    *host = serverText.substr(0, colon);
    *port = colon == std::string::npos ? 0 : std::atoi(serverText.c_str() + colon + 1);
}

MServerAddress FindServerAddress(const std::string& serverText, bool directTls,
                                 MLoginDeadline deadline) {
    MServerAddress found;
    int port = 0;
    SplitServerText(serverText, &found.domain, &port);
    const int defaultPort = directTls ? kDirectTlsPort : kClientPort;
    if (found.domain.empty())
        return found;
    // A port typed by the user (or one that does not read as a number, as
    // the login has always taken it) means this host and nothing else.
    if (serverText.find(':') != std::string::npos || IsAddressLiteral(found.domain)) {
        // Example: "host:5300" with directTls false gives one candidate on port 5300, while
        // "host:" gives port 0 and so 5222. The address stays "" so the connect resolves the name.
        found.candidates.push_back({found.domain, "", port > 0 ? port : defaultPort});
        return found;
    }

    srv_answer answer;
    const char* service = directTls ? SRV_CLIENT_TLS_SERVICE : SRV_CLIENT_SERVICE;
    switch (srv_lookup(service, found.domain.c_str(), nullptr, &answer)) {
    case SRV_NOT_OFFERED:
        found.skipped.push_back({found.domain, 0, SkipReason::NotOffered});
        // NotOffered returns with no candidates, so not even the domain is tried. LookupFailed
        // only records the skip, and the domain fallback below still runs.
        return found;
    case SRV_FAILED:
        found.skipped.push_back({found.domain, 0, SkipReason::LookupFailed});
        break;
    default:
        break;
    }
    for (int i = 0; i < answer.count; ++i) {
        const srv_target& target = answer.targets[i];
        if (target.port == 0) {
            found.skipped.push_back({target.host, 0, SkipReason::PortZero});
            continue;
        }
        // The deadline is checked before each target's resolution. Once it has passed, each
        // remaining target is logged as NoTimeLeft rather than looked up.
        if (std::chrono::steady_clock::now() >= deadline) {
            found.skipped.push_back({target.host, target.port, SkipReason::NoTimeLeft});
            continue;
        }
        char address[64];
        if (!srv_host_address(target.host, nullptr, address, sizeof address)) {
            found.skipped.push_back({target.host, target.port, SkipReason::DoesNotResolve});
            continue;
        }
        found.candidates.push_back({target.host, address, target.port});
    }
    // The domain itself last, unless a record already named it so. Asked
    // of the same resolver as the records; when that knows no address the
    // connect tries the name itself.
    const auto same = [&](const MServerCandidate& c) {
        // The domain is left out only when a record names it, case-insensitively, on the default
        // port. The same host on another port still gets a default-port candidate.
        return strcasecmp(c.host.c_str(), found.domain.c_str()) == 0 && c.port == defaultPort;
    };
    if (std::none_of(found.candidates.begin(), found.candidates.end(), same)) {
        char address[64];
        const bool known = srv_host_address(found.domain.c_str(), nullptr, address, sizeof address);
        found.candidates.push_back({found.domain, known ? address : "", defaultPort});
    }
    return found;
}

int ConnectToFirst(const MServerAddress& where, MLoginDeadline deadline,
                   MServerCandidate* reached) {
    using Clock = std::chrono::steady_clock;
    for (const MServerCandidate& candidate : where.candidates) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            break;
        const std::string& target = candidate.address.empty() ? candidate.host : candidate.address;
        // Each attempt may use all the time left. Example: with 3000 ms left, a first host that
        // hangs for 3000 ms leaves 0, and the loop breaks before the next candidate.
        const int sock = ConnectWithin(target, candidate.port, int(left));
        if (sock >= 0) {
            if (reached)
                *reached = candidate;
            return sock;
        }
    }
    return -1;
}
