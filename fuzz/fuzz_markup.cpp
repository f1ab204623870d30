// Feeds arbitrary bytes to the sanitiser as a message body and checks what
// comes out: valid UTF-8, only the kept tags, all of them closed, links only
// to the web, pictures only of emoticons. Then runs the emoticon
// substitution over the result and checks it again.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "chat/emoticons.h"
#include "chat/html_check.h"
#include "chat/markup.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    const Markup kept = sanitize_network_html(body);
    for (const std::string& html : {markup_html(kept), markup_html(substitute_emoticons(kept))}) {
        const std::string fault = html_check(html);
        if (!fault.empty()) {
            std::fprintf(stderr, "sanitised body is unsafe: %s\n", fault.c_str());
            std::abort();
        }
    }
    return 0;
}
