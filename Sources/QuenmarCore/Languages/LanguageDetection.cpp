#include "QuenmarCore/Languages/LanguageDetection.h"

#include "QuenmarCore/Support/CodePointOrder.h"
#include "QuenmarCore/Support/TextUnits.h"

#include <cld2/public/compact_lang_det.h>
#include <cld2/public/encodings.h>

#include <unicode/locid.h>

#include <algorithm>
#include <utility>
#include <cmath>

namespace quenmar::LanguageDetection {
namespace {

// The detector's codes as language identifiers: its few legacy codes become the current ones, and
// its unknown and script-only results are no language at all.
QString identifierFor(CLD2::Language language)
{
    if (language == CLD2::UNKNOWN_LANGUAGE || language == CLD2::TG_UNKNOWN_LANGUAGE)
        return {};
    const QString code = QString::fromLatin1(CLD2::LanguageCode(language));
    if (code.startsWith(u"xx-") || code.startsWith(u"zz") || code == u"un")
        return {};
    // The detector's names that the platform's identifiers replaced: Hebrew and Javanese by their
    // current codes, its Norwegian (Bokmål text) by Bokmål, its Chinese by the script it means.
    // Tagalog stays "tl", as in the language table; its Traditional Chinese is already "zh-Hant".
    static constexpr std::pair<const char16_t *, const char16_t *> legacy[] = {
        {u"iw", u"he"},
        {u"jw", u"jv"},
        {u"no", u"nb"},
        {u"zh", u"zh-Hans"},
    };
    for (const auto &[old, current] : legacy) {
        if (code == QStringView(old))
            return QString::fromUtf16(current);
    }
    return code;
}

icu::Locale localeFor(const QString &identifier)
{
    return icu::Locale(identifier.toUtf8().constData());
}

QString regionOf(const QString &identifier)
{
    return QString::fromLatin1(localeFor(identifier).getCountry());
}

} // namespace

// The detector reports, for each of its top three languages, the share of the text's letters it
// gives that language (0-100) and whether the top answer is reliable. The share becomes the
// probability; an answer the detector itself calls unreliable counts half, so that short or mixed
// text never clears the suggestion threshold on the share alone.
QMap<QString, double> hypotheses(QStringView text)
{
    const QByteArray utf8 = Text::graphemePrefix(text, maximumCharacters).toUtf8();
    const CLD2::CLDHints hints{nullptr, nullptr, CLD2::UNKNOWN_ENCODING, CLD2::UNKNOWN_LANGUAGE};
    CLD2::Language languages[3] = {CLD2::UNKNOWN_LANGUAGE, CLD2::UNKNOWN_LANGUAGE, CLD2::UNKNOWN_LANGUAGE};
    int percents[3] = {0, 0, 0};
    double scores[3] = {0, 0, 0};
    int textBytes = 0;
    bool reliable = false;
    int validBytes = 0;
    CLD2::ExtDetectLanguageSummaryCheckUTF8(utf8.constData(), int(utf8.size()), true, &hints, 0, languages, percents,
                                            scores, nullptr, &textBytes, &reliable, &validBytes);
    QMap<QString, double> result;
    for (int i = 0; i < 3; ++i) {
        const QString identifier = identifierFor(languages[i]);
        if (identifier.isEmpty() || percents[i] <= 0)
            continue;
        const double probability = std::clamp(percents[i] / 100.0, 0.0, 1.0) * (reliable ? 1.0 : 0.5);
        result[identifier] = std::max(result.value(identifier), probability);
    }
    return result;
}

std::optional<Suggestion> suggestion(QStringView text, const QString &selectedLocale,
                                     const QStringList &supportedLocales, const QMap<QString, double> &hypotheses)
{
    if (Text::graphemeCount(Text::trimmed(text)) < minimumCharacters)
        return std::nullopt;

    // QMap iterates in key order, but "first" means plain string order, so compare explicitly.
    auto best = hypotheses.cend();
    for (auto it = hypotheses.cbegin(); it != hypotheses.cend(); ++it) {
        if (best == hypotheses.cend() || it.value() > best.value()
            || (it.value() == best.value() && codePointLess(it.key(), best.key())))
            best = it;
    }
    if (best == hypotheses.cend() || !std::isfinite(best.value()) || best.value() < confidenceThreshold)
        return std::nullopt;

    const QString detected = languageCode(best.key());
    if (detected.isEmpty() || detected == languageCode(selectedLocale))
        return std::nullopt;

    QStringList candidates;
    for (const QString &locale : supportedLocales) {
        if (languageCode(locale) == detected)
            candidates.append(locale);
    }
    if (candidates.isEmpty())
        return std::nullopt;
    std::sort(candidates.begin(), candidates.end(), codePointLess);

    const QString region = regionOf(selectedLocale);
    const auto sameRegion = std::find_if(candidates.cbegin(), candidates.cend(),
                                         [&](const QString &candidate) { return regionOf(candidate) == region; });
    return Suggestion{best.key(), sameRegion != candidates.cend() ? *sameRegion : candidates.first()};
}

QString languageCode(const QString &identifier)
{
    return QString::fromLatin1(localeFor(identifier).getLanguage());
}

} // namespace quenmar::LanguageDetection
