#include "QuenmarNative/Notebook/NotebookConversation.h"

#include "QuenmarCore/Meetings/MeetingCleanBlock.h"
#include "QuenmarCore/Support/TextUnits.h"

#include <QStringBuilder>

namespace quenmar::NotebookConversation {

namespace {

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

ConversationText liveConversationText(const QStringList &blocks, const QString &interim)
{
    ConversationText result;
    qsizetype size = 0;
    for (const QString &b : blocks)
        size += b.size() + 4;
    result.text.reserve(size + interim.size() + 2);
    for (qsizetype i = 0; i < blocks.size(); ++i) {
        if (i > 0)
            result.text += QStringLiteral("\n\n");
        appendBlock(result.text, blocks[i]);
    }
    const QString words = Text::trimmed(interim);
    if (words.isEmpty())
        return result;
    if (!result.text.isEmpty())
        result.text += QStringLiteral("\n\n");
    result.text += words;
    result.interimLength = words.size();
    return result;
}

ConversationRendering conversationRendering(const QString &text, qsizetype interimLength, const QColor &dimmed)
{
    ConversationRendering rendering{text, {}};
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

QString cleanupKey(const QString &transcriptID, qint64 sourceRevision, bool recording)
{
    return transcriptID % QLatin1Char('-') % QString::number(sourceRevision) % QLatin1Char('-')
           % (recording ? QStringLiteral("true") : QStringLiteral("false"));
}

} // namespace quenmar::NotebookConversation
