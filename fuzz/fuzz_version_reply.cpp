// Feeds arbitrary bytes to the version server's reply reader, cut into
// receives at points the input chooses, and checks what it hands out: a link
// only to the web, with nothing that could end its attribute or open a tag,
// and a notice that is HTML we would write ourselves.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/version_check_reply.h"
#include "chat/html_check.h"

namespace {

void fail(const char* what, const std::string& detail) {
    std::fprintf(stderr, "version reply: %s: %s\n", what, detail.c_str());
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1)
        return 0;
    // The first byte chooses the size of the receives.
    const std::size_t step = 1 + data[0] * 23;
    const std::string_view reply(reinterpret_cast<const char*>(data + 1), size - 1);
    MVersionReplyScanner scanner;
    for (std::size_t at = 0; at < reply.size(); at += step)
        if (scanner.Feed(reply.substr(at, step)))
            break;
    if (scanner.Block().size() > kVersionBlockMax)
        fail("block beyond its limit", std::to_string(scanner.Block().size()));
    const auto announcement = version_parse_block(scanner.Block());
    if (!announcement)
        return 0;
    const std::string& link = announcement->address;
    if (link.rfind("http://", 0) != 0 && link.rfind("https://", 0) != 0)
        fail("link that is not to the web", link);
    for (char c : link) {
        const auto u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u >= 0x7F || c == '"' || c == '\'' || c == '<' || c == '>' || c == '\\')
            fail("unsafe byte in link", link);
    }
    std::string html = version_notice_html(*announcement);
    // The checker knows links written without blanks around "=".
    const std::string spaced = "<A HREF = \"";
    const std::size_t at = html.find(spaced);
    if (at == std::string::npos)
        fail("notice without its link", html);
    html.replace(at, spaced.size(), "<A HREF=\"");
    const std::string fault = html_check(html);
    if (!fault.empty())
        fail(fault.c_str(), html);
    return 0;
}
