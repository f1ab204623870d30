#pragma once
// One line of a conversation as a value, and the pieces it is written as.
// Each kind has its own render function; the fixed texts are the program's
// own markup, while names, addresses and bodies are text from outside:
// names and addresses are always shown as text, bodies keep only the simple
// formatting the sanitiser allows.

#include <ctime>
#include <string>
#include <vector>

#include "chat/markup.h"

enum class ChatLineKind {
    Header,    // "Chat with" block: sender = nickname, address = bare JID
    Stamp,     // the own line's separate "[time]" piece
    Own,       // the user's line: sender = own name
    OwnQueued, // the same, when the session queued it
    Incoming,  // sender = display name; time = 0 unless timestamps are on
    Online,    // presence: sender = nickname, address = bare JID
    Offline,
};

struct ChatLine {
    ChatLineKind kind = ChatLineKind::Incoming;
    std::string sender;
    std::string address;
    std::time_t time = 0; // 0: no timestamp
    std::string body;
};

// "%02d/%02d/%04d %02d:%02d:%02d", month first, in local time.
std::string chat_timestamp(std::time_t t);

// The pieces of a line, each written and wrapped in the font on its own.
std::vector<Markup> render_chat_line(const ChatLine& line);

// The pieces as HTML, after the emoticon substitution.
std::vector<std::string> chat_line_html(const ChatLine& line);

// The name for an incoming message: the roster nickname when there is one,
// else the user part of the bare JID, else the whole bare JID.
std::string chat_display_name(const std::string& fromJid, const std::string& nickname);
