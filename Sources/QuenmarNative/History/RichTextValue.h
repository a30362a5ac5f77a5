#pragma once

#include "QuenmarCore/History/TextFormatting.h"

#include <QList>
#include <QRgb>
#include <QString>

#include <optional>

class QTextCharFormat;
class QTextDocument;

namespace quenmar {

// The attributes the rich-text editors keep for a stretch of text. Sizes are pixels: the
// vocabulary's "16 pt" body is a 16-pixel font.
struct RichTextAttributes
{
    int pixelSize = 16;
    bool bold = false;
    bool italic = false;
    std::optional<int> underline; // 1 underlined, 0 explicitly removed, absent never set
    std::optional<QRgb> colour;

    friend bool operator==(const RichTextAttributes &, const RichTextAttributes &) = default;

    static RichTextAttributes of(const QTextCharFormat &format);
    // A character format holding exactly these attributes and nothing else.
    QTextCharFormat charFormat() const;
};

// An edited text as an immutable value: the plain text and runs of equal attributes that cover it
// from start to end, neighbours always differing, so two values compare attribute for attribute.
class RichTextValue
{
public:
    struct Run
    {
        qsizetype start = 0;
        qsizetype length = 0;
        RichTextAttributes attributes;
        friend bool operator==(const Run &, const Run &) = default;
    };

    RichTextValue() = default;
    // The runs may leave gaps (body text) but must be in order and inside the text.
    RichTextValue(QString text, const QList<Run> &runs);
    // A saved text drawn in the vocabulary: stored runs that do not fit are skipped.
    static RichTextValue fromFormatting(const QString &text, const std::optional<TextFormatting> &formatting);
    static RichTextValue fromDocument(const QTextDocument &document);
    // The document's value after one change it reported (`QTextDocument::contentsChange`), made
    // from `before`, its value just before the change: only the paragraphs the change touched are
    // read again. None when the report does not fit `before`; the caller then reads it all.
    static std::optional<RichTextValue> patched(RichTextValue before, const QTextDocument &document, int position,
                                                int removed, int added);
    // Replaces the document's content with this value; the caller decides about undo.
    void writeTo(QTextDocument &document) const;

    const QString &text() const { return m_text; }
    const QList<Run> &runs() const { return m_runs; }
    bool isEmpty() const { return m_text.isEmpty(); }

    friend bool operator==(const RichTextValue &, const RichTextValue &) = default;

private:
    QString m_text;
    QList<Run> m_runs;
};

namespace DictationRichText {
// The stored formatting of an edited text: none when nothing but body text is in it.
std::optional<TextFormatting> formatting(const RichTextValue &value);
} // namespace DictationRichText

} // namespace quenmar
