#pragma once
// The program's command line. The one option is `cw` with a Jabber ID in
// double quotes: -cw "alice@example.org". A second start hands its whole
// command line to the running instance, which reads it the same way.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// The Jabber IDs of every `cw` option, in order. Options with other names
// are skipped; an unquoted or empty Jabber ID gives nothing. Linear in the
// length of the text, whatever it holds.
std::vector<std::string> ChatJidsInCommandLine(std::string_view text);

// The text form of the arguments the shell split (argv[1..]): options as
// they are, any other argument in double quotes, so that `palavero -cw
// alice@example.org` reads as the option with its Jabber ID.
std::string CommandLineFromArguments(int argc, const char* const* argv);

// What travels to the running instance: a buffer of this many bytes holding
// at most one byte less of the command line and a terminator.
inline constexpr std::size_t kForwardedCommandLineBytes = 1024;
