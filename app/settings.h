#pragma once
// All user options of the client, loaded from and saved to the one registry
// key of the product. The fields are read and written directly by the code
// that uses them; Save stores them as a whole.
//
// Threads: the user-interface thread writes the options (dialogs, the login
// pane, a refused login). Other threads read only the switches, which are
// atomic; the session takes the texts it needs as a copy made on the
// user-interface thread.

#include <atomic>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/core/settings_key.h"

class MJabberService;

// An on/off option: one byte, read and written whole from any thread, since
// the keep-connected thread reads what the user-interface thread writes.
class MSwitch {
  public:
    MSwitch(std::uint8_t value = 0) : value(value) {}
    MSwitch(const MSwitch& other) : value(other.value.load()) {}
    MSwitch& operator=(const MSwitch& other) {
        value = other.value.load();
        return *this;
    }
    MSwitch& operator=(std::uint8_t on) {
        value = on;
        return *this;
    }
    operator std::uint8_t() const { return value.load(); }

  private:
    std::atomic<std::uint8_t> value;
};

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
    [[nodiscard]] int Save();

    // The font stored for a window class, or face "" with size -1.
    MFontEntry FontFor(const std::string& windowClass) const;
    void SetFontFor(const std::string& windowClass, const std::string& face, int size);
    // The voice-call address stored for a Jabber ID, or "".
    std::string VoiceCallAddressFor(const std::string& jid) const;
    void SetVoiceCallAddress(const std::string& jid, const std::string& address);

    std::vector<MJabberService*> services;
    MSwitch soundSupport = 0;
    MSwitch soundEnter = 0;
    MSwitch soundFirstMessage = 0;
    MSwitch soundMessage = 0;
    MSwitch checkVersion = 0;
    MSwitch enableProxy = 0;
    MSwitch bringToFront = 0;
    MSwitch loginOnStartup = 0;
    MSwitch encryptSessions = 0;
    MSwitch enablePopups = 0; // stored, but never loaded: pop-ups stay off
    MSwitch addTimestamp = 0;
    MSwitch useSasl = 0;
    MSwitch showNotifications = 1;  // the desktop's own notices for incoming lines
    MSwitch shareSystemVersion = 0; // peers asking our version also learn the system
    std::int32_t proxyPort = 1080;
    std::string proxyServer;
    std::string proxyPassword; // stored sealed; a plain text of an earlier build still reads
    std::string proxyUserName;
    std::map<std::string, MFontEntry> fonts;               // by window class
    std::map<std::string, std::string> voiceCallAddresses; // by Jabber ID
};
