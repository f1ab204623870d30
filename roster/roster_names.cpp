/*
 * Implements the roster's name rules: equality, index keys and hashes that ignore ASCII case, plus
 * conversion and cutting at the window boundary. A single fold_char lies under equality, the key
 * and the hash, so all three agree on which names match.
 */
#include "roster/roster_names.h"

#include <random>

#include "platform/core/wide_text.h"
#include "protocol/jid.h"

namespace {

// Only A to Z change; bytes of multi-byte UTF-8 and other code units pass as they are.
template <typename C> C fold_char(C c) {
    return c >= C('A') && c <= C('Z') ? C(c - C('A') + C('a')) : c;
}

// The length check comes first, so "Bob" and "bob " differ before any character is compared.
template <typename S> bool equal_nocase(S a, S b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (fold_char(a[i]) != fold_char(b[i]))
            return false;
    return true;
}

template <typename R, typename S> R fold(S text) {
    R out(text);
    for (auto& c : out)
        c = fold_char(c);
    return out;
}

} // namespace

bool roster_equal_nocase(std::string_view a, std::string_view b) {
    return equal_nocase(a, b);
}
bool roster_equal_nocase(std::u16string_view a, std::u16string_view b) {
    return equal_nocase(a, b);
}
std::string roster_fold(std::string_view text) {
    return fold<std::string>(text);
}
std::u16string roster_fold(std::u16string_view text) {
    return fold<std::u16string>(text);
}

uint64_t roster_fold_hash(std::string_view text) {
    // Drawn once, on the first call, from two 32-bit draws joined into 64 bits.
    static const uint64_t seed = [] {
        std::random_device device;
        return (uint64_t(device()) << 32) ^ device();
    }();
    // FNV-1a over the folded bytes, started from the seed.
    uint64_t h = 0xcbf29ce484222325ull ^ seed;
    for (char c : text) {
        h ^= uint8_t(fold_char(c));
        h *= 0x100000001b3ull;
    }
    return h;
}

std::string roster_narrow(std::u16string_view text) {
    return utf8_from_wide(text, kRosterTextMax);
}
std::u16string roster_wide(std::string_view text) {
    return wide_from_utf8(text, kRosterTextMax);
}
std::string roster_cut(std::string_view text) {
    if (text.size() <= kRosterTextMax)
        return std::string(text);
    // Text within the limit is returned as it is, with no conversion.
    return utf8_from_wide(wide_from_utf8(text, 2 * kRosterTextMax), kRosterTextMax);
}

std::string roster_default_nickname(std::string_view jid) {
    const std::string_view bare = jid_split_text(jid).bare;
    const size_t at = bare.find('@');
    // For "ann@host/pc" this gives "ann"; for "gw.host" (no '@') or "@host" it gives the whole
    // JID, resource included.
    return std::string(at == std::string_view::npos || at == 0 ? jid : bare.substr(0, at));
}
