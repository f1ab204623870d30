#pragma once
// Where a domain's service runs, as its DNS SRV records say: the user types
// "example.org" and the records name the hosts and ports that serve its
// Jabber clients. The records are asked of the system's resolver (or of one
// given nameserver), read with every count and length checked, since the
// answer comes from the network, and put in the order to try them: by
// priority, and within one priority by a draw weighted by the records'
// weights.
//
// Everything here fails by its result: null arguments give SRV_FAILED or
// false, and no call keeps state between lookups except the nameserver set
// for tests.

/* the service names */
#define SRV_CLIENT_SERVICE "_xmpp-client._tcp"
#define SRV_CLIENT_TLS_SERVICE "_xmpps-client._tcp" // TLS from the first byte

/* limits: a longer answer is read up to them, the rest ignored */
#define SRV_MAX_TARGETS 32
#define SRV_NAME_MAX 256 // a host name of up to 255 bytes and its terminator

/* what a lookup found */
enum srv_status {
    SRV_FOUND = 0,       // `targets` holds `count` records, in the order to try them
    SRV_NO_RECORDS = 1,  // the name has no SRV records, or does not exist
    SRV_NOT_OFFERED = 2, // the only records say ".": the domain offers no such service
    SRV_FAILED = 3,      // no usable answer: time-out, server failure, a malformed message
};

struct srv_target {
    char host[SRV_NAME_MAX]; // lower case, without the final dot
    int port;                // 0..65535 as published (0 is never usable)
    int priority;            // lower first
    int weight;              // share of the draw within one priority
};

struct srv_answer {
    int status; // srv_status
    int count;
    srv_target targets[SRV_MAX_TARGETS];
};

/* where to ask */
struct srv_resolver {
    const char* nameserver; // a dotted IPv4 address; null: the system's resolver
    int port;               // 0: 53
    int timeout_seconds;    // per try; 0: 2
    int tries;              // 0: 2
};

// For tests: every lookup that is not given a resolver asks this nameserver
// (a dotted IPv4 address) instead of the system's; null returns to the
// system's. The text is copied. Safe to call while lookups run.
void srv_set_nameserver(const char* address, int port);

/* lookups: `resolver` null means the one set above, else the system's */
// The records of "<service>.<domain>", ordered. `out` is always filled.
int srv_lookup(const char* service, const char* domain, const srv_resolver* resolver,
               srv_answer* out);
// The first IPv4 address of `host` in dotted form (at least 16 bytes in
// `out`), asked of the same resolver as the records; through the system's
// resolver /etc/hosts counts too. False when it has none.
bool srv_host_address(const char* host, const srv_resolver* resolver, char* out, int size);

/* the parts, for tests and the fuzzer */
// Reads the SRV records of `name` from a DNS answer message as the resolver
// returned it; records of other names, types or classes and records whose
// target is no host name are passed over. Unordered.
int srv_parse(const unsigned char* message, int length, const char* name, srv_answer* out);
// Puts `targets` in the order to try them. `draw` returns a number from 0 to
// `bound`, both included, evenly; null uses a generator of the process.
void srv_order(srv_target* targets, int count, unsigned (*draw)(unsigned bound));
