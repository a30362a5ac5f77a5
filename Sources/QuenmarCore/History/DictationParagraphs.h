#pragma once

#include <QString>
#include <QStringView>

namespace quenmar::DictationParagraphs {

// Breaks a long run of dictated sentences into paragraphs (two line feeds) at white space: after
// at least three sentences once 240 characters were counted, or after 600 characters regardless.
// Existing line breaks restart the count; nothing is broken inside a code span.
QString format(QStringView text);

} // namespace quenmar::DictationParagraphs
