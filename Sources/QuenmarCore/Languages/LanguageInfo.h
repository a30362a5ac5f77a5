#pragma once

#include <QString>

namespace quenmar {

// One language a user can give cloud recognition as a hint.
struct LanguageInfo
{
    QString code;   // two or three lower-case letters, or a Chinese regional code
    QString name;   // English name shown in the picker
    QString native; // the language's own name for itself
    bool rtl = false;
    bool deepgram = true;
    bool measured = false;

    friend bool operator==(const LanguageInfo &, const LanguageInfo &) = default;
};

} // namespace quenmar
