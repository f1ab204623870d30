#include "app/command_line.h"

namespace {

constexpr size_t npos = std::string_view::npos;

// The first double quote at or after a position. Options are read left to
// right, so the positions asked for never go back: a quote found for one
// option is still the answer for the next one until that one starts past
// it, and every byte is searched at most once, whatever the text holds.
class QuoteFinder {
  public:
    explicit QuoteFinder(std::string_view text) : text_(text) {}
    size_t AtOrAfter(size_t from) {
        const bool known =
            searchedFrom_ != npos && searchedFrom_ <= from && (found_ == npos || found_ >= from);
        if (!known) {
            found_ = text_.find('"', from);
            searchedFrom_ = from;
        }
        return found_;
    }

  private:
    std::string_view text_;
    size_t searchedFrom_ = npos;
    size_t found_ = npos;
};

} // namespace

std::vector<std::string> ChatJidsInCommandLine(std::string_view text) {
    std::vector<std::string> jids;
    QuoteFinder opening(text), closing(text);
    size_t pos = 0;
    while (true) {
        const size_t dash = text.find('-', pos);
        if (dash == npos)
            break;
        const size_t blank = text.find(' ', dash);
        const size_t nameEnd = blank == npos ? text.size() : blank;
        if (text.substr(dash + 1, nameEnd - dash - 1) == "cw" && blank != npos) {
            const size_t open = opening.AtOrAfter(blank);
            const size_t close = open == npos ? npos : closing.AtOrAfter(open + 1);
            if (close != npos && close > open + 1)
                jids.emplace_back(text.substr(open + 1, close - open - 1));
        }
        if (blank == npos)
            break;
        pos = blank;
    }
    return jids;
}

std::string CommandLineFromArguments(int argc, const char* const* argv) {
    std::string line;
    for (int i = 1; i < argc && argv && argv[i]; ++i) {
        if (!line.empty())
            line += ' ';
        const std::string_view arg = argv[i];
        if (!arg.empty() && arg.front() == '-')
            line += arg;
        else
            line += '"' + std::string(arg) + '"';
    }
    return line;
}
