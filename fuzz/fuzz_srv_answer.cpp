// Feeds arbitrary bytes to the SRV answer reader as the message a nameserver
// returned, then orders what it read, and checks every record it hands out:
// a host name within its bound made only of the bytes a host name has.

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "protocol/srv_lookup.h"

namespace {

void fail(const char* what, const char* host) {
    std::fprintf(stderr, "srv answer: %s: %s\n", what, host);
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    srv_answer answer;
    const int status = srv_parse(data, int(size > 65535 ? 65535 : size),
                                 "_xmpp-client._tcp.example.test", &answer);
    if (status < SRV_FOUND || status > SRV_FAILED)
        fail("status out of range", "");
    if (answer.count < 0 || answer.count > SRV_MAX_TARGETS ||
        (answer.count > 0) != (status == SRV_FOUND))
        fail("count out of range", "");
    for (int i = 0; i < answer.count; ++i) {
        const char* host = answer.targets[i].host;
        const size_t length = strnlen(host, SRV_NAME_MAX);
        if (length == 0 || length >= SRV_NAME_MAX)
            fail("host length", "");
        for (size_t k = 0; k < length; ++k) {
            const unsigned char ch = static_cast<unsigned char>(host[k]);
            if (!std::isalnum(ch) && ch != '-' && ch != '_' && ch != '.')
                fail("byte no host name has", host);
        }
        if (answer.targets[i].port < 0 || answer.targets[i].port > 65535)
            fail("port", host);
    }
    // The weighted draw with the weights the message chose.
    srv_order(answer.targets, answer.count, [](unsigned bound) { return bound / 2; });
    return 0;
}
