/*
 * Runs the client side of a SASL login through GNU SASL. It picks the strongest mechanism the
 * server offers that the connection allows, and opens a library session holding the user, the
 * password and, for a -PLUS mechanism, the TLS channel binding. It then turns each base64
 * challenge into a base64 response. Calls go sasl_client_new, sasl_client_start, one
 * sasl_client_step per challenge, sasl_client_finish with the success data, then sasl_client_free;
 * the done flag makes later challenges fail and is what finish requires.
 */
#include "protocol/sasl_client.h"

#include <gsasl.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

struct sasl_client_rec {
    Gsasl* library = nullptr;
    Gsasl_session* session = nullptr;
    // Points at a kPreference entry, a static string, so it is never freed.
    const char* mechanism = nullptr;
    // Set for SCRAM-* mechanisms: their challenges get the iteration check, and finish blames the
    // server's proof when the exchange is incomplete.
    bool scram = false;
    bool done = false; // the library says the exchange is complete
    // Always a static string, empty until something fails; sasl_client_error returns it.
    const char* error = "";
};

namespace {

// Strongest first. A -PLUS variant binds the exchange to this TLS
// connection, so a man in the middle with another certificate fails it.
const char* const kPreference[] = {
    "SCRAM-SHA-256-PLUS", "SCRAM-SHA-1-PLUS", "SCRAM-SHA-256", "SCRAM-SHA-1", "PLAIN",
};

// Exact, case-sensitive match; a null list or a null entry never matches.
bool offered_name(const char* const* offered, int count, const char* name) {
    for (int i = 0; offered && i < count; ++i)
        if (offered[i] && std::strcmp(offered[i], name) == 0)
            return true;
    return false;
}

bool ends_with(const char* text, const char* tail) {
    const std::size_t n = std::strlen(text), m = std::strlen(tail);
    return n >= m && std::strcmp(text + n - m, tail) == 0;
}

// A -PLUS mechanism is only chosen when this holds, which is why sasl_client_new reads
// binding->data and binding->type unchecked.
bool has_binding(const sasl_channel_binding* binding) {
    return binding && binding->type && binding->data && binding->length > 0 &&
           (std::strcmp(binding->type, "tls-exporter") == 0 ||
            std::strcmp(binding->type, "tls-unique") == 0);
}

// A text the library gives, copied to the heap as the caller expects.
int hand_out(const char* text, char** out) {
    const std::size_t n = std::strlen(text);
    char* copy = static_cast<char*>(std::malloc(n + 1));
    if (!copy)
        return SASL_FAILED;
    std::memcpy(copy, text, n + 1);
    *out = copy;
    return SASL_SEND;
}

// The server's first SCRAM message names the iteration count; the library
// would run whatever it is told, so it is checked before.
bool iterations_in_bounds(const char* challenge, const char** why) {
    // Decodes the challenge and reads the number after the first ",i="; for a server-first message
    // ending ",i=4096" that is 4096, and strtoll stops at a following comma.
    char* decoded = nullptr;
    std::size_t length = 0;
    if (gsasl_base64_from(challenge, std::strlen(challenge), &decoded, &length) != GSASL_OK) {
        *why = "The server's SASL challenge is not valid base64.";
        return false;
    }
    const std::string message(decoded, length);
    gsasl_free(decoded);
    const std::size_t at = message.find(",i=");
    if (at == std::string::npos)
        return true; // not the message with the count; the library judges it
    const char* digits = message.c_str() + at + 3;
    errno = 0;
    char* end = nullptr;
    const long long count = std::strtoll(digits, &end, 10);
    // Also refuses ",i=" with no digits after it and counts beyond long long.
    if (end == digits || errno == ERANGE || count < SASL_MIN_ITERATIONS ||
        count > SASL_MAX_ITERATIONS) {
        *why = "The server asked for a SCRAM iteration count out of bounds.";
        return false;
    }
    return true;
}

// gsasl_step64 takes and returns base64. GSASL_OK marks completion, yet its output is still handed
// out as SASL_SEND; a null output becomes an empty heap string the caller frees.
int step(sasl_client c, const char* input, char** out) {
    char* output = nullptr;
    const int rc = gsasl_step64(c->session, input, &output);
    if (rc == GSASL_OK)
        c->done = true;
    if (rc != GSASL_OK && rc != GSASL_NEEDS_MORE) {
        gsasl_free(output);
        c->error = rc == GSASL_AUTHENTICATION_ERROR
                       ? "The server could not prove that it knows the password."
                       : "The SASL exchange failed.";
        return SASL_FAILED;
    }
    const int result = hand_out(output ? output : "", out);
    gsasl_free(output);
    return result;
}

} // namespace

