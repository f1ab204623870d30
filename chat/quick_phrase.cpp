/*
 * Reads the phrase XML through expat callbacks that share one `Reader`. `parse_phrases` registers
 * the handlers, and `on_start` creates an `MQuickPhrase` for each QuickPhrase element, making it
 * current. A phrasetext or rphraseids element sets `parseState`, so `on_text` gathers character
 * data into the phrase's text or into the ids buffer. `end_ids` splits that buffer at the next
 * start or end tag. A refusal by a handler stops expat and becomes Malformed with its reason,
 * while phrases built before it are kept. `read_phrase_file` reads a bounded number of bytes from
 * the device folder and hands them to `parse_phrases`.
 */
#include "chat/quick_phrase.h"

#include <expat.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/core/device_folder.h"

namespace {

// `current` points into `file->phrases`. The phrases are held by `unique_ptr`, so the pointer
// stays valid when the vector grows.
struct Reader {
    XML_Parser parser = nullptr;
    PhraseFile* file = nullptr;
    MQuickPhrase* current = nullptr;
    int parseState = 0; // 0 ignore, 1 inside phrasetext, 2 inside rphraseids
    std::string ids;    // character data of the open rphraseids
    bool refused = false;
    std::string refusal;
};

// `XML_FALSE` makes the stop final, so `XML_Parse` returns an error. `parse_phrases` checks
// `refused` first, so this reason replaces expat's own message.
void stop(Reader* r, const char* why) {
    r->refused = true;
    r->refusal = why;
    XML_StopParser(r->parser, XML_FALSE);
}

// Runs at every start and end tag but acts only when rphraseids text was being gathered. For
// example, "a  b " gives "a", "", "b", "". Ids past 256 are dropped.
void end_ids(Reader* r) {
    if (r->parseState != 2 || !r->current)
        return;
    // Single spaces separate ids; empty ids between two spaces count.
    std::vector<std::string> next;
    size_t start = 0;
    while (next.size() < kPhraseMaxNextIds) {
        const size_t space = r->ids.find(' ', start);
        // When no space is left, `npos - start` makes `substr` take the rest of the string.
        next.push_back(r->ids.substr(start, space - start));
        if (space == std::string::npos)
            break;
        start = space + 1;
    }
    r->current->nextIds = std::move(next);
}

// The count is checked before the push, so phrase number 10001 stops the parse. Attributes come as
// name/value pairs ending in null. A repeated `phraseid` keeps the last value, and `root` with any
// value marks a root.
void XMLCALL on_start(void* data, const XML_Char* name, const XML_Char** attrs) {
    auto* r = static_cast<Reader*>(data);
    end_ids(r);
    r->parseState = 0;
    if (std::strcmp(name, "QuickPhrase") == 0) {
        if (r->file->phrases.size() >= kPhraseMaxCount)
            return stop(r, "too many phrases");
        auto phrase = std::make_unique<MQuickPhrase>();
        for (int i = 0; attrs[i]; i += 2) {
            if (std::strcmp(attrs[i], "phraseid") == 0)
                phrase->id = attrs[i + 1];
            else if (std::strcmp(attrs[i], "root") == 0)
                phrase->isRoot = 1;
        }
        r->current = phrase.get();
        r->file->phrases.push_back(std::move(phrase));
    } else if (std::strcmp(name, "phrasetext") == 0) {
        r->parseState = 1;
        // Clearing here means a second phrasetext in a phrase replaces the first.
        if (r->current)
            r->current->text.clear();
    } else if (std::strcmp(name, "rphraseids") == 0) {
        r->parseState = 2;
        r->ids.clear();
    }
}

// Any end tag returns to ignoring, so text after a closing tag is not gathered.
void XMLCALL on_end(void* data, const XML_Char*) {
    auto* r = static_cast<Reader*>(data);
    end_ids(r);
    r->parseState = 0;
}

// Expat may split one run of text over several calls, so pieces are appended up to the cap. For
// example, with 1000 bytes of text held and a 100-byte piece arriving, 24 bytes are added.
void XMLCALL on_text(void* data, const XML_Char* s, int len) {
    auto* r = static_cast<Reader*>(data);
    if (!r->current)
        return;
    std::string& into = r->parseState == 1 ? r->current->text : r->ids;
    if (r->parseState == 0)
        return;
    // Text is capped at 1024 bytes and the ids buffer at 4096.
    const size_t cap = r->parseState == 1 ? kPhraseTextMaxBytes : kPhraseTextMaxBytes * 4;
    if (into.size() < cap)
        into.append(s, std::min(size_t(len), cap - into.size()));
}

// Any DOCTYPE, even one without entities, ends the parse.
void XMLCALL on_doctype(void* data, const XML_Char*, const XML_Char*, const XML_Char*, int) {
    stop(static_cast<Reader*>(data), "a document type is not allowed");
}

} // namespace

