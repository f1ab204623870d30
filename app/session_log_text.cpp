/*
 * Turns each session event into the log pane's HTML lines, with one helper per event type chosen
 * in LogLinesFor. Each helper fills an MLogLines whose flag, when true, makes the pane end its
 * source after the lines. Every text from the user or the network is escaped before it is joined
 * in. The remaining functions give the plain texts for message boxes and questions, and the lines
 * for a stranger's chat that gets no pane.
 */
#include "app/session_log_text.h"

#include "chat/markup.h"

namespace {

const char kSetupHint[] = "<p>Please run the Setup Wizard<br>by selecting \"Run Setup "
                          "Wizard\"<br>from the \"Menu\" menu</b></p>";

// Overloaded merges LogLinesFor's lambdas into one visitor; the deduction guide builds it without
// naming their types.
template <class... Ts> struct Overloaded : Ts... { using Ts::operator()...; };
template <class... Ts> Overloaded(Ts...) -> Overloaded<Ts...>;

// The default case gives no lines for the other states, and IsShown relies on that emptiness to
// keep them off the user-interface thread.
MLogLines Progress(const LoginProgress& p) {
    switch (p.state) {
    case LoginState::ProxyHandshake:
        return {{"<p>Connecting to proxy server '" + escape_html_text(p.target) + "'...</p>"}};
    case LoginState::Connecting:
        // Connecting and authorizing end the source after their line.
        return {{"<p>Connecting to Jabber server '" + escape_html_text(p.target) + "'...</p><br>"},
                true};
    case LoginState::CreatingAccount:
    case LoginState::Authenticating:
        return {{"<p>AUTHORIZING...</p>"}, true};
    case LoginState::RosterRequested:
        return {{"<p>REQUESTING ROSTER...</p>"}};
    default:
        return {};
    }
}

MLogLines Proxy(const ProxyOutcome& p) {
    if (p.connected)
        return {{"<p>Proxy connection successful</p>"}};
    return {{"<p><b>Proxy connection unsuccessful</p>",
             "<p>Please check your proxy settings using the \"Menu->Setup->Advanced...\" "
             "menu.</p></b>",
             // Connecting directly would show the user's address to the
             // server the proxy is there to hide it from.
             "<p>The login is not tried without the proxy; the next attempt uses it "
             "again.</p>"},
            true};
}

MLogLines Unreachable(const ServerUnreachable& u) {
    MLogLines out;
    const std::string host = escape_html_text(u.host);
    const std::string port = std::to_string(u.port);
    switch (u.problem) {
    case ConnectProblem::SecurePortSilent:
        out.lines.push_back("<p><b>No answer on the SSL port " + port + " of '" + host +
                            "'.</b></p>");
        break;
    case ConnectProblem::SecureHandshakeFailed:
        out.lines.push_back("<p><b>The encrypted connection to '" + host +
                            "' failed: its certificate was refused, or it does not speak SSL "
                            "on port " +
                            port + ".</b></p>");
        break;
    case ConnectProblem::NoAnswer:
        break;
    }
    // Only the two SSL problems add a first line. NoAnswer adds none, so the hint about logging in
    // unencrypted follows an SSL failure only.
    if (!out.lines.empty())
        out.lines.push_back("<p>The login is not tried without encryption. To log in "
                            "unencrypted, clear \"Encrypt sessions\" using the "
                            "\"Menu->Setup->Advanced...\" menu.</p>");
    // This line names the server by serverText, while the SSL lines above use host and port.
    out.lines.push_back("<b><p>Cannot connect to Jabber server '" + escape_html_text(u.serverText) +
                        "'.</p><br>");
    out.lines.push_back("<p>Check your settings by selecting \"Run Setup Wizard\" from the "
                        "\"Menu\" menu.</p></b><br>");
    // Every unreachable report ends the source, with or without the SSL lines.
    out.endOfSource = true;
    return out;
}

// Both refusals close with the Setup Wizard hint and leave endOfSource false. ShowLoginRefused
// appends only these lines and then shows a box.
MLogLines Refused(const LoginRefused& r) {
    if (r.creatingAccount)
        return {{"<p><b>ERROR CREATING ACCOUNT.</p>",
                 "<p>THE SPECIFIED ACCOUNT NAME MAY ALREADY BE IN USE.</p>", kSetupHint}};
    return {{"<p><b>AUTHORIZATION ERROR.</p><p>CHECK USERNAME AND PASSWORD.</p>", kSetupHint}};
}

MLogLines StreamError(const StreamErrorReceived& e) {
    // The server's own text is preferred over its condition; when both are empty, a line with no
    // reason is given.
    const std::string& reason = e.text.empty() ? e.condition : e.text;
    if (reason.empty())
        return {{"<p><b>The server ended the connection.</b></p>"}};
    return {{"<p><b>The server ended the connection: " + escape_html_text(reason) + "</b></p>"}};
}

MLogLines NotPossible(const LoginNotPossible& n) {
    return {{"<p><b>The login could not go on: " + escape_html_text(n.reason) + "</b></p>"}, true};
}

// An unworked fallback announces the attempt. A worked one reports the option change, which Show
// then stores through KeepStandardLogin.
MLogLines Fallback(const StandardLoginFallback& f) {
    if (!f.worked)
        return {{"<p>The server does not accept the older login; trying the standard "
                 "(encrypted) login instead...</p>"}};
    return {{"<p>The standard login worked, so \"Use SASL authentication\" is now on for "
             "this account.</p>"}};
}

MLogLines Gateway(const GatewayRefused& g) {
    return {{"<p><b>Error logging into the " + escape_html_text(g.agentName) + ".</p>",
             "<p>Please check the settings for this service</p>",
             "<p>by choosing \"Setup\" from the \"Menu\" menu.</p></bb>"},
            true};
}

MLogLines Dropped(const StanzaDropped& d) {
    const std::string sender = d.from.empty() ? "the server" : "'" + escape_html_text(d.from) + "'";
    return {{"<p>Dropped a stanza from " + sender + ": " + escape_html_text(d.what) + ".</p>"}};
}

} // namespace

