#include "plugins/frame/service_buffers.h"

#include <algorithm>
#include <cstring>

MServiceBuffers& ServiceBuffers() {
    static MServiceBuffers buffers;
    return buffers;
}

std::u16string_view CutText(std::u16string_view text, std::size_t maxUnits) {
    if (text.size() <= maxUnits)
        return text;
    std::size_t n = maxUnits;
    // A high surrogate at the end would lose its partner.
    if (n > 0 && text[n - 1] >= 0xD800 && text[n - 1] <= 0xDBFF)
        --n;
    return text.substr(0, n);
}

void StoreText(char16_t (&buffer)[kServiceBufferChars], std::u16string_view text) {
    text = CutText(text, kServiceBufferChars - 1);
    if (TextOf(buffer) == text)
        return;
    // Terminate first at the new length's end so that a reader never runs
    // past the buffer while the copy is under way.
    buffer[text.size()] = u'\0';
    std::copy(text.begin(), text.end(), buffer);
    std::fill(buffer + text.size(), buffer + kServiceBufferChars, u'\0');
}

std::u16string_view TextOf(const char16_t (&buffer)[kServiceBufferChars]) {
    std::size_t n = 0;
    while (n < kServiceBufferChars && buffer[n])
        ++n;
    return {buffer, n};
}