PhraseFile parse_phrases(std::string_view xml) {
    PhraseFile file;
    if (xml.empty()) {
        file.status = PhraseFileStatus::Empty;
        file.detail = "the phrase file is empty";
        return file;
    }
    // This check also keeps the size within `int` for `XML_Parse`.
    if (xml.size() > kPhraseFileMaxBytes) {
        file.status = PhraseFileStatus::TooLarge;
        file.detail =
            "the phrase file is larger than " + std::to_string(kPhraseFileMaxBytes / 1024) + " KB";
        return file;
    }
    Reader r;
    r.file = &file;
    r.parser = XML_ParserCreate(nullptr);
    if (!r.parser) {
        file.status = PhraseFileStatus::Missing;
        file.detail = "out of memory";
        return file;
    }
    XML_SetUserData(r.parser, &r);
    XML_SetElementHandler(r.parser, on_start, on_end);
    XML_SetCharacterDataHandler(r.parser, on_text);
    XML_SetStartDoctypeDeclHandler(r.parser, on_doctype);
    // `XML_TRUE` marks the whole buffer as the final piece.
    const XML_Status result = XML_Parse(r.parser, xml.data(), int(xml.size()), XML_TRUE);
    if (r.refused) {
        file.status = PhraseFileStatus::Malformed;
        file.detail = r.refusal;
    } else if (result != XML_STATUS_OK) {
        file.status = PhraseFileStatus::Malformed;
        file.detail = std::string(XML_ErrorString(XML_GetErrorCode(r.parser))) + " at line " +
                      std::to_string(XML_GetCurrentLineNumber(r.parser));
    } else {
        file.status = PhraseFileStatus::Read;
    }
    XML_ParserFree(r.parser);
    return file;
}

PhraseFile read_phrase_file(std::string_view devicePath) {
    PhraseFile missing;
    missing.detail = "the phrase file cannot be read";
    // Opened beneath the device folder, so a link planted there cannot make
    // us parse a file from elsewhere; non-blocking, so a fifo cannot hang
    // the dialog.
    const int fd = device_open(devicePath, O_RDONLY | O_NONBLOCK);
    if (fd < 0)
        return missing;
    struct stat st {};
    std::string xml;
    // Anything but a regular file, such as a fifo or directory, is treated like a missing file.
    bool failed = ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode);
    char buffer[4096];
    // One byte beyond the limit is enough to know the file is too large.
    while (!failed && xml.size() <= kPhraseFileMaxBytes) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n == 0)
            break;
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            failed = true;
        else
            xml.append(buffer, size_t(n));
    }
    ::close(fd);
    if (failed)
        return missing;
    return parse_phrases(xml);
}

// A linear search in document order, so with duplicate ids the first phrase wins.
const MQuickPhrase* find_phrase(const PhraseFile& file, std::string_view id) {
    for (const auto& p : file.phrases)
        if (p->id == id)
            return p.get();
    return nullptr;
}