// The generic lambda is the weakest match, so each typed lambda wins for its own type. Every other
// event, such as an incoming chat or a presence change, gets no lines here.
MLogLines LogLinesFor(const SessionEvent& event) {
    return std::visit(Overloaded{
                          [](const LoginProgress& p) { return Progress(p); },
                          [](const ProxyOutcome& p) { return Proxy(p); },
                          [](const ServerUnreachable& u) { return Unreachable(u); },
                          [](const LoginRefused& r) { return Refused(r); },
                          [](const GatewayRefused& g) { return Gateway(g); },
                          [](const StanzaDropped& d) { return Dropped(d); },
                          [](const StreamErrorReceived& e) { return StreamError(e); },
                          [](const LoginNotPossible& n) { return NotPossible(n); },
                          [](const StandardLoginFallback& f) { return Fallback(f); },
                          [](const AccountCreated&) {
                              return MLogLines{{"<p>The new account was created.</p>"}};
                          },
                          [](const auto&) { return MLogLines{}; },
                      },
                      event);
}

// Plain text, with no HTML: ShowLoginRefused widens it for msgbox_show.
const char* LoginRefusedBoxText(const LoginRefused& refusal) {
    if (refusal.creatingAccount)
        return "Error creating new account. The specified account name may already be in use. "
               "Please choose a different username.";
    return "Error logging onto your account. Please make sure your password and username are "
           "correct.";
}

std::string SubscriptionQuestionText(const std::string& jid) {
    return jid + " is not in your contacts and asks to see when you are online.\n\n"
                 "Allow it?";
}

std::vector<std::string> StrangerLineWithoutPane(const IncomingChat& chat) {
    std::string body = escape_html_text(chat.body);
    // Newlines are replaced after escaping, so the "<br>" tags stay as markup. For "a\nb" the
    // newline at 1 becomes "a<br>b", and the next search starts at 5, past the tag.
    for (std::size_t at = body.find('\n'); at != std::string::npos; at = body.find('\n', at))
        body.replace(at, 1, "<br>"), at += 4;
    return {"<p><b>" + escape_html_text(chat.fullJid) +
                " (not in your contacts; too many such conversations are open):</b></p>",
            "<p>" + body + "</p>"};
}

std::string NoAccountLogLine() {
    return "<p><b>No server or user name is set.</b> Choose \"Run Setup Wizard\" from the "
           "\"Menu\" menu.</p>";
}
