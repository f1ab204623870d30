#pragma once
// The program's command line. The one option is `cw` with a Jabber ID in
// double quotes: -cw "alice@example.org". A second start hands its whole
// command line to the running instance, which reads it the same way.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The Jabber IDs of every `cw` option, in order. Options with other names
// are skipped; an unquoted or empty Jabber ID gives nothing; a "-" inside
// quotes starts no option. Linear in the
// length of the text, whatever it holds.
std::vector<std::string> ChatJidsInCommandLine(std::string_view text);

// The text form of the arguments the shell split (argv[1..]), in which each
// argument stays one: an option name alone ("-cw", no blank or quote) as it
// is, any other argument in double quotes, so that `palavero -cw
// alice@example.org` reads as the option with its Jabber ID. The argument
// after `-cw` is always its address. Quoted text starts no option, and a
// quote inside an argument travels as kQuoteStandIn, so the address is
// refused rather than cut in two. An `xmpp:` address (a link the desktop
// hands over) becomes `-cw "jid"`; one that names no valid Jabber ID is left
// out.
std::string CommandLineFromArguments(int argc, const char* const* argv);
inline constexpr char kQuoteStandIn = '\x7f';

// The Jabber ID an `xmpp:` address names: "xmpp:alice@example.org",
// "xmpp:alice@example.org?message;body=Hi", "xmpp://me@host/alice@example.org"
// (the part before the address names the account to use and is ignored).
// Percent escapes are decoded; the query and fragment are ignored. None when
// the text is no such address, an escape is broken, or the result is no
// valid Jabber ID of at most kMaxLinkJidBytes bytes (longer ones would be cut
// on the way to the running instance and name someone else).
std::optional<std::string> JidFromXmppAddress(std::string_view address);
inline constexpr std::size_t kMaxLinkJidBytes = 255;

// What travels to the running instance: a buffer of this many bytes holding
// at most one byte less of the command line and a terminator.
inline constexpr std::size_t kForwardedCommandLineBytes = 1024;
