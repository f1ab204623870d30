/*
 * Reads the vCard file named by the only argument through contact_read_fd and starts a chat with
 * its first card via StartChatWithContact. Failures before the chat attempt, and a program that
 * will not start, are reported through tell, which writes both to standard error and to a message
 * box.
 */
#include "addin/contact_command.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "addin/contact_chat.h"
#include "addin/program_path.h"
#include "platform/core/contacts_store.h"
#include "platform/core/wide_text.h"
#include "platform/window/window.h"

namespace {

int tell(const std::string& text) {
    std::fprintf(stderr, "palavero-contact: %s\n", text.c_str());
    std::u16string wide = wide_from_utf8(text, 1024);
    msgbox_show(nullptr, wide.c_str(), kAddinCaption, MB_OK | MB_ICONERROR);
    // Always 1, so a failing path can return tell's result as its exit code.
    return 1;
}

std::string read_problem(const contact_read& read) {
    switch (read.status) {
    case contact_read_status::ok:
        return {};
    case contact_read_status::not_found:
    case contact_read_status::unreadable:
        return "it is not a readable file";
    case contact_read_status::too_large:
        return "it is larger than 16 MiB";
    case contact_read_status::damaged:
        break;
    }
    // A damaged file is explained by the card parser's own status, with the line where it failed
    // when that is known.
    std::string text = vcard_status_text(read.cards.status);
    if (read.cards.line > 0)
        text += " (line " + std::to_string(read.cards.line) + ")";
    return text;
}

} // namespace

int RunContactCommand(int argc, char** argv) {
    if (argc != 2 || !argv[1] || !*argv[1]) {
        std::fprintf(stderr, "usage: palavero-contact FILE.vcf\n");
        return 2;
    }
    const std::string file = argv[1];
    // O_NONBLOCK keeps a FIFO from hanging the open, O_NOCTTY keeps a terminal device from
    // becoming the controlling terminal, and O_CLOEXEC keeps the descriptor out of the started
    // program.
    int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return tell("Cannot open the contact card " + file + ": " + std::strerror(errno) + ".");
    contact_read read = contact_read_fd(fd);
    ::close(fd);
    if (read.status != contact_read_status::ok || read.cards.cards.empty())
        return tell("Cannot read the contact card " + file + ": " + read_problem(read) + ".");
    // A file of several cards (an exported address book) stands for a
    // selection: the first contact is the one.
    switch (StartChatWithContact(read.cards.cards.front())) {
    case ContactChat::Started:
        return 0;
    case ContactChat::NoAddress:
    case ContactChat::InvalidAddress:
        // StartChatWithContact has already shown its Email3 box for these, so a second message
        // would only repeat it.
        return 1;
    case ContactChat::NotStarted:
        break;
    }
    return tell("Cannot start " + PalaveroProgramPath() + ".");
}
