#pragma once

#include <QString>
#include <QStringView>
#include <QUuid>

#include <optional>

// Character-level helpers shared by the meeting rules. A "character" is a user-perceived
// character (extended grapheme cluster); the sentence enders are single scalars, so a test for
// one only has to see that its scalar is not joined to a neighbour.
namespace quenmar {
class Regex;
}

namespace quenmar::MeetingText {

// The rules that tidy and clean meeting text never fail: a search the regular-expression engine
// abandons (its time or memory limit) skips its step, so the text stays as it was before it.
QString replacingOrKeeping(const Regex &pattern, const QString &text, QStringView replacementTemplate);

// . ! ? … । 。 ！ ？
bool isSentenceEnderScalar(char32_t scalar);
// The scalar at `index` is a sentence ender that forms a character of its own.
bool isSentenceEnderAt(QStringView text, qsizetype index);
bool endsWithSentenceEnder(QStringView text);
bool containsSentenceEnder(QStringView text);

// When the character that starts at `index` is a lower-case letter, it is replaced by its
// upper-case form (full mapping, which may change the length). Returns whether it changed.
bool capitalizeCharacterAt(QString &text, qsizetype index);

// The canonical upper-case text form of an identifier, without braces.
QString uuidText(const QUuid &id);

// Whether a regular-expression \s could match the scalar: a superset of what ICU counts as white
// space, so that a rule skipped on its answer could never have matched.
bool mayBeRegexSpace(char32_t scalar);
// Whether replacing "\s+" by one space could change the text: some white space other than a lone
// U+0020.
bool hasLooseWhiteSpace(QStringView text);
// Whether white space comes right before one of the marks, as "\s+([,;:.!?])" needs.
bool hasSpaceBeforeMark(QStringView text);

// Whether the text opens with white space or punctuation, as "^[\s.,;:!?…]+" needs.
bool opensWithSpaceOrPunctuation(QStringView text);
// Whether a full stop, "!" or "?" is followed by white space somewhere.
bool hasSpaceAfterSentenceMark(QStringView text);

} // namespace quenmar::MeetingText
