/*
 * Maps emoticon codes in chat text to picture names, picture names to bitmap resource ids, and
 * replaces codes in Markup with IMG tags. substitute_emoticons walks kEmoticonCodes in array order
 * and, for each code, rewrites only its first occurrence in a Text token outside a link, splitting
 * that token around a new Tag token; later codes see the split tokens, so they never match inside
 * a tag. The sanitiser uses EmoticonTag to write an allowed IMG and EmoticonResourceId to check
 * its SRC.
 */
#include "chat/emoticons.h"

#include <iterator>

// Order matters because a code is replaced before any code listed after it: "O:-)" precedes ":-)",
// so the text "O:-)" becomes one GOOD picture rather than "O" plus a HAPPY one, and ":))" precedes
// ":)" the same way.
const EmoticonCode kEmoticonCodes[79] = {
    {"O:-)", "IDB_EMOTICON_GOOD"},       {"O:)", "IDB_EMOTICON_GOOD"},
    {"(A)", "IDB_EMOTICON_GOOD"},        {">:)", "IDB_EMOTICON_ANGRY"},
    {":-)", "IDB_EMOTICON_HAPPY"},       {":))", "IDB_EMOTICON_HAPPY"},
    {":)", "IDB_EMOTICON_HAPPY"},        {":>", "IDB_EMOTICON_HAPPY"},
    {":\\>", "IDB_EMOTICON_HAPPY"},      {":-C", "IDB_EMOTICON_ANGRY"},
    {":C", "IDB_EMOTICON_ANGRY"},        {"X-(", "IDB_EMOTICON_ANGRY"},
    {":@", "IDB_EMOTICON_ANGRY"},        {":-D", "IDB_EMOTICON_SHOUT"},
    {":D", "IDB_EMOTICON_SHOUT"},        {":-B", "IDB_EMOTICON_TONGUE"},
    {":B", "IDB_EMOTICON_TONGUE"},       {":((", "IDB_EMOTICON_CRY"},
    {":'(", "IDB_EMOTICON_CRY"},         {":-(", "IDB_EMOTICON_SAD"},
    {":(", "IDB_EMOTICON_SAD"},          {":-[", "IDB_EMOTICON_SAD"},
    {":-|", "IDB_EMOTICON_MAD"},         {":|", "IDB_EMOTICON_MAD"},
    {":-/", "IDB_EMOTICON_CONFUSED"},    {":-S", "IDB_EMOTICON_SERIOUS"},
    {":S", "IDB_EMOTICON_SERIOUS"},      {":-$", "IDB_EMOTICON_CONFUSED"},
    {":$", "IDB_EMOTICON_CONFUSED"},     {"<3", "IDB_EMOTICON_LOVE"},
    {"{>", "IDB_EMOTICON_LOVE"},         {"(L)", "IDB_EMOTICON_LOVE"},
    {"(l)", "IDB_EMOTICON_LOVE"},        {":-*", "IDB_EMOTICON_LIPS"},
    {":-X", "IDB_EMOTICON_LIPS"},        {":-x", "IDB_EMOTICON_LIPS"},
    {":X", "IDB_EMOTICON_LIPS"},         {":x", "IDB_EMOTICON_LIPS"},
    {"O-O", "IDB_EMOTICON_EYES"},        {"@-}--", "IDB_EMOTICON_FLOWER"},
    {"*", "IDB_EMOTICON_STAR"},          {"(*)", "IDB_EMOTICON_STAR"},
    {":P", "IDB_EMOTICON_TONGUE"},       {":p", "IDB_EMOTICON_TONGUE"},
    {":-p", "IDB_EMOTICON_TONGUE"},      {"B-)", "IDB_EMOTICON_COOL"},
    {"8-)", "IDB_EMOTICON_COOL"},        {"(H)", "IDB_EMOTICON_COOL"},
    {":O", "IDB_EMOTICON_SHOCKED"},      {":o", "IDB_EMOTICON_SHOCKED"},
    {":-o", "IDB_EMOTICON_SHOCKED"},     {":-O", "IDB_EMOTICON_SHOCKED"},
    {":-0", "IDB_EMOTICON_SHOCKED"},     {";-)", "IDB_EMOTICON_WINK"},
    {";)", "IDB_EMOTICON_WINK"},         {"=-O", "IDB_EMOTICON_SHOCKED"},
    {":-!", "IDB_EMOTICON_SHOCKED"},     {"I-)", "IDB_EMOTICON_MOON"},
    {"(S)", "IDB_EMOTICON_MOON"},        {"=;", "IDB_EMOTICON_ALIEN"},
    {"(U)", "IDB_EMOTICON_BROKENHEART"}, {"(T)", "IDB_EMOTICON_PHONE"},
    {"(C)", "IDB_EMOTICON_COFFEE"},      {"(I)", "IDB_EMOTICON_IDEA"},
    {"(K)", "IDB_EMOTICON_LIPS"},        {"(F)", "IDB_EMOTICON_ROSE"},
    {"(P)", "IDB_EMOTICON_CAMERA"},      {"(E)", "IDB_EMOTICON_EMAIL"},
    {"(8)", "IDB_EMOTICON_NOTE"},        {"(@)", "IDB_EMOTICON_CAT"},
    {"(&)", "IDB_EMOTICON_DOG"},         {"(~)", "IDB_EMOTICON_FILM"},
    {"(^)", "IDB_EMOTICON_CAKE"},        {"(G)", "IDB_EMOTICON_GIFT"},
    {"(O)", "IDB_EMOTICON_CLOCK"},       {"(|)", "IDB_EMOTICON_MAD"},
    {"({)", "IDB_EMOTICON_LEFTHUG"},     {"(M)", "IDB_EMOTICON_MSN"},
    {"(W)", "IDB_EMOTICON_WILTED"},
};