const char* sasl_choose_mechanism(const char* const* offered, int count, int encrypted,
                                  const sasl_channel_binding* binding) {
    // First kPreference name that is offered and allowed: offered PLAIN and SCRAM-SHA-1 gives
    // SCRAM-SHA-1 whether encrypted or not; offered only PLAIN gives null on an unencrypted
    // stream.
    for (const char* name : kPreference) {
        if (!offered_name(offered, count, name))
            continue;
        if (ends_with(name, "-PLUS") && !has_binding(binding))
            continue;
        if (std::strcmp(name, "PLAIN") == 0 && !encrypted)
            continue;
        return name;
    }
    return nullptr;
}

sasl_client sasl_client_new(const char* const* offered, int count, const char* user,
                            const char* password, int encrypted,
                            const sasl_channel_binding* binding, const char** why) {
    // The why pointer is optional; without it, messages land in this static sink so later writes
    // need no check.
    static const char* ignored;
    if (!why)
        why = &ignored;
    // The mechanism is judged before the credentials, so a server with nothing usable gets that
    // message even when no password is set.
    const char* mechanism = sasl_choose_mechanism(offered, count, encrypted, binding);
    if (!mechanism) {
        *why = encrypted ? "The server offers no login mechanism this program supports."
                         : "The server offers no login mechanism that is safe without "
                           "encryption.";
        return nullptr;
    }
    if (!user || !password) {
        *why = "No user name or password to log in with.";
        return nullptr;
    }
    auto* c = new sasl_client_rec;
    c->mechanism = mechanism;
    c->scram = std::strncmp(mechanism, "SCRAM-", 6) == 0;
    // Fields start null, so sasl_client_free releases only whatever part did start.
    if (gsasl_init(&c->library) != GSASL_OK ||
        gsasl_client_start(c->library, mechanism, &c->session) != GSASL_OK) {
        *why = "The SASL library could not start.";
        sasl_client_free(c);
        return nullptr;
    }
    gsasl_property_set(c->session, GSASL_AUTHID, user);
    gsasl_property_set(c->session, GSASL_PASSWORD, password);
    if (ends_with(mechanism, "-PLUS")) {
        // The library takes the binding data in base64.
        char* encoded = nullptr;
        std::size_t length = 0;
        if (gsasl_base64_to(reinterpret_cast<const char*>(binding->data), binding->length, &encoded,
                            &length) != GSASL_OK) {
            *why = "The SASL library could not start.";
            sasl_client_free(c);
            return nullptr;
        }
        const bool exporter = std::strcmp(binding->type, "tls-exporter") == 0;
        gsasl_property_set(c->session, exporter ? GSASL_CB_TLS_EXPORTER : GSASL_CB_TLS_UNIQUE,
                           encoded);
        gsasl_free(encoded);
    }
    return c;
}

const char* sasl_client_mechanism(sasl_client c) {
    return c ? c->mechanism : nullptr;
}

int sasl_client_start(sasl_client c, char** out) {
    if (!c || !out)
        return SASL_FAILED;
    *out = nullptr;
    const int result = step(c, "", out);
    // An empty initial response is written "=" so the server does not ask
    // for one with an empty challenge.
    if (result == SASL_SEND && **out == '\0') {
        std::free(*out);
        return hand_out("=", out);
    }
    return result;
}

int sasl_client_step(sasl_client c, const char* challenge, char** out) {
    if (!c || !out)
        return SASL_FAILED;
    *out = nullptr;
    if (c->done) {
        c->error = "The server sent a challenge after the exchange was complete.";
        return SASL_FAILED;
    }
    // A null challenge is stepped as an empty one.
    const char* text = challenge ? challenge : "";
    if (c->scram && !iterations_in_bounds(text, &c->error))
        return SASL_FAILED;
    return step(c, text, out);
}

int sasl_client_finish(sasl_client c, const char* additional) {
    if (!c)
        return SASL_FAILED;
    // Success data that is present, non-empty and not the "=" empty marker goes through one more
    // step so the library can check it; its output is discarded since nothing more is sent.
    if (additional && *additional && std::strcmp(additional, "=") != 0 && !c->done) {
        char* unused = nullptr;
        const int result = step(c, additional, &unused);
        std::free(unused);
        if (result == SASL_FAILED)
            return SASL_FAILED;
    }
    // Success from the server counts only once the library itself has reported the exchange
    // complete.
    if (!c->done) {
        c->error = c->scram ? "The server could not prove that it knows the password."
                            : "The server ended the SASL exchange too early.";
        return SASL_FAILED;
    }
    return SASL_DONE;
}

const char* sasl_client_error(sasl_client c) {
    return c ? c->error : "";
}

void sasl_client_free(sasl_client c) {
    if (!c)
        return;
    // The session is finished before the library it came from is released.
    if (c->session)
        gsasl_finish(c->session);
    if (c->library)
        gsasl_done(c->library);
    delete c;
}
