#pragma once
// Canned phrases for building a sentence: the phrase file of the device
// folder, read with expat. Each "QuickPhrase" element is one phrase with an
// id, a text ("phrasetext") and the ids of the phrases that may follow it
// ("rphraseids", separated by single spaces); a "root" attribute makes it a
// starting phrase.
//
// The reader is bounded: a file above kPhraseFileMaxBytes is not parsed, a
// document type (whose entities could expand without limit) ends the
// reading, and texts and lists are capped.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class MQuickPhrase {
  public:
    virtual ~MQuickPhrase() = default;
    std::string text;
    std::string id;
    uint8_t isRoot = 0;
    std::vector<std::string> nextIds;
};

inline constexpr const char* kPhraseFilePath = "\\WINDOWS\\QuickPhrase.xml";
inline constexpr size_t kPhraseFileMaxBytes = 1 << 20;
inline constexpr size_t kPhraseMaxCount = 10000;
inline constexpr size_t kPhraseTextMaxBytes = 1024;
inline constexpr size_t kPhraseMaxNextIds = 256;

enum class PhraseFileStatus {
    Read,      // the whole file was read
    Missing,   // no file, or it cannot be read: no phrases
    Empty,     // an empty file: no phrases
    TooLarge,  // larger than kPhraseFileMaxBytes: not read, no phrases
    Malformed, // not well-formed: the phrases before the fault are kept
};

struct PhraseFile {
    PhraseFileStatus status = PhraseFileStatus::Missing;
    std::vector<std::unique_ptr<MQuickPhrase>> phrases; // in document order
    std::string detail; // what was wrong, for the user; "" when read
};

PhraseFile parse_phrases(std::string_view xml);
// Reads a device file through device_open: a link leading out of the device
// folder, or anything but a regular file, counts as Missing.
PhraseFile read_phrase_file(std::string_view devicePath = kPhraseFilePath);
// The first phrase with that id, or null.
const MQuickPhrase* find_phrase(const PhraseFile& file, std::string_view id);
