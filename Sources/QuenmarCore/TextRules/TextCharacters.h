#pragma once

#include <QString>
#include <QStringList>
#include <QStringView>

// Small text helpers the rules share.
namespace quenmar::TextCharacters {

// The first user-perceived character, or the empty text.
QStringView firstCharacter(QStringView text);
// The text with its first character upper-cased (which may lengthen it).
QString upperFirst(QStringView text);
// The pieces between white-space characters, empty pieces dropped.
QStringList whiteSpaceWords(QStringView text);

} // namespace quenmar::TextCharacters
