#pragma once

#include <QColor>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTextLayout>

namespace quenmar {

// The live conversation's text: the readable blocks, then the interim words, whose UTF-16
// length at the end of `text` is `interimLength`.
struct ConversationText
{
    QString text;
    qsizetype interimLength = 0;
    friend bool operator==(const ConversationText &, const ConversationText &) = default;
};

// The conversation as the view draws it: the text and its colour runs (the interim words dimmed).
struct ConversationRendering
{
    QString text;
    QList<QTextLayout::FormatRange> formats;
};

namespace NotebookConversation {

ConversationText liveConversationText(const QStringList &blocks, const QString &interim);
ConversationRendering conversationRendering(const QString &text, qsizetype interimLength, const QColor &dimmed);
// The key of the paragraph cleanup request: the meeting, its revision and whether it records.
QString cleanupKey(const QString &transcriptID, qint64 sourceRevision, bool recording);

} // namespace NotebookConversation

} // namespace quenmar
