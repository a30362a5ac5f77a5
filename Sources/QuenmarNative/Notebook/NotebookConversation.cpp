/*
 * Joins a meeting's finished blocks and the words still being recognised into one string, then
 * marks the tail of that string for dimming. The length of the interim tail travels with the text,
 * which lets the drawing step find it without searching. Block text is remembered per thread, so a
 * call that brings the same list again skips the joining.
 */
#include "QuenmarNative/Notebook/NotebookConversation.h"

#include "QuenmarCore/Meetings/MeetingCleanBlock.h"
#include "QuenmarCore/Support/TextMemo.h"
#include "QuenmarCore/Support/TextUnits.h"

#include <QStringBuilder>

namespace quenmar::NotebookConversation {

namespace {

// Merges several lambdas into one callable, from which std::visit picks the overload for the row's
// type. An alternative without a matching lambda fails to compile.
template<class... Ts>
struct Overloaded : Ts...
{
    using Ts::operator()...;
};
// Clang 16, which builds the fuzzers, does not deduce an aggregate's arguments by itself.
template<class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

void appendBlock(QString &out, const QString &block)
{
    bool first = true;
    for (const MeetingCleanBlock::Row &row : MeetingCleanBlock::rows(block)) {
        // The newline goes before later rows, so a block never gains a trailing one from here.
        if (!first)
            out += QLatin1Char('\n');
        first = false;
        std::visit(Overloaded{
                       [&](const MeetingCleanBlock::Paragraph &p) { out += p.text; },
                       [&](const MeetingCleanBlock::Bullet &b) { out += QStringLiteral("• ") % b.text; },
                       [&](const MeetingCleanBlock::Number &n) {
                           out += QString::number(n.number) % QStringLiteral(". ") % n.text;
                       },
                   },
                   row);
    }
}

} // namespace

// The blocks' text changes only when the turns do, far less often than the interim words.
struct BlocksMemo
{
    TextMemo<QString> rendered;
    bool filled = false;
    QStringList blocks; // a copy, so changed blocks are never the same storage
    QString text;
};

QString blocksText(const QStringList &blocks)
{
    thread_local BlocksMemo memo;
    // Equal size and data pointer mean the same implicitly shared list, so no strings are
    // compared. The copy held in the memo makes a caller's later edit detach to new storage, which
    // this test then notices.
    if (memo.filled && memo.blocks.size() == blocks.size() && memo.blocks.constData() == blocks.constData())
        return memo.text;
    QString text;
    qsizetype size = 0;
    // The 4 covers the two separating newlines and a little row markup; a low guess merely costs a
    // reallocation.
    for (const QString &b : blocks)
        size += b.size() + 4;
    text.reserve(size);
    for (qsizetype i = 0; i < blocks.size(); ++i) {
        if (i > 0)
            text += QStringLiteral("\n\n");
        text += memo.rendered.value(blocks[i], [&] {
            QString block;
            appendBlock(block, blocks[i]);
            return block;
        });
    }
    memo.rendered.endPass();
    memo.blocks = blocks;
    memo.text = text;
    memo.filled = true;
    return text;
}

ConversationText liveConversationText(const QStringList &blocks, const QString &interim)
{
    ConversationText result;
    result.text = blocksText(blocks);
    const QString words = Text::trimmed(interim);
    if (words.isEmpty())
        return result;
    if (!result.text.isEmpty())
        result.text += QStringLiteral("\n\n");
    result.text += words;
    // Measured after trimming: block "Hi" with interim " yes " gives "Hi", a blank line and "yes",
    // with length 3.
    result.interimLength = words.size();
    return result;
}

ConversationRendering conversationRendering(const QString &text, qsizetype interimLength, const QColor &dimmed)
{
    ConversationRendering rendering{text, {}};
    // The clamp keeps the start from going negative: 10 units of text with 3 interim ones give
    // start 7, length 3.
    const qsizetype n = std::min(text.size(), interimLength);
    if (n > 0) {
        QTextLayout::FormatRange range;
        range.start = int(text.size() - n);
        range.length = int(n);
        range.format.setForeground(dimmed);
        rendering.formats.append(range);
    }
    return rendering;
}

// Transcript abc at revision 3 gives abc-3-true while recording and abc-3-false afterwards, so
// stopping alone changes the key.
QString cleanupKey(const QString &transcriptID, qint64 sourceRevision, bool recording)
{
    return transcriptID % QLatin1Char('-') % QString::number(sourceRevision) % QLatin1Char('-')
           % (recording ? QStringLiteral("true") : QStringLiteral("false"));
}

} // namespace quenmar::NotebookConversation
