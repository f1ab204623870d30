// SRV records through libresolv: res_nquery with a resolver state of the
// call's own (so lookups on several threads never share one), the message
// read with ns_initparse and ns_parserr, which check every record against
// the message's end, and the targets expanded with dn_expand.

#include "protocol/srv_lookup.h"

#include <arpa/inet.h>
#include <arpa/nameser.h>
#include <netdb.h>
#include <netinet/in.h>
#include <resolv.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>
#include <mutex>
#include <random>
#include <string>

#include "protocol/net.h"

namespace {

// Records read from one answer; a longer answer is cut here, not trusted.
constexpr int kMaxRecordsRead = 256;
constexpr int kAnswerBytes = 65536;
constexpr int kDefaultTimeoutSeconds = 2;
constexpr int kDefaultTries = 2;

std::mutex defaultLock;
std::string defaultNameserver;
int defaultPort = 0;

void Clear(srv_answer* out, int status) {
    out->status = status;
    out->count = 0;
}

// A name as DNS carries it to a host: letters, digits, "-", "_" and dots,
// no empty label. Anything else (escaped bytes, spaces) is no host to
// connect to, and would carry odd text into the log.
bool IsHostName(const char* name) {
    const size_t length = std::strlen(name);
    if (length == 0 || length >= SRV_NAME_MAX || name[0] == '.')
        return false;
    char previous = 0;
    for (const char* p = name; *p; ++p) {
        const unsigned char ch = static_cast<unsigned char>(*p);
        if (ch == '.' && previous == '.')
            return false;
        if (!std::isalnum(ch) && ch != '-' && ch != '_' && ch != '.')
            return false;
        previous = char(ch);
    }
    return true;
}

void Lower(char* text) {
    for (; *text; ++text)
        *text = char(std::tolower(static_cast<unsigned char>(*text)));
}

// Names compared as DNS does: ignoring case and a final dot.
bool SameName(const char* a, const char* b) {
    size_t la = std::strlen(a), lb = std::strlen(b);
    if (la && a[la - 1] == '.')
        --la;
    if (lb && b[lb - 1] == '.')
        --lb;
    return la == lb && strncasecmp(a, b, la) == 0;
}

// A resolver state of our own, pointed at the given nameserver when there
// is one. False when the system's configuration cannot be read.
struct ResolverState {
    struct __res_state state {};
    bool ready = false;

    explicit ResolverState(const srv_resolver* resolver) {
        std::string address;
        int port = 0;
        int timeout = kDefaultTimeoutSeconds, tries = kDefaultTries;
        if (resolver) {
            address = resolver->nameserver ? resolver->nameserver : "";
            port = resolver->port;
            if (resolver->timeout_seconds > 0)
                timeout = resolver->timeout_seconds;
            if (resolver->tries > 0)
                tries = resolver->tries;
        } else {
            std::lock_guard<std::mutex> hold(defaultLock);
            address = defaultNameserver;
            port = defaultPort;
        }
        if (res_ninit(&state) != 0)
            return;
        ready = true;
        state.retrans = timeout;
        state.retry = tries;
        if (address.empty())
            return;
        sockaddr_in server{};
        server.sin_family = AF_INET;
        server.sin_port = htons(static_cast<uint16_t>(port > 0 && port < 65536 ? port : 53));
        if (inet_pton(AF_INET, address.c_str(), &server.sin_addr) != 1) {
            ready = false;
            return;
        }
        state.nsaddr_list[0] = server;
        state.nscount = 1;
    }
    ~ResolverState() {
        if (ready)
            res_nclose(&state);
    }
    ResolverState(const ResolverState&) = delete;
    ResolverState& operator=(const ResolverState&) = delete;
};

bool UsesSystemResolver(const srv_resolver* resolver) {
    if (resolver)
        return !resolver->nameserver || !*resolver->nameserver;
    std::lock_guard<std::mutex> hold(defaultLock);
    return defaultNameserver.empty();
}

unsigned DrawFromProcess(unsigned bound) {
    static std::mutex lock;
    static std::mt19937 generator{std::random_device{}()};
    std::lock_guard<std::mutex> hold(lock);
    return std::uniform_int_distribution<unsigned>(0, bound)(generator);
}

// One priority's records, [first, last), drawn one by one: each draw picks
// a number up to the sum of the weights left and takes the first record
// whose running sum reaches it. Records of weight 0 stand first, so they
// are taken only when the draw is 0: a small chance, as the standard wants.
// Those are shuffled first, or the one published first would always win.
void OrderByWeight(srv_target* first, srv_target* last, unsigned (*draw)(unsigned)) {
    srv_target* zeros =
        std::stable_partition(first, last, [](const srv_target& t) { return t.weight == 0; });
    for (long i = long(zeros - first) - 1; i > 0; --i)
        std::swap(first[i], first[draw(unsigned(i))]);
    for (; first < last; ++first) {
        unsigned sum = 0;
        for (srv_target* t = first; t < last; ++t)
            sum += unsigned(t->weight);
        const unsigned pick = draw(sum);
        unsigned running = 0;
        srv_target* chosen = last - 1;
        for (srv_target* t = first; t < last; ++t) {
            running += unsigned(t->weight);
            if (running >= pick) {
                chosen = t;
                break;
            }
        }
        std::rotate(first, chosen, chosen + 1);
    }
}

} // namespace

void srv_set_nameserver(const char* address, int port) {
    std::lock_guard<std::mutex> hold(defaultLock);
    defaultNameserver = address ? address : "";
    defaultPort = address ? port : 0;
}

