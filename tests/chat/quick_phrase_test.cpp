// The phrase file: what is read from it, and what a missing, empty, huge or
// malformed file gives.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "chat/quick_phrase.h"
#include "platform/core/temp_device.h"

namespace {

// Renders every phrase as "[id:text]", with "*" after the id of a root phrase, so one string
// compare checks ids, root flags, texts and their order at once; a root phrase "10" with text "a"
// gives "[10*:a]".
std::string texts(const PhraseFile& f) {
    std::string all;
    for (const auto& p : f.phrases)
        all += "[" + p->id + (p->isRoot ? "*" : "") + ":" + p->text + "]";
    return all;
}

TEST(QuickPhrase, ReadsPhrasesIdsRootsAndFollowers) {
    // The root element's name is not checked, a phrase nested in another element is still found,
    // and an unknown child element is passed over. An empty root attribute still marks a root, a
    // missing phraseid gives an empty id, and the entity and the line break inside phrasetext are
    // kept as decoded text.
    const PhraseFile f = parse_phrases(R"(<?xml version="1.0"?>
<anything>
  <QuickPhrase phraseid="2"><phrasetext>?</phrasetext></QuickPhrase>
  <QuickPhrase phraseid="10" root="">
    <phrasetext>Fish &amp;
chips</phrasetext>
    <rphraseids>20 21</rphraseids>
  </QuickPhrase>
  <group><QuickPhrase><phrasetext>no id</phrasetext><rphraseids> a  b </rphraseids></QuickPhrase></group>
  <QuickPhrase phraseid="20"><ignored>x</ignored><phrasetext>late</phrasetext></QuickPhrase>
</anything>)");
    EXPECT_EQ(f.status, PhraseFileStatus::Read);
    EXPECT_EQ(texts(f), "[2:?][10*:Fish &\nchips][:no id][20:late]");
    EXPECT_EQ(f.phrases[1]->nextIds, (std::vector<std::string>{"20", "21"}));
    // The followers are split on each single space with empty fields kept, so " a  b " gives "",
    // "a", "", "b", "".
    EXPECT_EQ(f.phrases[2]->nextIds, (std::vector<std::string>{"", "a", "", "b", ""}));
    EXPECT_TRUE(f.phrases[3]->nextIds.empty());
    ASSERT_NE(find_phrase(f, "20"), nullptr);
    EXPECT_EQ(find_phrase(f, "20")->text, "late");
    EXPECT_EQ(find_phrase(f, "99"), nullptr);
}

TEST(QuickPhrase, FilesThatCannotBeReadWholeGiveAClearOutcome) {
    // The phrase is appended until the text is over kPhraseFileMaxBytes, so the file is at least
    // one byte past the limit and holds nothing but well-formed phrases.
    std::string huge = "<a>";
    while (huge.size() <= kPhraseFileMaxBytes)
        huge += "<QuickPhrase root=\"1\"><phrasetext>x</phrasetext></QuickPhrase>";
    huge += "</a>";
    const struct {
        const char* what;
        std::string xml;
        PhraseFileStatus status;
        const char* phrases;
    } cases[] = {
        {"empty", "", PhraseFileStatus::Empty, ""},
        {"huge", huge, PhraseFileStatus::TooLarge, ""},
        {"malformed after one phrase",
         "<a><QuickPhrase root=\"1\"><phrasetext>ok</phrasetext></QuickPhrase><b></a>",
         PhraseFileStatus::Malformed, "[*:ok]"},
        {"not XML", "just text", PhraseFileStatus::Malformed, ""},
        {"entity expansion",
         "<!DOCTYPE a [<!ENTITY x \"xxxxxxxxxx\"><!ENTITY y \"&x;&x;&x;&x;&x;&x;\">]>"
         "<a><QuickPhrase><phrasetext>&y;</phrasetext></QuickPhrase></a>",
         PhraseFileStatus::Malformed, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const PhraseFile f = parse_phrases(c.xml);
        EXPECT_EQ(f.status, c.status);
        EXPECT_EQ(texts(f), c.phrases);
        // Every outcome other than Read comes with a detail text.
        EXPECT_FALSE(f.detail.empty());
    }
}

TEST(QuickPhrase, LongTextsAreCut) {
    // 5000 bytes, which is more than kPhraseTextMaxBytes, so the text is cut to exactly that many
    // bytes.
    const std::string text(5000, 'w');
    const PhraseFile f =
        parse_phrases("<a><QuickPhrase><phrasetext>" + text + "</phrasetext></QuickPhrase></a>");
    ASSERT_EQ(f.phrases.size(), 1u);
    EXPECT_EQ(f.phrases[0]->text.size(), kPhraseTextMaxBytes);
}

TEST(QuickPhrase, TheInstalledFileIsReadFromTheDeviceFolder) {
    TempDevice device;
    // With no path given, the installed phrase file of the device folder is read, and it holds at
    // least ids 1 to 4.
    const PhraseFile f = read_phrase_file();
    EXPECT_EQ(f.status, PhraseFileStatus::Read) << f.detail;
    for (const char* id : {"1", "2", "3", "4"})
        EXPECT_NE(find_phrase(f, id), nullptr) << id;
}

TEST(QuickPhrase, OnlyRegularFilesInsideTheDeviceFolderAreRead) {
    TempDevice device;
    const std::string windows = device.dir() + "/WINDOWS";
    ASSERT_EQ(read_phrase_file().status, PhraseFileStatus::Read); // fills the device
    // Only spaces, yet TooLarge rather than Malformed: the size is judged before any parsing.
    std::ofstream(windows + "/big.xml") << std::string(kPhraseFileMaxBytes + 1, ' ');
    std::ofstream(device.base() + "/outside.xml")
        << "<a><QuickPhrase root=\"1\"><phrasetext>planted</phrasetext></QuickPhrase></a>";
    // The link sits inside WINDOWS but names a file outside the device folder, and it reads as
    // Missing.
    std::filesystem::create_symlink(device.base() + "/outside.xml", windows + "/out.xml");
    // A named pipe would block a plain open until a writer came; it reads as Missing.
    ASSERT_EQ(mkfifo((windows + "/fifo.xml").c_str(), 0600), 0);
    const struct {
        const char* path;
        PhraseFileStatus status;
    } cases[] = {
        {"\\WINDOWS\\none.xml", PhraseFileStatus::Missing},
        {"\\WINDOWS\\big.xml", PhraseFileStatus::TooLarge},
        {"\\WINDOWS\\out.xml", PhraseFileStatus::Missing},  // a link leading out
        {"\\WINDOWS\\fifo.xml", PhraseFileStatus::Missing}, // must not block
        {"\\WINDOWS", PhraseFileStatus::Missing},
        {"..\\outside.xml", PhraseFileStatus::Missing},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        // Paths use backslashes and are resolved under the device folder; a folder or a path
        // climbing out with ".." also reads as Missing, and no case yields any phrase.
        const PhraseFile f = read_phrase_file(c.path);
        EXPECT_EQ(f.status, c.status);
        EXPECT_TRUE(f.phrases.empty());
    }
}

} // namespace
