// Fuzzed texts and formatting runs through the rich-text writer: runs that overlap, leave the
// text or split a surrogate pair. The stretches must cover the text exactly once, neighbours must
// differ, and the document must be ASCII with every group it opens closed.
// Input: see RichTextInput.h.
#include "RichTextInput.h"

#include <QuenmarCore/History/DictationRichText.h>

#include <cstdlib>

using namespace quenmar;

namespace {

void check(bool condition)
{
    if (!condition)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const FormattedText input = richTextFuzzInput(data, size);
    const QString &text = input.text;
    const std::optional<TextFormatting> &formatting = input.formatting;

    const QList<DictationRichText::Span> spans = DictationRichText::attributed(text, formatting);
    qsizetype next = 0;
    for (qsizetype i = 0; i < spans.size(); ++i) {
        check(spans.at(i).start == next && spans.at(i).length > 0);
        check(i == 0 || !(spans.at(i).style == spans.at(i - 1).style));
        next += spans.at(i).length;
    }
    check(next == text.size());

    const QByteArray rtf = DictationRichText::rtf(input, 0x252923);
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
