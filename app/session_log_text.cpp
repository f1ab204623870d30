#include "app/session_log_text.h"

#include "chat/markup.h"

namespace {

const char kSetupHint[] = "<p>Please run the Setup Wizard<br>by selecting \"Run Setup "
                          "Wizard\"<br>from the \"Tools\" menu</b></p>";

template <class... Ts> struct Overloaded : Ts... { using Ts::operator()...; };
template <class... Ts> Overloaded(Ts...) -> Overloaded<Ts...>;

MLogLines Progress(const LoginProgress& p) {
    switch (p.state) {
    case LoginState::ProxyHandshake:
        return {{"<p>Connecting to proxy server '" + escape_html_text(p.target) + "'...</p>"}};
    case LoginState::Connecting:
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
             "<p>Please check your proxy settings using the \"Tools->Setup->Advanced\" "
             "menu.</p></b>",
             "<p>Attempting to login without a proxy...</p>"},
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
    if (!out.lines.empty())
        out.lines.push_back("<p>The login is not tried without encryption. To log in "
                            "unencrypted, clear \"Encrypt sessions\" using the "
                            "\"Tools->Setup->Advanced\" menu.</p>");
    out.lines.push_back("<b><p>Cannot connect to Jabber server '" + escape_html_text(u.serverText) +
                        "'.</p><br>");
    out.lines.push_back("<p>Check your settings by selecting \"Run Setup Wizard\" from the "
                        "\"Tools\" menu.</p></b><br>");
    out.endOfSource = true;
    return out;
}

MLogLines Refused(const LoginRefused& r) {
    if (r.creatingAccount)
        return {{"<p><b>ERROR CREATING ACCOUNT.</p>",
                 "<p>THE SPECIFIED ACCOUNT NAME MAY ALREADY BE IN USE.</p>", kSetupHint}};
    return {{"<p><b>AUTHORIZATION ERROR.</p><p>CHECK USERNAME AND PASSWORD.</p>", kSetupHint}};
}

MLogLines Gateway(const GatewayRefused& g) {
    return {{"<p><b>Error logging into the " + escape_html_text(g.agentName) + ".</p>",
             "<p>Please check the settings for this service</p>",
             "<p>by choosing \"Setup\" from the \"Tools\" menu.</p></bb>"},
            true};
}

MLogLines Dropped(const StanzaDropped& d) {
    const std::string sender = d.from.empty() ? "the server" : "'" + escape_html_text(d.from) + "'";
    return {{"<p>Dropped a stanza from " + sender + ": " + escape_html_text(d.what) + ".</p>"}};
}

} // namespace

MLogLines LogLinesFor(const SessionEvent& event) {
    return std::visit(Overloaded{
                          [](const LoginProgress& p) { return Progress(p); },
                          [](const ProxyOutcome& p) { return Proxy(p); },
                          [](const ServerUnreachable& u) { return Unreachable(u); },
                          [](const LoginRefused& r) { return Refused(r); },
                          [](const GatewayRefused& g) { return Gateway(g); },
                          [](const StanzaDropped& d) { return Dropped(d); },
                          [](const auto&) { return MLogLines{}; },
                      },
                      event);
}

const char* LoginRefusedBoxText(const LoginRefused& refusal) {
    if (refusal.creatingAccount)
        return "Error creating new account. The specified account name may already be in use. "
               "Please choose a different username.";
    return "Error logging onto your account. Please make sure your password and username are "
           "correct.";
}
