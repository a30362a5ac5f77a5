#pragma once

// The rich-text writer's fuzz input as a formatted text, for the fuzz target and for the tests
// that read its seeds back. Byte 0 is the number of runs; each run is 6 bytes (start and length
// as signed 16-bit numbers, a style byte, a heading byte); the rest is the text as raw UTF-16 units.
#include <QuenmarCore/History/TextFormatting.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace quenmar {

inline FormattedText richTextFuzzInput(const uint8_t *data, size_t size)
{
    auto signed16 = [](const uint8_t *bytes) {
        qint16 value = 0;
        std::memcpy(&value, bytes, sizeof value);
        return value;
    };
    FormattedText input;
    if (size < 1)
        return input;
    const size_t count = data[0];
    size_t at = 1;
    TextFormatting formatting;
    for (size_t i = 0; i < count && at + 6 <= size; ++i, at += 6) {
        TextFormatting::Run run;
        run.start = signed16(data + at);
        run.length = signed16(data + at + 2);
        run.bold = data[at + 4] & 1;
        run.italic = data[at + 4] & 2;
        run.underline = data[at + 4] & 4;
        run.heading = qint8(data[at + 5]);
        formatting.runs.append(run);
    }
    for (; at + 1 < size; at += 2)
        input.text.append(QChar(char16_t(data[at] | (data[at + 1] << 8))));
    input.formatting = formatting;
    return input;
}

} // namespace quenmar
