// Fuzzed texts and formatting runs through the rich-text writer: runs that overlap, leave the
// text or split a surrogate pair. The stretches must cover the text exactly once, neighbours must
// differ, and the document must be ASCII with every group it opens closed.
//
// Input: byte 0 is the number of runs; each run is 6 bytes (start and length as signed 16-bit
// numbers, a style byte, a heading byte); the rest is the text as raw UTF-16 units.
#include <QuenmarCore/History/DictationRichText.h>

#include <cstdlib>
#include <cstring>

using namespace quenmar;

namespace {

void check(bool condition)
{
    if (!condition)
        std::abort();
}

qint16 signed16(const uint8_t *bytes)
{
    qint16 value = 0;
    std::memcpy(&value, bytes, sizeof value);
    return value;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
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
    QString text;
    for (; at + 1 < size; at += 2)
        text.append(QChar(char16_t(data[at] | (data[at + 1] << 8))));

    const QList<DictationRichText::Span> spans = DictationRichText::attributed(text, formatting);
    qsizetype next = 0;
    for (qsizetype i = 0; i < spans.size(); ++i) {
        check(spans.at(i).start == next && spans.at(i).length > 0);
        check(i == 0 || !(spans.at(i).style == spans.at(i - 1).style));
        next += spans.at(i).length;
    }
    check(next == text.size());

    const QByteArray rtf = DictationRichText::rtf({text, formatting}, 0x252923);
    int depth = 0;
    for (qsizetype i = 0; i < rtf.size(); ++i) {
        const char c = rtf.at(i);
        check(c == '\n' || (c >= 0x20 && c < 0x7F));
        if (c == '\\') {
            ++i; // an escaped brace or backslash is text
            check(i < rtf.size());
            continue;
        }
        if (c == '{')
            ++depth;
        if (c == '}')
            --depth;
        check(depth > 0 || (depth == 0 && i + 1 == rtf.size()));
    }
    check(depth == 0);
    return 0;
}
