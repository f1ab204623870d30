// The SASL client: which mechanism it picks from what a server offers, and
// whole exchanges against the library's own server side, honest and not.

#include "protocol/sasl_client.h"

#include <gsasl.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace {

// Returns an empty string when the text is not valid base64. A tamper function then sees "".
std::string Decode(const std::string& text) {
    char* out = nullptr;
    std::size_t length = 0;
    if (gsasl_base64_from(text.c_str(), text.size(), &out, &length) != GSASL_OK)
        return "";
    std::string decoded(out, length);
    gsasl_free(out);
    return decoded;
}

std::string Encode(const std::string& text) {
    char* out = nullptr;
    std::size_t length = 0;
    if (gsasl_base64_to(text.c_str(), text.size(), &out, &length) != GSASL_OK)
        return "";
    std::string encoded(out, length);
    gsasl_free(out);
    return encoded;
}

// Takes ownership of a malloc'd string from the client, copies it and frees it. A null pointer
// becomes "".
std::string Take(char* text) {
    std::string copy = text ? text : "";
    std::free(text);
    return copy;
}

// Two 32-byte bindings that differ. Bytes not listed are zero.
const unsigned char kBinding[32] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
const unsigned char kOtherBinding[32] = {9, 9, 9};

TEST(SaslChoice, StrongestAcceptableMechanismIsChosen) {
    const sasl_channel_binding binding{"tls-exporter", kBinding, sizeof kBinding};
    // The cases cover these points. SHA-256 is preferred to SHA-1 and both to PLAIN. A -PLUS
    // variant is picked only when a binding is given. PLAIN is refused without encryption. Unknown
    // names are ignored, and matching is case-sensitive.
    struct Case {
        std::vector<const char*> offered;
        bool encrypted;
        bool withBinding;
        const char* expected; // null: none acceptable
    } cases[] = {
        {{"PLAIN", "SCRAM-SHA-1", "SCRAM-SHA-256"}, true, false, "SCRAM-SHA-256"},
        {{"SCRAM-SHA-1", "SCRAM-SHA-1-PLUS"}, true, true, "SCRAM-SHA-1-PLUS"},
        {{"SCRAM-SHA-256-PLUS", "SCRAM-SHA-256"}, true, false, "SCRAM-SHA-256"},
        {{"SCRAM-SHA-256-PLUS"}, true, false, nullptr},
        {{"PLAIN"}, true, false, "PLAIN"},
        {{"PLAIN"}, false, false, nullptr}, // never in clear
        {{"DIGEST-MD5", "X-OAUTH2"}, true, true, nullptr},
        {{}, true, true, nullptr},
        {{"scram-sha-1"}, true, false, nullptr}, // names are exact
    };
    for (const Case& c : cases) {
        const char* chosen = sasl_choose_mechanism(c.offered.data(), int(c.offered.size()),
                                                   c.encrypted, c.withBinding ? &binding : nullptr);
        // The message uses "(none)" because the empty case has no first element to print.
        if (!c.expected)
            EXPECT_EQ(chosen, nullptr) << (c.offered.empty() ? "(none)" : c.offered[0]);
        else
            EXPECT_STREQ(chosen, c.expected) << c.offered[0];
    }
}

TEST(SaslChoice, NoAcceptableMechanismSaysWhy) {
    const char* offered[] = {"PLAIN"};
    const char* why = nullptr;
    // With 0 where the other tests pass 1, PLAIN is refused, no client is made, and `why` points
    // at the missing encryption.
    EXPECT_EQ(sasl_client_new(offered, 1, "alice", "pw", 0, nullptr, &why), nullptr);
    ASSERT_NE(why, nullptr);
    EXPECT_NE(std::string(why).find("without encryption"), std::string::npos);
}

