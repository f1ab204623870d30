#pragma once
// Checks that HTML written by the chat side is what a browser or the viewer
// can show safely: valid UTF-8, only the kept tags, every element closed in
// order, links only to the web, pictures only of emoticons. Returns "" when
// it is, else what is wrong.
#include <cctype>
#include <string>
#include <vector>

#include "chat/emoticons.h"
#include "chat/markup.h"

inline std::string html_check(const std::string& html) {
    if (clean_text(html) != html)
        return "invalid UTF-8 or control characters";
    std::vector<std::string> open;
    size_t i = 0;
    while ((i = html.find('<', i)) != std::string::npos) {
        const size_t end = html.find('>', i);
        if (end == std::string::npos)
            return "unclosed tag at " + std::to_string(i);
        const std::string tag = html.substr(i + 1, end - i - 1);
        if (tag.find('<') != std::string::npos)
            return "'<' inside a tag at " + std::to_string(i);
        const bool closing = !tag.empty() && tag[0] == '/';
        std::string name;
        for (size_t k = closing ? 1 : 0; k < tag.size() && std::isalpha((unsigned char)tag[k]); ++k)
            name += char(std::toupper((unsigned char)tag[k]));
        const std::string rest = tag.substr((closing ? 1 : 0) + name.size());
        if (name == "BR") {
        } else if (name == "IMG") {
            if (!closing) {
                const size_t q = rest.find('"');
                const size_t q2 = rest.find('"', q + 1);
                if (q == std::string::npos || q2 == std::string::npos ||
                    EmoticonResourceId(rest.substr(q + 1, q2 - q - 1)) < 0)
                    return "picture that is no emoticon: <" + tag + ">";
            }
        } else if (name == "B" || name == "I" || name == "U" || name == "P" || name == "FONT" ||
                   name == "A") {
            if (closing) {
                if (open.empty() || open.back() != name)
                    return "</" + name + "> closes nothing open at " + std::to_string(i);
                open.pop_back();
            } else {
                if (name == "A") {
                    if (rest.rfind(" HREF=\"http://", 0) != 0 &&
                        rest.rfind(" HREF=\"https://", 0) != 0)
                        return "link that is not to the web: <" + tag + ">";
                }
                open.push_back(name);
            }
        } else {
            return "tag that is not kept: <" + tag + ">";
        }
        i = end + 1;
    }
    if (html.find('>') != std::string::npos) {
        // A '>' outside tags is allowed in HTML text but never written by us.
        size_t k = 0, depth = 0;
        for (; k < html.size(); ++k) {
            if (html[k] == '<')
                ++depth;
            else if (html[k] == '>') {
                if (depth == 0)
                    return "bare '>' at " + std::to_string(k);
                --depth;
            }
        }
    }
    if (!open.empty())
        return "left open: " + open.back();
    return "";
}
