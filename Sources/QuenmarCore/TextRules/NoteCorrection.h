#pragma once

#include <QString>
#include <QStringView>

// Replaces a phrase the recogniser misheard by the user's correction, as whole words, throughout
// a saved text.
namespace quenmar::NoteCorrection {

struct Replaced
{
    QString text;
    qsizetype count = 0;
    friend bool operator==(const Replaced &, const Replaced &) = default;
};

// Occurrences written as typed, in lower case or capitalised are replaced (a capitalised one stays
// capitalised); other letter cases, and the phrase inside a longer word, are left alone.
Replaced replaceHeard(QStringView text, QStringView heard, QStringView corrected);

} // namespace quenmar::NoteCorrection
