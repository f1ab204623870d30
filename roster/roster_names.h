#pragma once
// How the roster compares names. JIDs, resources, agent names and service
// types are equal "ignoring case" when they have the same length and agree
// byte for byte after folding A to Z to lower case; nothing else is folded,
// so two spellings that differ in any other letter stay two contacts.

#include <cstdint>
#include <string>
#include <string_view>

bool roster_equal_nocase(std::string_view a, std::string_view b);
bool roster_equal_nocase(std::u16string_view a, std::u16string_view b);
// The key under which a name is indexed: A to Z folded, nothing else.
std::string roster_fold(std::string_view text);
std::u16string roster_fold(std::u16string_view text);
// A hash of the folded name, without making the folded copy: names equal
// ignoring case hash alike. Indexes keyed by it compare the names
// themselves, so two names that share a hash stay apart. Seeded once per
// process, so which names share one cannot be worked out in advance.
uint64_t roster_fold_hash(std::string_view text);

// The conversions at the boundary to windows: each side is cut at 255
// characters, as the fixed buffers of the windows are.
inline constexpr std::size_t kRosterTextMax = 255;
std::string roster_narrow(std::u16string_view text);
std::u16string roster_wide(std::string_view text);
// Narrow text from the wire cut to the same length without splitting a character.
std::string roster_cut(std::string_view text);

// The name a roster item without one is shown under: the user part of its
// bare address, or the whole address for a service (no user part).
std::string roster_default_nickname(std::string_view jid);