int srv_parse(const unsigned char* message, int length, const char* name, srv_answer* out) {
    if (!out)
        return SRV_FAILED;
    Clear(out, SRV_FAILED);
    if (!message || length <= 0 || !name)
        return SRV_FAILED;
    ns_msg handle;
    if (ns_initparse(message, length, &handle) != 0)
        return SRV_FAILED;
    if (ns_msg_getflag(handle, ns_f_rcode) == ns_r_nxdomain) {
        out->status = SRV_NO_RECORDS;
        return out->status;
    }
    if (ns_msg_getflag(handle, ns_f_rcode) != ns_r_noerror)
        return SRV_FAILED;

    const unsigned char* end = ns_msg_end(handle);
    const int records = std::min(int(ns_msg_count(handle, ns_s_an)), kMaxRecordsRead);
    int declined = 0; // records whose target is "."
    for (int i = 0; i < records && out->count < SRV_MAX_TARGETS; ++i) {
        ns_rr rr;
        if (ns_parserr(&handle, ns_s_an, i, &rr) != 0)
            break; // the rest of the message cannot be trusted either
        if (ns_rr_type(rr) != ns_t_srv || ns_rr_class(rr) != ns_c_in ||
            !SameName(ns_rr_name(rr), name))
            continue;
        const unsigned char* data = ns_rr_rdata(rr);
        const int dataLength = ns_rr_rdlen(rr);
        if (dataLength < 7 || data + dataLength > end)
            continue;
        srv_target& target = out->targets[out->count];
        char host[NS_MAXDNAME];
        const int used = dn_expand(message, end, data + 6, host, sizeof host);
        if (used <= 0 || used > dataLength - 6)
            continue;
        if (host[0] == 0 || (host[0] == '.' && host[1] == 0)) {
            ++declined;
            continue;
        }
        if (!IsHostName(host))
            continue;
        std::strcpy(target.host, host); // IsHostName bounded it to SRV_NAME_MAX
        const size_t hostLength = std::strlen(target.host);
        if (target.host[hostLength - 1] == '.')
            target.host[hostLength - 1] = 0;
        Lower(target.host);
        target.priority = int(ns_get16(data));
        target.weight = int(ns_get16(data + 2));
        target.port = int(ns_get16(data + 4));
        ++out->count;
    }
    if (out->count > 0)
        out->status = SRV_FOUND;
    else
        out->status = declined > 0 ? SRV_NOT_OFFERED : SRV_NO_RECORDS;
    return out->status;
}

void srv_order(srv_target* targets, int count, unsigned (*draw)(unsigned bound)) {
    if (!targets || count <= 1)
        return;
    if (!draw)
        draw = DrawFromProcess;
    srv_target* end = targets + count;
    std::stable_sort(targets, end, [](const srv_target& a, const srv_target& b) {
        return a.priority < b.priority;
    });
    for (srv_target* first = targets; first < end;) {
        srv_target* last = first;
        while (last < end && last->priority == first->priority)
            ++last;
        OrderByWeight(first, last, draw);
        first = last;
    }
}

int srv_lookup(const char* service, const char* domain, const srv_resolver* resolver,
               srv_answer* out) {
    if (!out)
        return SRV_FAILED;
    Clear(out, SRV_FAILED);
    if (!service || !domain || !IsHostName(domain) || !*service)
        return SRV_FAILED;
    const std::string name = std::string(service) + "." + domain;
    if (name.size() >= SRV_NAME_MAX)
        return SRV_FAILED;

    ResolverState resolving(resolver);
    if (!resolving.ready)
        return SRV_FAILED;
    auto answer = std::make_unique<unsigned char[]>(kAnswerBytes);
    const int length =
        res_nquery(&resolving.state, name.c_str(), ns_c_in, ns_t_srv, answer.get(), kAnswerBytes);
    if (length < 0) {
        // No such name, or the name without SRV records: the plain name is
        // still worth a try. Anything else is a failed lookup.
        const int why = resolving.state.res_h_errno;
        out->status = why == HOST_NOT_FOUND || why == NO_DATA ? SRV_NO_RECORDS : SRV_FAILED;
        return out->status;
    }
    if (srv_parse(answer.get(), std::min(length, kAnswerBytes), name.c_str(), out) == SRV_FOUND)
        srv_order(out->targets, out->count, nullptr);
    return out->status;
}

bool srv_host_address(const char* host, const srv_resolver* resolver, char* out, int size) {
    if (!host || !out || size < INET_ADDRSTRLEN || !*host)
        return false;
    in_addr address{};
    if (UsesSystemResolver(resolver)) {
        if (!resolve_host(host, &address))
            return false;
        return inet_ntop(AF_INET, &address, out, socklen_t(size)) != nullptr;
    }
    if (inet_pton(AF_INET, host, &address) == 1)
        return inet_ntop(AF_INET, &address, out, socklen_t(size)) != nullptr;
    if (!IsHostName(host))
        return false;

    ResolverState resolving(resolver);
    if (!resolving.ready)
        return false;
    auto answer = std::make_unique<unsigned char[]>(kAnswerBytes);
    const int length =
        res_nquery(&resolving.state, host, ns_c_in, ns_t_a, answer.get(), kAnswerBytes);
    ns_msg handle;
    if (length <= 0 || ns_initparse(answer.get(), std::min(length, kAnswerBytes), &handle) != 0)
        return false;
    const int records = std::min(int(ns_msg_count(handle, ns_s_an)), kMaxRecordsRead);
    for (int i = 0; i < records; ++i) {
        ns_rr rr;
        if (ns_parserr(&handle, ns_s_an, i, &rr) != 0)
            return false;
        if (ns_rr_type(rr) == ns_t_a && ns_rr_class(rr) == ns_c_in && ns_rr_rdlen(rr) == 4) {
            std::memcpy(&address, ns_rr_rdata(rr), 4);
            return inet_ntop(AF_INET, &address, out, socklen_t(size)) != nullptr;
        }
    }
    return false;
}