// Searched linearly in this order, stopping at the first equal name, so a name listed twice yields
// the earlier entry's id.
const EmoticonImage kEmoticonImages[64] = {
    {"IDB_EMOTICON_GOOD", 122},        {"IDB_EMOTICON_HAPPY", 123},
    {"IDB_EMOTICON_TONGUE", 126},      {"IDB_EMOTICON_CRY", 127},
    {"IDB_EMOTICON_ANGRY", 125},       {"IDB_EMOTICON_SAD", 131},
    {"IDB_EMOTICON_MAD", 130},         {"IDB_EMOTICON_CONFUSED", 129},
    {"IDB_EMOTICON_SERIOUS", 132},     {"IDB_EMOTICON_LOVE", 128},
    {"IDB_EMOTICON_BAD", 133},         {"IDB_EMOTICON_BIRTHDAYCAKE", 134},
    {"IDB_EMOTICON_BROKENHEART", 135}, {"IDB_EMOTICON_CAKE", 136},
    {"IDB_EMOTICON_CAMERA", 137},      {"IDB_EMOTICON_CAT", 138},
    {"IDB_EMOTICON_CATFACE", 139},     {"IDB_EMOTICON_CLOCK", 140},
    {"IDB_EMOTICON_COFFEE", 141},      {"IDB_EMOTICON_COFFEECUP", 142},
    {"IDB_EMOTICON_COOL", 143},        {"IDB_EMOTICON_DEAD", 144},
    {"IDB_EMOTICON_DOG", 145},         {"IDB_EMOTICON_DOGFACE", 146},
    {"IDB_EMOTICON_EMAIL", 147},       {"IDB_EMOTICON_EMBARRASSED", 148},
    {"IDB_EMOTICON_YELL", 149},        {"IDB_EMOTICON_FILM", 150},
    {"IDB_EMOTICON_FILMS", 151},       {"IDB_EMOTICON_FIRE", 152},
    {"IDB_EMOTICON_FLOWER", 153},      {"IDB_EMOTICON_GIFT", 154},
    {"IDB_EMOTICON_GIFTWITHBOW", 155}, {"IDB_EMOTICON_ICE", 156},
    {"IDB_EMOTICON_IDEA", 157},        {"IDB_EMOTICON_INLOVE", 158},
    {"IDB_EMOTICON_KISSY", 159},       {"IDB_EMOTICON_LEFTHUG", 160},
    {"IDB_EMOTICON_LIGHTBULB", 161},   {"IDB_EMOTICON_MOON", 182},
    {"IDB_EMOTICON_LIPS", 162},        {"IDB_EMOTICON_MESSENGERICON", 163},
    {"IDB_EMOTICON_MONEY", 164},       {"IDB_EMOTICON_NOTE", 166},
    {"IDB_EMOTICON_PEACE", 167},       {"IDB_EMOTICON_PHONE", 168},
    {"IDB_EMOTICON_REDHEART", 169},    {"IDB_EMOTICON_REDROSE", 170},
    {"IDB_EMOTICON_ROBO", 171},        {"IDB_EMOTICON_ROSE", 172},
    {"IDB_EMOTICON_SHOCKED", 173},     {"IDB_EMOTICON_SHOUT", 174},
    {"IDB_EMOTICON_SLEEP", 175},       {"IDB_EMOTICON_STAR", 176},
    {"IDB_EMOTICON_TELEPHONE", 177},   {"IDB_EMOTICON_THUNDER", 178},
    {"IDB_EMOTICON_TOOTH", 179},       {"IDB_EMOTICON_WARNING", 180},
    {"IDB_EMOTICON_MSN", 181},         {"IDB_EMOTICON_EYES", 185},
    {"IDB_EMOTICON_WINK", 183},        {"IDB_EMOTICON_MOON", 182},
    {"IDB_EMOTICON_ALIEN", 186},       {"IDB_EMOTICON_WILTED", 184},
};

