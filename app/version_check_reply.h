#pragma once
// The answer of the version server, read piece by piece as it arrives. The
// reply is outside input: every field is bounded, a number that does not fit
// counts as malformed, and the web address is only ever handed out as a
// plain http or https link that is safe inside an HTML attribute.
//
// Window-free and socket-free, so the fuzz tree builds it on its own.

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

inline constexpr std::string_view kVersionOpenMarker = "<PALAVERO_CLIENT_VERSION>";
inline constexpr std::string_view kVersionCloseMarker = "</PALAVERO_CLIENT_VERSION>";
// Our own build; a reply must name a greater one to count as newer.
inline constexpr long kOwnBuildNumber = 28;
// Each word of the block.
inline constexpr std::size_t kVersionWordMax = 255;
// The block never needs more than its four words and the blanks between
// them; anything longer is cut off and then found malformed.
inline constexpr std::size_t kVersionBlockMax = 4 * (kVersionWordMax + 16);

// Looks for the block between the markers across the pieces of a reply,
// keeping no more than a marker's length of what came before the opening
// one, so a marker split between two receives is still found and a long
// reply costs no memory.
class MVersionReplyScanner {
  public:
    // Takes the next piece. Returns true once no more input is wanted: the
    // closing marker was seen or the block reached its size limit.
    bool Feed(std::string_view piece);
    bool FoundOpening() const { return opened_; }
    bool Complete() const { return closed_; }
    // What followed the opening marker, up to the closing one or the limit.
    // A reply that ends before either holds up to a marker's length more
    // (kept in case the closing marker arrives in pieces): never shown.
    std::string_view Block() const {
        return std::string_view(block_).substr(0, std::min(block_.size(), kVersionBlockMax));
    }

  private:
    std::string tail_; // end of the text before the opening marker
    std::string block_;
    bool opened_ = false;
    bool closed_ = false;
};

struct version_announcement {
    long first = 0;
    long build = 0;
    std::string address; // checked and percent-escaped, safe in HTML as it is
    std::string fourth;
};

// Reads "number, number, address, word", separated by white space, from the
// text after the opening marker (the line break after the marker included).
// Empty when a field is missing, a number is out of range or not a number,
// a word is longer than kVersionWordMax, or the address is no usable web
// link.
std::optional<version_announcement> version_parse_block(std::string_view block);

// The address as a link we are willing to show: it must begin with http://
// or https:// (any case) and name a host; quotes, angle brackets, back
// slashes and bytes outside printable ASCII are percent-escaped, so it can
// neither end an attribute nor open a tag. Empty when it is not usable.
std::string version_safe_link(std::string_view address);

// True when the announcement names a build newer than ours.
bool version_is_newer(const version_announcement& announcement);

// The notice for the log pane and the message box.
std::string version_notice_html(const version_announcement& announcement);