// The library's server side, holding the account "alice" / "secret".
class ScramServer {
  public:
    explicit ScramServer(const char* mechanism, const unsigned char* binding = nullptr,
                         std::size_t bindingLength = 0) {
        // The return codes are not checked. A failed start shows up later as a failed exchange.
        gsasl_init(&library_);
        gsasl_callback_set(library_, &ScramServer::Callback);
        gsasl_server_start(library_, mechanism, &session_);
        // gsasl takes the TLS exporter binding as a base64 property, so the raw bytes are encoded
        // first.
        if (binding)
            gsasl_property_set(
                session_, GSASL_CB_TLS_EXPORTER,
                Encode(std::string(reinterpret_cast<const char*>(binding), bindingLength)).c_str());
    }
    ~ScramServer() {
        gsasl_finish(session_);
        gsasl_done(library_);
    }
    // The server's answer to a client message; rc tells whether it is done.
    std::string Answer(const std::string& input, int* rc) {
        // gsasl_step64 takes and returns base64. rc is GSASL_NEEDS_MORE after the first answer and
        // GSASL_OK once the server accepts the client's proof.
        char* out = nullptr;
        *rc = gsasl_step64(session_, input.c_str(), &out);
        std::string answer = out ? out : "";
        gsasl_free(out);
        return answer;
    }

  private:
    // Supplies the account's password and an iteration count of 4096. Any other property is
    // declined.
    static int Callback(Gsasl*, Gsasl_session* session, Gsasl_property property) {
        if (property == GSASL_PASSWORD)
            return gsasl_property_set(session, GSASL_PASSWORD, "secret");
        if (property == GSASL_SCRAM_ITER)
            return gsasl_property_set(session, GSASL_SCRAM_ITER, "4096");
        return GSASL_NO_CALLBACK;
    }
    Gsasl* library_ = nullptr;
    Gsasl_session* session_ = nullptr;
};

// Frees the client on every return path, including the early ones in RunScram.
struct Exchange {
    sasl_client client = nullptr;
    ~Exchange() { sasl_client_free(client); }
};

// Runs a SCRAM exchange to its end, letting `tamper` change the server's
// last message; the client's verdict on the server's success.
int RunScram(const char* mechanism, const sasl_channel_binding* clientBinding,
             const unsigned char* serverBinding,
             const std::function<std::string(std::string)>& tamper, int* serverRc) {
    // A given server binding is taken to be 32 bytes, the size of both test bindings.
    ScramServer server(mechanism, serverBinding, serverBinding ? 32 : 0);
    const char* offered[] = {mechanism};
    Exchange e;
    // The mechanism is the only one offered, so the client must choose it.
    e.client = sasl_client_new(offered, 1, "alice", "secret", 1, clientBinding, nullptr);
    if (!e.client)
        return -100;
    char* out = nullptr;
    // The distinct negative results mark which step broke: creation, start, step, or the server
    // refusing the client's proof.
    if (sasl_client_start(e.client, &out) != SASL_SEND)
        return -101;
    int rc = 0;
    const std::string first = server.Answer(Take(out), &rc);
    if (sasl_client_step(e.client, first.c_str(), &out) != SASL_SEND)
        return -102;
    const std::string final = server.Answer(Take(out), &rc);
    *serverRc = rc;
    // When the server has already refused, the client never sees a final message to judge.
    if (rc != GSASL_OK)
        return -103;
    // The server's final message is decoded, changed by `tamper`, re-encoded and handed to the
    // client to verify.
    return sasl_client_finish(e.client, Encode(tamper(Decode(final))).c_str());
}

TEST(SaslExchange, HonestServerIsProvedForEachScramVariant) {
    const sasl_channel_binding binding{"tls-exporter", kBinding, sizeof kBinding};
    for (const char* mechanism : {"SCRAM-SHA-1", "SCRAM-SHA-256"}) {
        int serverRc = 0;
        EXPECT_EQ(RunScram(
                      mechanism, nullptr, nullptr, [](std::string s) { return s; }, &serverRc),
                  SASL_DONE)
            << mechanism;
    }
    for (const char* mechanism : {"SCRAM-SHA-1-PLUS", "SCRAM-SHA-256-PLUS"}) {
        int serverRc = 0;
        EXPECT_EQ(RunScram(
                      mechanism, &binding, kBinding, [](std::string s) { return s; }, &serverRc),
                  SASL_DONE)
            << mechanism;
    }
}

