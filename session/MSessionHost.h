// What the session needs from the program around it: the connection
// options, the roster model, the user's status, and one place to report
// what happened. The session includes nothing of the program's windows.
#pragma once

#include <cstdint>
#include <string>

#include "session/session_events.h"

class MJabberRoster;

// The options one login connects with, read once at its start.
struct MConnectionSettings {
    bool enableProxy = false;
    std::string proxyServer;
    std::uint16_t proxyPort = 1080;
    std::string proxyUserName;
    std::string proxyPassword;
    bool encryptSessions = false;
    bool useSasl = false;
    // A peer asking for our software version also learns the operating system.
    bool shareSystemVersion = false;
};

// The account a service plug-in holds for one network, for answering its
// gateway's registration form.
struct MServiceCredentials {
    bool serviceFound = false; // a plug-in of that service type is loaded
    std::string userName;
    std::string password;
};

// A server certificate the user is asked to trust: what the secure
// handshake showed, for the host the user typed. Every text comes from the
// server and is shown as plain text only.
struct MServerCertificate {
    std::string host;
    std::string subject;
    std::string issuer;
    std::string notBefore; // "2026-12-14 08:00:00 UTC"
    std::string notAfter;
    std::string sha256Fingerprint; // "AB:12:..."
    std::string pem;
    bool selfSigned = false;
};

class MSessionHost {
  public:
    virtual ~MSessionHost() = default;
    // A copy of the connection options as they stand now. Any thread.
    virtual MConnectionSettings ConnectionSettings() = 0;
    // The roster model that roster results, pushes and presence update;
    // null when there is none. It outlives the session.
    virtual MJabberRoster* Roster() = 0;
    // The user's current presence (text and show), sent after each roster.
    virtual std::string StatusText() = 0;
    virtual std::string StatusShow() = 0;
    // The user name and password of the plug-in whose service id is
    // `serviceType` (compared ignoring case). Any thread.
    virtual MServiceCredentials CredentialsFor(const std::string& /*serviceType*/) { return {}; }
    // The server showed a certificate that nothing trusts, and only its
    // issuer is wrong: true when the user chose to trust it. `changed`: a
    // different certificate was trusted for this host before. Called on the
    // login's thread; returns once the user has answered. Never asked
    // without a person to answer: the default refuses.
    virtual bool TrustCertificate(const MServerCertificate& /*certificate*/, bool /*changed*/) {
        return false;
    }
    // Something happened. Called on the thread where it happened; returns
    // once the program has taken it in (a refused login's message box is
    // closed, a chat line is on the screen), so events are seen in order.
    virtual void Report(const SessionEvent& event) = 0;
};
