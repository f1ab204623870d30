/*
 * Finds the device's voice-call program, reports whether it can be run, and starts it with a
 * separate argument list to call an address or to answer; it also tests text for the dotted IPv4
 * form.
 */
#include "app/voice_call.h"

#include <unistd.h>

#include <vector>

#include "platform/core/device_folder.h"
#include "platform/core/process.h"

namespace {

bool Start(const std::vector<std::string>& args) {
    const std::string program = device_host_path(kVoiceCallProgram);
    if (program.empty() || access(program.c_str(), X_OK) != 0)
        return false;
    return process_start(program, args);
}

} // namespace

bool IsDottedIpv4(std::string_view text) {
    int parts = 0;
    size_t at = 0;
    while (true) {
        size_t digits = 0;
        int value = 0;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9' && digits < 4) {
            value = value * 10 + (text[at] - '0');
            ++at;
            ++digits;
        }
        if (digits == 0 || digits > 3 || value > 255)
            return false;
        if (++parts == 4)
            return at == text.size();
        if (at >= text.size() || text[at] != '.')
            return false;
        ++at;
    }
}

bool VoiceCallInstalled() {
    const std::string program = device_host_path(kVoiceCallProgram);
    return !program.empty() && access(program.c_str(), X_OK) == 0;
}

bool StartVoiceCall(const std::string& address) {
    // An empty address fails without starting anything; any other text is passed on as it is.
    return !address.empty() && Start({"-i", address});
}

bool AnswerVoiceCall() {
    return Start({"-a"});
}
