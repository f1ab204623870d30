#pragma once
// The client side of a SASL exchange for the standard login, through GNU
// SASL: the mechanism is chosen from what the server offers, and the
// messages in and out are the base64 texts the stream carries.
//
// Only mechanisms that never show the password to an eavesdropper, or to a
// server that merely pretends, are chosen: SCRAM (with channel binding when
// the server offers it and the TLS layer gives its data), and PLAIN only
// inside TLS. A SCRAM exchange counts as done only once the server has
// proved that it knows the password too.

#include <cstddef>

struct sasl_client_rec;
typedef sasl_client_rec* sasl_client;

// What a step gives.
enum sasl_step_result {
    SASL_FAILED = -1, // the exchange cannot go on; sasl_client_error says why
    SASL_SEND = 0,    // send the output (an auth or response element)
    SASL_DONE = 1,    // the server is proved; nothing more to send
};

// The channel-binding data of the TLS connection, when it has any.
struct sasl_channel_binding {
    const char* type = nullptr; // "tls-exporter" or "tls-unique"
    const unsigned char* data = nullptr;
    std::size_t length = 0;
};

// The bounds a server's SCRAM iteration count must keep: zero is no hashing
// at all, and billions would hold the login for hours.
enum { SASL_MIN_ITERATIONS = 1, SASL_MAX_ITERATIONS = 1000000 };

// The mechanism this client would choose from the `count` offered names, or
// null when none is acceptable. PLAIN only when `encrypted`; a -PLUS
// variant only with channel-binding data.
const char* sasl_choose_mechanism(const char* const* offered, int count, int encrypted,
                                  const sasl_channel_binding* binding);

// A client for the chosen mechanism, or null (with *why set to a static
// text) when none of the offered ones is acceptable or the library fails.
sasl_client sasl_client_new(const char* const* offered, int count, const char* user,
                            const char* password, int encrypted,
                            const sasl_channel_binding* binding, const char** why);
const char* sasl_client_mechanism(sasl_client c);
// The first message (the auth element's text: "=" when empty). SASL_SEND
// with *out a new text the caller frees with free(), or SASL_FAILED.
int sasl_client_start(sasl_client c, char** out);
// A challenge from the server (base64): SASL_SEND with *out, or SASL_FAILED
// (a malformed challenge, a wrong server proof, an iteration count out of
// bounds).
int sasl_client_step(sasl_client c, const char* challenge, char** out);
// The server said success, with `additional` (base64, may be null or
// empty). SASL_DONE only when the mechanism is complete and the server
// proved itself; else SASL_FAILED.
int sasl_client_finish(sasl_client c, const char* additional);
// Why the last step failed: a static text for the log, "" when none did.
const char* sasl_client_error(sasl_client c);
void sasl_client_free(sasl_client c);
