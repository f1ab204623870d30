// The log pane's words for the session's events, byte for byte, with the
// texts that come from the user or the network escaped.
#include "app/session_log_text.h"

#include <gtest/gtest.h>

namespace {

// One row of the table: the event, the exact lines LogLinesFor must return for it, and the value
// its endOfSource flag must have.
struct LogCase {
    const char* name;
    SessionEvent event;
    std::vector<std::string> lines;
    bool endOfSource;
};

// Opens a <b> that kCheckSettings closes; the server text a<b>:5222 appears escaped as
// a&lt;b&gt;:5222.
const char kCannotConnect[] = "<b><p>Cannot connect to Jabber server 'a&lt;b&gt;:5222'.</p><br>";
// Always follows kCannotConnect in the unreachable cases, so the bold opened there ends here.
const char kCheckSettings[] = "<p>Check your settings by selecting \"Run Setup Wizard\" from the "
                              "\"Menu\" menu.</p></b><br>";
// Only the two encrypted-connection problems add this line, between their own first line and
// kCannotConnect.
const char kNotUnencrypted[] =
    "<p>The login is not tried without encryption. To log in unencrypted, clear \"Encrypt "
    "sessions\" using the \"Menu->Setup->Advanced...\" menu.</p>";
// Last line of both LoginRefused cases, whether the login or the account creation was refused.
const char kSetupHint[] = "<p>Please run the Setup Wizard<br>by selecting \"Run Setup "
                          "Wizard\"<br>from the \"Menu\" menu</b></p>";

// Each row is compared in full, so a changed word, tag or escape fails. Rows with an empty list (a
// silent login state, a chat line) require LogLinesFor to return no lines at all for that event.
// Escaping is shown by example: "proxy&co" becomes proxy&amp;co, and "<x>:5222" becomes
// &lt;x&gt;:5222.
TEST(SessionLogText, EachEventHasItsLinesByteForByte) {
    const LogCase cases[] = {
        {"proxy",
         LoginProgress{LoginState::ProxyHandshake, "proxy&co"},
         {"<p>Connecting to proxy server 'proxy&amp;co'...</p>"},
         false},
        {"proxy accepted", ProxyOutcome{true}, {"<p>Proxy connection successful</p>"}, false},
        {"proxy refused",
         ProxyOutcome{false},
         {"<p><b>Proxy connection unsuccessful</p>",
          "<p>Please check your proxy settings using the \"Menu->Setup->Advanced...\" "
          "menu.</p></b>",
          "<p>The login is not tried without the proxy; the next attempt uses it again.</p>"},
         true},
        {"connecting",
         LoginProgress{LoginState::Connecting, "<x>:5222"},
         {"<p>Connecting to Jabber server '&lt;x&gt;:5222'...</p><br>"},
         true},
        {"authorizing",
         LoginProgress{LoginState::Authenticating, ""},
         {"<p>AUTHORIZING...</p>"},
         true},
        {"creating the account",
         LoginProgress{LoginState::CreatingAccount, ""},
         {"<p>AUTHORIZING...</p>"},
         true},
        {"roster",
         LoginProgress{LoginState::RosterRequested, ""},
         {"<p>REQUESTING ROSTER...</p>"},
         false},
        {"silent states", LoginProgress{LoginState::AgentsRequested, ""}, {}, false},
        {"no server",
         ServerUnreachable{"a<b>:5222", "a<b>", 5222, ConnectProblem::NoAnswer},
         {kCannotConnect, kCheckSettings},
         true},
        {"secure port silent",
         ServerUnreachable{"a<b>:5222", "a<b>", 5222, ConnectProblem::SecurePortSilent},
         {"<p><b>No answer on the SSL port 5222 of 'a&lt;b&gt;'.</b></p>", kNotUnencrypted,
          kCannotConnect, kCheckSettings},
         true},
        {"secure handshake failed",
         ServerUnreachable{"a<b>:5222", "a<b>", 5222, ConnectProblem::SecureHandshakeFailed},
         {"<p><b>The encrypted connection to 'a&lt;b&gt;' failed: its certificate was refused, "
          "or it does not speak SSL on port 5222.</b></p>",
          kNotUnencrypted, kCannotConnect, kCheckSettings},
         true},
        {"login refused",
         LoginRefused{false},
         {"<p><b>AUTHORIZATION ERROR.</p><p>CHECK USERNAME AND PASSWORD.</p>", kSetupHint},
         false},
        {"account refused",
         LoginRefused{true},
         {"<p><b>ERROR CREATING ACCOUNT.</p>",
          "<p>THE SPECIFIED ACCOUNT NAME MAY ALREADY BE IN USE.</p>", kSetupHint},
         false},
        {"gateway refused",
         GatewayRefused{"icq.example.org", "ICQ <Transport>"},
         {"<p><b>Error logging into the ICQ &lt;Transport&gt;.</p>",
          "<p>Please check the settings for this service</p>",
          "<p>by choosing \"Setup\" from the \"Menu\" menu.</p></bb>"},
         true},
        {"a dropped stanza names its sender",
         StanzaDropped{"<b>mallory</b>@x/y", "message nested too deep"},
         {"<p>Dropped a stanza from '&lt;b&gt;mallory&lt;/b&gt;@x/y': message nested too "
          "deep.</p>"},
         false},
        {"a dropped stanza without a sender",
         StanzaDropped{"", "iq<x> too large"},
         {"<p>Dropped a stanza from the server: iq&lt;x&gt; too large.</p>"},
         false},
        {"a chat line is not the log's", IncomingChat{"bob@x/y", "", "", "hi", 0, ""}, {}, false},
        {"stream error in words",
         StreamErrorReceived{"policy-violation", "sent <b>before</b> session start"},
         {"<p><b>The server ended the connection: sent &lt;b&gt;before&lt;/b&gt; session "
          "start</b></p>"},
         false},
        {"stream error without words",
         StreamErrorReceived{"conflict", ""},
         {"<p><b>The server ended the connection: conflict</b></p>"},
         false},
        {"stream error with nothing",
         StreamErrorReceived{},
         {"<p><b>The server ended the connection.</b></p>"},
         false},
        {"account created",
         AccountCreated{"carol", "x:5222"},
         {"<p>The new account was created.</p>"},
         false},
    };
    // The trace names the row, so a failure says which event gave the wrong lines.
    for (const LogCase& c : cases) {
        SCOPED_TRACE(c.name);
        const MLogLines got = LogLinesFor(c.event);
        EXPECT_EQ(got.lines, c.lines);
        EXPECT_EQ(got.endOfSource, c.endOfSource);
    }
}

// The flag in LoginRefused picks the wording: false is a refused login, true a refused new
// account.
TEST(SessionLogText, RefusalBoxesSayWhatWasRefused) {
    EXPECT_STREQ(LoginRefusedBoxText(LoginRefused{false}),
                 "Error logging onto your account. Please make sure your password and username "
                 "are correct.");
    EXPECT_STREQ(LoginRefusedBoxText(LoginRefused{true}),
                 "Error creating new account. The specified account name may already be in use. "
                 "Please choose a different username.");
}

// What a stranger sends is shown as text: in the question (plain text in
// the box) and in the log pane's line for a stranger without a pane.
TEST(SessionLogText, StrangersTextStaysText) {
    // The box shows plain text, so the address goes in unescaped, with a blank line before the
    // question.
    EXPECT_EQ(SubscriptionQuestionText("eve@x"),
              "eve@x is not in your contacts and asks to see when you are online.\n\nAllow it?");
    // The sender's resource holds a tag, and the body holds <, &&, > and a newline, so every
    // escape is exercised.
    const std::vector<std::string> lines =
        StrangerLineWithoutPane(IncomingChat{"eve@x/<i>", "", "", "a<b && c>d\nnext", 0, ""});
    ASSERT_EQ(lines.size(), 2u);
    // The whole sender, resource included, is escaped, and the line says why it lands in the log
    // pane.
    EXPECT_EQ(lines[0], "<p><b>eve@x/&lt;i&gt; (not in your contacts; too many such "
                        "conversations are open):</b></p>");
    // In the body & becomes &amp; and the newline becomes <br>, so the two source lines stay apart
    // without markup of the sender's own.
    EXPECT_EQ(lines[1], "<p>a&lt;b &amp;&amp; c&gt;d<br>next</p>");
}

} // namespace
