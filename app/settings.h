#pragma once
// All user options of the client, loaded from and saved to the one registry
// key of the product. The fields are read and written directly by the code
// that uses them; Save stores them as a whole.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/core/settings_key.h"

class MJabberService;

struct MFontEntry {
    std::string face;
    int size = 0; // height in device pixels
    bool operator==(const MFontEntry&) const = default;
};

class MSettings {
  public:
    MSettings();

    // Reads every option; a missing or unreadable value takes its default.
    // Always returns 1.
    int Load();
    // Writes every option; 1 when all were written, 0 at the first failed
    // write (the counts of the two families excepted).
    int Save();

    // The font stored for a window class, or face "" with size -1.
    MFontEntry FontFor(const std::string& windowClass) const;
    void SetFontFor(const std::string& windowClass, const std::string& face, int size);
    // The voice-call address stored for a Jabber ID, or "".
    std::string VoiceCallAddressFor(const std::string& jid) const;
    void SetVoiceCallAddress(const std::string& jid, const std::string& address);

    std::vector<MJabberService*> services;
    std::uint8_t soundSupport = 0;
    std::uint8_t soundEnter = 0;
    std::uint8_t soundFirstMessage = 0;
    std::uint8_t soundMessage = 0;
    std::uint8_t checkVersion = 0;
    std::uint8_t enableProxy = 0;
    std::uint8_t bringToFront = 0;
    std::uint8_t loginOnStartup = 0;
    std::uint8_t encryptSessions = 0;
    std::uint8_t enablePopups = 0; // stored, but never loaded: pop-ups stay off
    std::uint8_t addTimestamp = 0;
    std::uint8_t useSasl = 0;
    std::int32_t proxyPort = 1080;
    std::string proxyServer;
    std::string proxyPassword;
    std::string proxyUserName;
    std::map<std::string, MFontEntry> fonts;               // by window class
    std::map<std::string, std::string> voiceCallAddresses; // by Jabber ID
};