TEST(SaslExchange, ChannelBindingOfAnotherConnectionFails) {
    // A go-between with its own TLS session to the server relays the login:
    // the two ends see different bindings.
    const sasl_channel_binding binding{"tls-exporter", kBinding, sizeof kBinding};
    int serverRc = 0;
    // The client binds to one TLS session and the server to another. The server detects the
    // mismatch itself and refuses the proof.
    EXPECT_NE(RunScram(
                  "SCRAM-SHA-256-PLUS", &binding, kOtherBinding, [](std::string s) { return s; },
                  &serverRc),
              SASL_DONE);
    EXPECT_NE(serverRc, GSASL_OK);
}

TEST(SaslExchange, WrongOrMissingServerSignatureFails) {
    const std::function<std::string(std::string)> tampers[] = {
        [](std::string s) { // one letter of the signature changed
            // Switching the first signature character between A and B always changes it, whatever
            // it was.
            const std::size_t at = s.find("v=") + 2;
            s[at] = s[at] == 'A' ? 'B' : 'A';
            return s;
        },
        [](std::string) { return std::string(); }, // success without the proof
        [](std::string) { return std::string("e=other-error"); },
    };
    for (const auto& tamper : tampers) {
        int serverRc = 0;
        EXPECT_EQ(RunScram("SCRAM-SHA-256", nullptr, nullptr, tamper, &serverRc), SASL_FAILED);
    }
}

TEST(SaslExchange, IterationCountOutOfBoundsIsRefusedBeforeHashing) {
    // The values are zero, negative, just over a million, beyond 32 bits, beyond 64 bits, and not
    // a number.
    for (const char* count : {"0", "-1", "1000001", "4000000000", "99999999999999999999", "x"}) {
        const char* offered[] = {"SCRAM-SHA-1"};
        Exchange e;
        e.client = sasl_client_new(offered, 1, "alice", "secret", 1, nullptr, nullptr);
        ASSERT_NE(e.client, nullptr);
        char* out = nullptr;
        ASSERT_EQ(sasl_client_start(e.client, &out), SASL_SEND);
        const std::string first = Decode(Take(out));
        // The client's first message ends with its nonce, so everything after "r=" is the nonce.
        const std::string nonce = first.substr(first.find("r=") + 2);
        // A server nonce must extend the client's, so "srv" is appended to form a well-formed
        // challenge apart from the count.
        const std::string challenge =
            "r=" + nonce + "srv,s=QSXCR+Q6sek8bf92,i=" + std::string(count);
        EXPECT_EQ(sasl_client_step(e.client, Encode(challenge).c_str(), &out), SASL_FAILED)
            << count;
        // No client-final message is produced for a refused count, and an error text is left to
        // explain why.
        EXPECT_EQ(out, nullptr);
        EXPECT_STRNE(sasl_client_error(e.client), "");
    }
}

TEST(SaslExchange, PlainIsOneMessageAndDoneAtSuccess) {
    const char* offered[] = {"PLAIN"};
    Exchange e;
    e.client = sasl_client_new(offered, 1, "alice", "secret", 1, nullptr, nullptr);
    ASSERT_NE(e.client, nullptr);
    char* out = nullptr;
    ASSERT_EQ(sasl_client_start(e.client, &out), SASL_SEND);
    // PLAIN sends an empty authorization id, the user and the password, each separated by a NUL,
    // in 13 bytes.
    EXPECT_EQ(Decode(Take(out)), std::string("\0alice\0secret", 13));
    // Success needs no further data from the server for PLAIN.
    EXPECT_EQ(sasl_client_finish(e.client, nullptr), SASL_DONE);
}

} // namespace
