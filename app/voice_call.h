// The device's voice-call program: where it lives, whether it is there, and
// starting it to call an address or to answer. It is started directly with
// separate arguments, never through a shell, so an address from the network
// cannot become a second argument or a command.
#pragma once

#include <string>
#include <string_view>

// The device path of the voice-call program.
inline constexpr char kVoiceCallProgram[] = "\\Program Files\\Quorvane Ekko\\ekko.exe";
// Said when it cannot be started.
inline constexpr char16_t kVoiceCallMissingText[] =
    u"Cannot launch Quorvane Ekko(tm). Please reinstall Ekko.";

// Four decimal numbers from 0 to 255 separated by ".", nothing else: the
// only address a peer's answer may put on the command line.
bool IsDottedIpv4(std::string_view text);

// Whether the program is in the device folder, executable.
bool VoiceCallInstalled();

// Starts it calling `address` ("-i" and the address, as one argument).
// False when it could not be started. A peer's address is checked with
// IsDottedIpv4 first; one the user typed is the user's to choose.
bool StartVoiceCall(const std::string& address);
// Starts it in answer mode ("-a"). False when it could not be started.
bool AnswerVoiceCall();
