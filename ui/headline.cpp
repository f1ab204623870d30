#include "ui/headline.h"

#include "chat/markup.h"
#include "ui/web_address.h"

const char* const kHeadlineNavigation =
    "<LEFT><A HREF = \"index\">[Index]</A><A HREF = \"close\">[Close]</A></LEFT>";

std::string HeadlineSourcePage(size_t position) {
    return "hrefid" + std::to_string(position);
}

std::string HeadlineSourceLinkPiece(size_t position, const std::string& sourceName) {
    return "<b><H3><A HREF = \"" + HeadlineSourcePage(position) + "\">" +
           escape_html_text(clean_text(sourceName)) + "</A></H3></b>";
}

std::vector<std::string> HeadlineItemPieces(const MHeadline& item) {
    std::vector<std::string> pieces;
    const std::string subject = escape_html_text(clean_text(item.subject));
    const std::string url = escape_html_text(clean_text(item.url));
    if (IsWebAddress(item.url)) {
        // A link without text could not be clicked: the address stands in.
        pieces.push_back("<H3><A HREF = \"" + url + "\">" + (subject.empty() ? url : subject) +
                         "</A></H3>");
    } else {
        // Anything but a web address is shown for the user to judge, never
        // offered as a link.
        pieces.push_back("<H3>" + subject + "</H3>");
        if (!url.empty())
            pieces.push_back(url + "<br>");
    }
    pieces.push_back(markup_html(sanitize_network_html(item.body)));
    return pieces;
}
