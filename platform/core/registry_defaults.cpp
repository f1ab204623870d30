/*
 * Reads the defaults file line by line. A bracketed line selects the root and subkey, and every
 * other non-comment line is split into type, name and value. That value is written only when the
 * key lacks that name. A bad line marks the import as failed, but the rest of the file is still
 * applied.
 */
#include "platform/core/registry_defaults.h"

#include <cstdint>
#include <fstream>
#include <string_view>

#include "platform/core/registry.h"
#include "platform/core/wide_text.h"

namespace {

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

// The root is the text up to the first backslash; without one the subkey is empty. For example,
// "[HKEY_CURRENT_USER\Software\X]" gives HKEY_CURRENT_USER and "Software\X".
bool parse_key(std::string_view line, reg_root& root, std::u16string& subkey) {
    std::string_view inner = line.substr(1, line.size() - 2);
    std::size_t slash = inner.find('\\');
    std::string_view root_name = inner.substr(0, slash);
    if (root_name == "HKEY_LOCAL_MACHINE")
        root = HKEY_LOCAL_MACHINE;
    else if (root_name == "HKEY_CURRENT_USER")
        root = HKEY_CURRENT_USER;
    else
        return false;
    subkey = slash == std::string_view::npos ? u"" : wide_from_utf8(inner.substr(slash + 1), 4096);
    return true;
}

bool set_missing(reg_root root, const std::u16string& subkey, std::string_view type,
                 std::string_view name_text, std::string_view value) {
    reg_key* key = reg_open_key(root, subkey.c_str());
    if (!key)
        return false;
    std::u16string name = wide_from_utf8(name_text, 4096);
    std::uint32_t size = 0;
    bool ok = true;
    // Only REG_NOT_FOUND leads to a write; an existing value of any type is kept as it is.
    if (reg_query_value(key, name.c_str(), nullptr, nullptr, &size) == REG_NOT_FOUND) {
        if (type == "dword") {
            std::uint32_t n = 0;
            for (char c : value) {
                // Any non-digit, a sign included, fails the line. For example, "6" becomes the
                // bytes 06 00 00 00, least significant first.
                if (c < '0' || c > '9') {
                    ok = false;
                    break;
                }
                n = n * 10 + static_cast<std::uint32_t>(c - '0');
            }
            unsigned char bytes[4] = {
                static_cast<unsigned char>(n), static_cast<unsigned char>(n >> 8),
                static_cast<unsigned char>(n >> 16), static_cast<unsigned char>(n >> 24)};
            // An empty value is refused, since the loop alone would store 0 for it.
            ok = ok && !value.empty() &&
                 reg_set_value(key, name.c_str(), REG_DWORD, bytes, 4) == REG_OK;
        } else if (type == "sz") {
            std::u16string text = wide_from_utf8(value, 126);
            // The stored length counts the terminator: "ombrel" has 6 characters and is written as
            // 14 bytes.
            ok = reg_set_value(key, name.c_str(), REG_SZ, text.c_str(),
                               static_cast<std::uint32_t>((text.size() + 1) * sizeof(char16_t))) ==
                 REG_OK;
        } else {
            ok = false;
        }
    }
    reg_close_key(key);
    return ok;
}

} // namespace

bool reg_import_defaults(const std::string& file) {
    std::ifstream in(file);
    if (!in)
        return false;
    reg_root root = HKEY_LOCAL_MACHINE;
    std::u16string subkey;
    bool have_key = false;
    bool ok = true;
    std::string raw;
    while (std::getline(in, raw)) {
        std::string_view line = trim(raw);
        if (line.empty() || line.front() == '#')
            continue;
        if (line.front() == '[' && line.back() == ']') {
            have_key = parse_key(line, root, subkey);
            // A bad key line clears have_key, so the value lines under it fail until the next good
            // key line.
            ok = ok && have_key;
            continue;
        }
        std::size_t space = line.find(' ');
        std::size_t eq = line.find(" = ");
        // eq equal to space means there is no name between the type and " = ", as in "dword = 6".
        if (!have_key || space == std::string_view::npos || eq == std::string_view::npos ||
            eq <= space) {
            ok = false;
            continue;
        }
        // set_missing comes before "&& ok" so that an earlier failure does not skip writing this
        // line.
        ok = set_missing(root, subkey, line.substr(0, space),
                         trim(line.substr(space + 1, eq - space - 1)), line.substr(eq + 3)) &&
             ok;
    }
    return ok;
}
