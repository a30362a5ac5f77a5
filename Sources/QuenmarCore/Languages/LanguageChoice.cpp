/*
 * Looks codes up in the language registry, edits and checks the user's list of hints, and finds a
 * text's direction. The list functions hold no state: they take the chosen codes and return a new
 * list. adding keeps a list within the rules, while sent checks the whole list again, since it may
 * come from elsewhere.
 */
#include "QuenmarCore/Languages/LanguageChoice.h"

#include "QuenmarCore/Languages/LanguageRegistry.h"
#include "QuenmarCore/Support/TextUnits.h"

#include <QSet>

#include <unicode/uchar.h>

namespace quenmar::LanguageChoice {

std::optional<LanguageInfo> info(QStringView code)
{
    for (const LanguageInfo &language : LanguageRegistry::all()) {
        if (language.code == code)
            return language;
    }
    return std::nullopt;
}

QString name(const QString &code)
{
    const auto language = info(code);
    return language ? language->name : code;
}

QStringList adding(const QString &code, const QStringList &chosen)
{
    if (chosen.size() >= maximum || chosen.contains(code) || !info(code))
        return chosen;
    QStringList list = chosen;
    list.append(code);
    return list;
}

QStringList removing(const QString &code, const QStringList &chosen)
{
    QStringList list = chosen;
    list.removeAll(code);
    return list;
}

QList<LanguageInfo> matches(QStringView query, const QStringList &excluding)
{
    // An empty needle matches each row not excluded. Otherwise names match anywhere but codes only
    // from their start: "zh" finds all four Chinese rows.
    const QString needle = Text::nfc(Text::lowercased(Text::trimmed(query)));
    QList<LanguageInfo> found;
    for (const LanguageInfo &language : LanguageRegistry::all()) {
        if (excluding.contains(language.code))
            continue;
        if (needle.isEmpty() || Text::lowercased(language.name).contains(needle)
            || Text::lowercased(language.native).contains(needle) || language.code.startsWith(needle))
            found.append(language);
    }
    return found;
}

QStringList sent(const QStringList &chosen)
{
    // All or nothing: one unknown or repeated code, or a fourth code, empties the result instead
    // of being dropped from it. hasIgnored relies on this.
    if (chosen.size() > maximum)
        return {};
    QSet<QString> seen;
    for (const QString &code : chosen) {
        if (seen.contains(code) || !info(code))
            return {};
        seen.insert(code);
    }
    return chosen;
}

bool hasIgnored(const QStringList &chosen)
{
    return !chosen.isEmpty() && sent(chosen).isEmpty();
}

bool isRightToLeft(QStringView text)
{
    for (qsizetype i = 0; i < text.size();) {
        const char32_t s = Text::scalarAt(text, i);
        // Digits, spaces and punctuation are skipped, so "12 שלום" is right-to-left, while "OK
        // שלום" is not because O decides.
        if (u_hasBinaryProperty(UChar32(s), UCHAR_ALPHABETIC)) {
            return (s >= 0x0590 && s <= 0x08FF) || (s >= 0xFB1D && s <= 0xFDFF) || (s >= 0xFE70 && s <= 0xFEFF)
                   || (s >= 0x10800 && s <= 0x10FFF) || (s >= 0x1E800 && s <= 0x1EFFF);
        }
        i += Text::scalarLength(s);
    }
    return false;
}

} // namespace quenmar::LanguageChoice
