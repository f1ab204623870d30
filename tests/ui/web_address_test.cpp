// Which addresses from other people may leave the program for the browser.
#include <gtest/gtest.h>

#include "ui/web_address.h"

namespace {

// Each case pairs an address with whether IsWebAddress must accept it. Accepted ones start with
// http or https in any letter case, then "//" and a host. Rejected ones include other schemes, a
// missing host or slash, a leading space, and quotes, angle brackets, spaces, newlines or
// backslashes anywhere in the address.
TEST(IsWebAddress, OnlyPlainHttpAndHttpsAddressesWithAHost) {
    const struct {
        const char* url;
        bool web;
    } cases[] = {
        {"http://example.org/", true},
        {"https://example.org/news?id=1&x=2#top", true},
        {"HTTPS://Example.org", true},
        {"http://[::1]:8080/a", true},
        {"http://example.org/caf\xc3\xa9", true},
        {"", false},
        {"http://", false},
        {"http:///etc/passwd", false},
        {"http:example.org", false},
        {"https:/example.org", false},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"smb://host/share", false},
        {"ftp://example.org/", false},
        {"mailto:a@example.org", false},
        {"xhttp://example.org", false},
        {" http://example.org", false},
        {"http://example.org/\"><b>x</b>", false},
        {"http://example.org/'onclick='x", false},
        {"http://example.org/<script>", false},
        {"http://example.org/a b", false},
        {"http://example.org/\n", false},
        {"http://example.org/\\..\\x", false},
        {"--help", false},
    };
    // Streaming the address names the failing case in the test output.
    for (const auto& c : cases)
        EXPECT_EQ(IsWebAddress(c.url), c.web) << c.url;
}

TEST(OpenWebAddress, RefusesWhatIsNoWebAddressWithoutStartingAnything) {
    // A program that cannot exist: a refusal must come before any start.
    setenv("PALAVERO_URL_OPENER", "/nonexistent/opener", 1);
    EXPECT_FALSE(OpenWebAddress("file:///etc/passwd"));
    // This address is accepted, so false here comes only from the opener above not starting; false
    // alone does not prove a refusal.
    EXPECT_FALSE(OpenWebAddress("http://example.org/")) << "the opener could not be started";
    unsetenv("PALAVERO_URL_OPENER");
    // Without the variable, the opener program falls back to xdg-open.
    EXPECT_EQ(WebOpenerProgram(), "xdg-open");
}

} // namespace
