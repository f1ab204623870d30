/*
 * Turns a ChatLine into the Markup pieces its kind calls for, then into HTML strings after
 * emoticon substitution on each piece. Fixed labels and FONT, B and BR tags are added as tags;
 * names and addresses pass through clean_text and stay text that markup_html escapes, while bodies
 * go through sanitize_network_html. Substitution runs per piece, so a code is only found within
 * one piece.
 */
#include "chat/chat_line.h"

#include <cstdio>

#include "chat/emoticons.h"
#include "protocol/jid.h"

namespace {

// A piece holding only cleaned text, escaped when written.
Markup text_piece(const std::string& text) {
    Markup m;
    markup_add_text(m, clean_text(text));
    return m;
}

std::vector<Markup> render_header(const ChatLine& l) {
    Markup first;
    markup_add_tag(first, "<FONT COLOR = \"BLUE\">");
    markup_add_text(first, "Chat with ");
    Markup open;
    markup_add_tag(open, "<br>");
    markup_add_text(open, "(");
    Markup close;
    markup_add_tag(close, "<br></FONT>");
    Markup banner;
    markup_add_text(banner, "--- New conversation ---");
    markup_add_tag(banner, "<br>");
    // The "(" , the address and ")" are separate pieces, so per-piece substitution cannot read an
    // address "A" as the code "(A)".
    return {first, text_piece(l.sender), open, text_piece(l.address), text_piece(")"), close,
            banner};
}

std::vector<Markup> render_stamp(const ChatLine& l) {
    return {text_piece("[" + chat_timestamp(l.time) + "]")};
}

std::vector<Markup> render_own(const ChatLine& l, bool queued) {
    Markup m;
    markup_add_tag(m, "<FONT COLOR = \"RED\">");
    markup_add_text(m, clean_text(l.sender) + (queued ? " says[q]: " : " says: "));
    markup_add_tag(m, "</FONT>");
    // The user's own text is shown as the peer's client will show it.
    for (MarkupToken& t : sanitize_network_html(l.body))
        m.push_back(std::move(t));
    markup_add_tag(m, "<BR>");
    return {m};
}

std::vector<Markup> render_incoming(const ChatLine& l) {
    Markup a;
    // time 0 means no timestamp, so no "[...]" prefix.
    if (l.time)
        markup_add_text(a, "[" + chat_timestamp(l.time) + "]");
    markup_add_tag(a, "<FONT COLOR=\"BLUE\">");
    markup_add_text(a, clean_text(l.sender) + " says:");
    markup_add_tag(a, "</FONT>");
    markup_add_text(a, " ");
    Markup br;
    markup_add_tag(br, "<BR>");
    return {a, sanitize_network_html(l.body), br};
}

std::vector<Markup> render_presence(const ChatLine& l, bool online) {
    Markup m;
    markup_add_tag(m, "<B>");
    markup_add_text(m, clean_text(l.sender) + " (" + clean_text(l.address) +
                           (online ? ")\nis online." : ") is offline."));
    markup_add_tag(m, "<br></B>");
    return {m};
}

} // namespace

std::string chat_timestamp(std::time_t t) {
    // tm_mon counts from 0 and tm_year from 1900, hence the +1 and +1900; snprintf truncates to
    // the 64-byte buffer rather than overrunning it.
    std::tm tm{};
    localtime_r(&t, &tm);
    char text[64];
    std::snprintf(text, sizeof text, "%02d/%02d/%04d %02d:%02d:%02d", tm.tm_mon + 1, tm.tm_mday,
                  tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
    return text;
}

std::vector<Markup> render_chat_line(const ChatLine& line) {
    switch (line.kind) {
    case ChatLineKind::Header:
        return render_header(line);
    case ChatLineKind::Stamp:
        return render_stamp(line);
    case ChatLineKind::Own:
        return render_own(line, false);
    case ChatLineKind::OwnQueued:
        return render_own(line, true);
    case ChatLineKind::Incoming:
        return render_incoming(line);
    case ChatLineKind::Online:
        return render_presence(line, true);
    case ChatLineKind::Offline:
        return render_presence(line, false);
    }
    // Reached only for a kind outside the named enumerators: no pieces.
    return {};
}

std::vector<std::string> chat_line_html(const ChatLine& line) {
    std::vector<std::string> pieces;
    for (const Markup& piece : render_chat_line(line))
        pieces.push_back(markup_html(substitute_emoticons(piece)));
    return pieces;
}

std::string chat_display_name(const std::string& fromJid, const std::string& nickname) {
    if (!nickname.empty())
        return nickname;
    // Without a nickname, the part before the first '@' of the bare JID is used: "user@host" gives
    // "user", and a bare JID with no '@' is returned whole.
    const std::string_view bare = jid_split_text(fromJid).bare;
    const size_t at = bare.find('@');
    return std::string(at == std::string_view::npos ? bare : bare.substr(0, at));
}
