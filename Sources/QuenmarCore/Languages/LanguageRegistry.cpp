/*
 * Holds the fixed table of hint languages and turns it into LanguageInfo values on first use. The
 * other language code reads it through all(): lookups scan it for a code, and the picker's search
 * walks it from top to bottom. Nothing changes the table after it is built.
 */
#include "QuenmarCore/Languages/LanguageRegistry.h"

namespace quenmar::LanguageRegistry {
namespace {

// Pointers to string literals and a flag, which lets the table be constexpr; the QString values
// are made later, in all().
struct Row
{
    const char16_t *code;
    const char16_t *name;
    const char16_t *native;
    bool rtl;
};

// Row order is what the picker shows. Codes must be unique, since LanguageChoice::info stops at
// the first match, and lower-case, since the search compares them unchanged with a lower-cased
// query. A new regional code must also be added to CloudLanguagePolicy::chineseRegionalCodes, or
// validate rejects it as a hint.
constexpr Row rows[] = {
    {u"af", u"Afrikaans", u"Afrikaans", false},
    {u"ar", u"Arabic", u"العربية", true},
    {u"hy", u"Armenian", u"Հայերեն", false},
    {u"as", u"Assamese", u"অসমীয়া", false},
    {u"be", u"Belarusian", u"Беларуская", false},
    {u"bn", u"Bengali", u"বাংলা", false},
    {u"bs", u"Bosnian", u"Bosanski", false},
    {u"bg", u"Bulgarian", u"Български", false},
    {u"ca", u"Catalan", u"Català", false},
    {u"zh", u"Chinese (Mandarin)", u"中文", false},
    {u"zh-cn", u"Chinese (Simplified)", u"简体中文", false},
    {u"zh-hk", u"Chinese (Cantonese, Hong Kong)", u"粵語", false},
    {u"zh-tw", u"Chinese (Traditional)", u"繁體中文", false},
    {u"hr", u"Croatian", u"Hrvatski", false},
    {u"cs", u"Czech", u"Čeština", false},
    {u"da", u"Danish", u"Dansk", false},
    {u"nl", u"Dutch", u"Nederlands", false},
    {u"en", u"English", u"English", false},
    {u"et", u"Estonian", u"Eesti", false},
    {u"fi", u"Finnish", u"Suomi", false},
    {u"fr", u"French", u"Français", false},
    {u"ka", u"Georgian", u"ქართული", false},
    {u"de", u"German", u"Deutsch", false},
    {u"el", u"Greek", u"Ελληνικά", false},
    {u"gu", u"Gujarati", u"ગુજરાતી", false},
    {u"he", u"Hebrew", u"עברית", true},
    {u"hi", u"Hindi", u"हिन्दी", false},
    {u"hu", u"Hungarian", u"Magyar", false},
    {u"id", u"Indonesian", u"Bahasa Indonesia", false},
    {u"it", u"Italian", u"Italiano", false},
    {u"ja", u"Japanese", u"日本語", false},
    {u"kn", u"Kannada", u"ಕನ್ನಡ", false},
    {u"kk", u"Kazakh", u"Қазақша", false},
    {u"ko", u"Korean", u"한국어", false},
    {u"lv", u"Latvian", u"Latviešu", false},
    {u"lt", u"Lithuanian", u"Lietuvių", false},
    {u"mk", u"Macedonian", u"Македонски", false},
    {u"ms", u"Malay", u"Bahasa Melayu", false},
    {u"mr", u"Marathi", u"मराठी", false},
    {u"mn", u"Mongolian", u"Монгол", false},
    {u"ne", u"Nepali", u"नेपाली", false},
    {u"no", u"Norwegian", u"Norsk", false},
    {u"ps", u"Pashto", u"پښتو", true},
    {u"fa", u"Persian", u"فارسی", true},
    {u"pl", u"Polish", u"Polski", false},
    {u"pt", u"Portuguese", u"Português", false},
    {u"pa", u"Punjabi", u"ਪੰਜਾਬੀ", false},
    {u"ro", u"Romanian", u"Română", false},
    {u"ru", u"Russian", u"Русский", false},
    {u"sr", u"Serbian", u"Српски", false},
    {u"sk", u"Slovak", u"Slovenčina", false},
    {u"sl", u"Slovenian", u"Slovenščina", false},
    {u"es", u"Spanish", u"Español", false},
    {u"sv", u"Swedish", u"Svenska", false},
    {u"tl", u"Tagalog", u"Tagalog", false},
    {u"ta", u"Tamil", u"தமிழ்", false},
    {u"te", u"Telugu", u"తెలుగు", false},
    {u"th", u"Thai", u"ไทย", false},
    {u"tr", u"Turkish", u"Türkçe", false},
    {u"uk", u"Ukrainian", u"Українська", false},
    {u"ur", u"Urdu", u"اردو", true},
    {u"vi", u"Vietnamese", u"Tiếng Việt", false},
};

} // namespace

const QList<LanguageInfo> &all()
{
    // Built by the first call, and the language guarantees that this happens once even when
    // threads race. Later calls return the same list, so the reference stays valid until static
    // objects are destroyed at exit.
    static const QList<LanguageInfo> table = [] {
        QList<LanguageInfo> list;
        list.reserve(std::size(rows));
        // The four values fill LanguageInfo's first four members by position, so the member order
        // there matters. deepgram and measured keep their defaults, true and false.
        for (const Row &row : rows)
            list.append({QString::fromUtf16(row.code), QString::fromUtf16(row.name), QString::fromUtf16(row.native), row.rtl});
        return list;
    }();
    return table;
}

} // namespace quenmar::LanguageRegistry
