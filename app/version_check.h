#pragma once
// Asks the version server whether a newer build exists: one HTTP/1.1 GET
// over a socket of its own, the answer read between two markers.
//
// The server is a setting ("VERSION CHECK SERVER", a host name or address
// with an optional ":port"); when it is empty no request is made, so a build
// never calls a server nobody runs. The whole exchange (name look-up,
// connect, reply) runs on a short-lived thread of its own and is bounded,
// so start-up cannot hang on a silent server; a name look-up still running
// then is left to finish on that thread.

#include <optional>
#include <string>
#include <string_view>

#include "app/version_check_reply.h"

class MHtmlWnd;
class MJabberApp;

inline constexpr char16_t kVersionServerValue[] = u"VERSION CHECK SERVER";
inline constexpr int kVersionDefaultPort = 80;
// The longest the check may hold start-up, everything included.
inline constexpr int kVersionCheckBoundMs = 4000;
inline constexpr int kVersionChunkBytes = 5024;

struct version_server {
    std::string host; // as written in the request (with ":port" when given)
    std::string name; // the host name or address alone
    int port = kVersionDefaultPort;
};

// The setting read as a server; empty when it is empty or not a plain host
// name, IPv4 address or either followed by ":port".
std::optional<version_server> version_server_parse(std::string_view text);
// The stored setting ("" when missing).
std::string version_server_setting();

// The exact request bytes.
std::string version_request(const version_server& server, const std::string& version,
                            const std::string& serial);

// Makes the request and reads the answer within `boundMs`. The announcement
// when the block was read and is well formed (newer or not), else empty.
std::optional<version_announcement> version_query(const version_server& server,
                                                  const std::string& version,
                                                  const std::string& serial, int boundMs);

// True when a newer build was announced and the user was told: the notice is
// appended to the log pane (when given) and shown in a warning box titled
// "Palavero". False for every failure, without a word.
bool CheckForNewVersion(MHtmlWnd* log, const std::string& server, const std::string& version,
                        const std::string& serial, int boundMs = kVersionCheckBoundMs);

// The start-up step: nothing when "Check for new versions" is off or no
// server is set; else the "Checking..." line, the check against the stored
// server, and "New version not found." unless a newer build was announced.
void RunStartUpVersionCheck(MJabberApp& app);