// The name goes in unescaped; substitute_emoticons passes table names, and the sanitiser passes
// only a SRC that EmoticonResourceId matched.
std::string EmoticonTag(std::string_view imageName) {
    return "<IMG SRC = \"" + std::string(imageName) + "\"></IMG>";
}

// Exact, case-sensitive comparison; -1 for any name not in the table.
int EmoticonResourceId(std::string_view imageName) {
    for (const EmoticonImage& image : kEmoticonImages)
        if (imageName == image.name)
            return image.resourceId;
    return -1;
}

Markup substitute_emoticons(const Markup& m) {
    // Works on a copy; the caller's Markup is left unchanged.
    Markup out = m;
    for (const EmoticonCode& row : kEmoticonCodes) {
        const std::string_view code = row.code;
        // Reset for each code because each code rescans from the first token; a tag starting "<A "
        // opens a link and "</A>" closes it, the forms the sanitiser writes.
        bool inLink = false; // a link's text is its address: no pictures in it
        for (size_t k = 0; k < out.size(); ++k) {
            if (out[k].kind == MarkupToken::Tag) {
                if (out[k].value.rfind("<A ", 0) == 0)
                    inLink = true;
                else if (out[k].value == "</A>")
                    inLink = false;
            }
            if (out[k].kind != MarkupToken::Text || inLink)
                continue;
            // Example with ":)" on the token "hi :) :)": at is 3, the token becomes "hi ", the
            // picture tag and a new text " :)" follow it, and the loop stops, so the second ":)"
            // stays text.
            const size_t at = out[k].value.find(code);
            if (at == std::string::npos)
                continue;
            std::string after = out[k].value.substr(at + code.size());
            out[k].value.resize(at);
            Markup inserted;
            markup_add_tag(inserted, EmoticonTag(row.image));
            markup_add_text(inserted, after);
            auto next = out.begin() + std::ptrdiff_t(k + 1);
            out.insert(next, inserted.begin(), inserted.end());
            // When the code began the token, its left part is empty and the token is dropped
            // rather than kept as empty text.
            if (out[k].value.empty())
                out.erase(out.begin() + std::ptrdiff_t(k));
            break; // only the first occurrence of each code
        }
    }
    return out;
}

std::string SubstituteEmoticons(std::string_view text) {
    Markup m;
    markup_add_text(m, text);
    // Codes are matched before markup_html escapes the text, so "<3" is found as typed, not as
    // "&lt;3".
    return markup_html(substitute_emoticons(m));
}
