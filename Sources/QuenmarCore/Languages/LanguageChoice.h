#pragma once

#include "QuenmarCore/Languages/LanguageInfo.h"

#include <QList>
#include <QStringList>
#include <QStringView>

#include <optional>

// The user's chosen language hints, the picker's search, and the writing direction of a text.
namespace quenmar::LanguageChoice {

// The most hint codes that are sent.
inline constexpr qsizetype maximum = 3;

std::optional<LanguageInfo> info(QStringView code);
// The English name, or the code itself when it is not in the table.
QString name(const QString &code);

// The list with the code appended, unless it is full, already holds the code, or the code is unknown.
QStringList adding(const QString &code, const QStringList &chosen);
QStringList removing(const QString &code, const QStringList &chosen);
// The rows the picker offers for a search, in table order, leaving out the chosen ones.
QList<LanguageInfo> matches(QStringView query, const QStringList &excluding);

// The codes to send, or none at all (the recogniser then detects the language itself).
QStringList sent(const QStringList &chosen);
// The user chose something that is not being sent.
bool hasIgnored(const QStringList &chosen);

// Decided by the first letter: Hebrew, Arabic and the other right-to-left scripts.
bool isRightToLeft(QStringView text);

} // namespace quenmar::LanguageChoice
