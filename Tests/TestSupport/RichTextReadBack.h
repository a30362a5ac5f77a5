#pragma once

#include <QuenmarCore/History/DictationRichText.h>

#include <QByteArray>
#include <QList>
#include <QString>

#include <chrono>

namespace quenmar::testing {

// A rich-text document as a word processor reads it: its text, paragraphs joined by line feeds,
// and that text cut into stretches of one style as `DictationRichText::attributed` cuts it. A
// stretch whose size the reader did not say, such as the line feed between two paragraphs, has
// point size 0.
struct RichTextReadBack
{
    QString text;
    QList<DictationRichText::Span> spans;
    QString html; // what the reader wrote, for a failure's message
};

struct RichTextReadBackRun
{
    QList<RichTextReadBack> documents; // in the order given, when the run worked
    QString error;                     // why it did not, otherwise
    std::chrono::milliseconds took{0};
};

// Has LibreOffice, headless and with a user folder of its own, convert every document to HTML in
// one run, and reads each HTML back. One run for a whole batch: starting the office costs seconds.
RichTextReadBackRun readBackWithLibreOffice(const QList<QByteArray> &documents,
                                            std::chrono::milliseconds timeout = std::chrono::minutes(2));

// What LibreOffice's HTML export says of a text: its paragraphs' text and their character styles
// (the font sizes, bold, italic and underline it writes as <font>, <b>, <i>, <u> and inline CSS).
RichTextReadBack readLibreOfficeHtml(const QString &html);

} // namespace quenmar::testing
