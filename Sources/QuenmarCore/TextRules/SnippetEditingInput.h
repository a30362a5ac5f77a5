#pragma once

#include "QuenmarCore/Settings/TextSnippet.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <optional>

namespace quenmar::Personalization {

// A dictation prepared for sentence cleanup: every inserted snippet text and every literally
// spoken run stands behind an opaque marker (`QUENMAR_SNIPPET_3`, in backticks), so that the
// cleanup cannot rewrite what the user saved or escaped. `restoring` puts them back only when every
// marker came back unchanged and in order.
class SnippetEditingInput
{
public:
    const QString &text() const { return m_text; }         // what the cleanup edits
    const QString &expanded() const { return m_expanded; } // the dictation with snippets expanded normally
    bool hasProse() const { return m_hasProse; }           // a letter or number outside the markers
    const QString &prefix() const { return m_prefix; }
    const QHash<QString, QString> &literals() const { return m_literals; } // marker -> protected text
    const QStringList &markers() const { return m_markers; }               // in order of appearance

    // The cleaned text with the protected texts put back; throws when the cleanup changed,
    // dropped, added or moved a marker.
    QString restoring(QStringView cleaned) const;

    // Every marker of the text with this prefix, left to right.
    static QStringList markers(QStringView text, const QString &prefix);

    friend bool operator==(const SnippetEditingInput &, const SnippetEditingInput &) = default;

private:
    friend std::optional<SnippetEditingInput> snippetEditingInput(QStringView, const QList<TextSnippet> &, const QStringList &);
    SnippetEditingInput(QString text, QString expanded, QString prefix, QHash<QString, QString> literals);

    QString m_text;
    QString m_expanded;
    bool m_hasProse = false;
    QString m_prefix;
    QHash<QString, QString> m_literals;
    QStringList m_markers;
};

// Nothing when the dictation holds no trigger and no literal escape. `reserving` lists strings the
// marker prefix must not occur in (the personal dictionary's spoken and written forms).
std::optional<SnippetEditingInput> snippetEditingInput(QStringView dictation, const QList<TextSnippet> &snippets,
                                                       const QStringList &reserving);

} // namespace quenmar::Personalization
