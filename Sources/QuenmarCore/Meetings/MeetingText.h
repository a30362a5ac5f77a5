#pragma once

#include <QString>
#include <QStringView>
#include <QUuid>

// Character-level helpers shared by the meeting rules. A "character" is a user-perceived
// character (extended grapheme cluster); the sentence enders are single scalars, so a test for
// one only has to see that its scalar is not joined to a neighbour.
namespace quenmar::MeetingText {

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

// Equality under canonical equivalence.
bool sameText(QStringView a, QStringView b);

} // namespace quenmar::MeetingText
