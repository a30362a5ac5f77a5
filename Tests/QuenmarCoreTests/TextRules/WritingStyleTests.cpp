/*
 * Checks how a writing style is chosen for the place being typed into, and how selected text
 * becomes a dictionary entry or a snippet. Website rules depend on a host in one normal form, so
 * host parsing, the "website:" identifiers and document addresses are tested first. The style test
 * then combines website rules, application rules and the default. The selection tests at the end
 * cover what is accepted, what is refused and for which reason.
 */
#include "QuenmarCore/TextRules/Personalization.h"
#include "QuenmarCore/TextRules/WebsiteWritingStyle.h"

#include "TextRulesTesting.h"

#include <gtest/gtest.h>

using namespace quenmar;
using namespace quenmar::testing;

TEST(WebsiteWritingStyle, hostNormalisation)
{
    // Outer spaces, capitals and one trailing dot are tidied away; everything else must already be
    // a plain host name. Numeric addresses, underscores, wildcards, empty labels, a scheme, and
    // hyphens at either end of a label are refused.
    const std::pair<const char *, std::optional<QString>> cases[] = {
        {"  Mail.Example.COM. ", u"mail.example.com"_qs},
        {"localhost", u"localhost"_qs},
        {"xn--bcher-kva.de", u"xn--bcher-kva.de"_qs},
        {"192.168.0.1", std::nullopt},
        {"my_host.com", std::nullopt},
        {"-a.com", std::nullopt},
        {"a-.com", std::nullopt},
        {"a..com", std::nullopt},
        {"a.com..", std::nullopt},
        {"https://a.com", std::nullopt},
        {"*.a.com", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto &[text, host] : cases)
        EXPECT_EQ(WebsiteWritingStyle::host(u8(text)), host) << text;
    // A label may have 63 characters, and the next line shows that 64 is too many.
    EXPECT_EQ(WebsiteWritingStyle::host(QString(QString(63, u'a') + u'.' + QString(63, u'b'))), QString(63, u'a') + u'.' + QString(63, u'b'));
    EXPECT_EQ(WebsiteWritingStyle::host(QString(QString(64, u'a') + u".com")), std::nullopt);
    // The labels and dots add up to 63 + 1 + 63 + 1 + 62 + 2 = 192, the longest host accepted. One
    // more letter in the last label makes 193 and is refused.
    const QString longest = QString(63, u'a') + u'.' + QString(63, u'b') + u'.' + QString(62, u'c') + u".d"; // 192
    ASSERT_EQ(longest.size(), 192);
    EXPECT_EQ(WebsiteWritingStyle::host(longest), longest);
    EXPECT_EQ(WebsiteWritingStyle::host(QString(longest + u'd')), std::nullopt);
}

TEST(WebsiteWritingStyle, identifiersAndDocumentAddresses)
{
    EXPECT_EQ(WebsiteWritingStyle::identifier(u"Example.com."), u"website:example.com"_qs);
    EXPECT_EQ(WebsiteWritingStyle::hostFromIdentifier(u"website:example.com"), u"example.com"_qs);
    // Making an identifier normalises the host, but reading one back does not: a capital or a
    // trailing dot means it is not the stored form, so it is rejected.
    for (const char *rejected : {"website:Example.com", "website:example.com.", "example.com", "website:"})
        EXPECT_EQ(WebsiteWritingStyle::hostFromIdentifier(u8(rejected)), std::nullopt) << rejected;

    // Port, path, query and fragment are dropped, and the scheme may be in either case. Only http
    // and https count, and an address that carries user information is refused outright.
    EXPECT_EQ(WebsiteWritingStyle::hostFromDocumentURL(u"https://Docs.Example.com:8443/a/b?q=1#x"), u"docs.example.com"_qs);
    EXPECT_EQ(WebsiteWritingStyle::hostFromDocumentURL(u"HTTP://example.com"), u"example.com"_qs);
    for (const char *rejected : {"file:///etc/hosts", "https://user@example.com/", "https://user:pw@example.com/",
                                 "https://exa\tmple.com/", "ftp://example.com", "https://", "not a url"})
        EXPECT_EQ(WebsiteWritingStyle::hostFromDocumentURL(u8(rejected)), std::nullopt) << rejected;
    const QString prefix = u"https://example.com/"_qs;
    // The filler brings the whole address to exactly 8192 characters, the last length accepted.
    EXPECT_TRUE(WebsiteWritingStyle::hostFromDocumentURL(QString(prefix + QString(8192 - prefix.size(), u'a'))));
    EXPECT_EQ(WebsiteWritingStyle::hostFromDocumentURL(QString(prefix + QString(8193 - prefix.size(), u'a'))), std::nullopt);

    // Application identifiers are compared with their case, and no application at all is
    // unsupported.
    EXPECT_TRUE(WebsiteWritingStyle::supports(u"org.mozilla.firefox"_qs));
    EXPECT_FALSE(WebsiteWritingStyle::supports(u"org.mozilla.Firefox"_qs));
    EXPECT_FALSE(WebsiteWritingStyle::supports(std::nullopt));
}

TEST(WritingStyle, websiteRuleBeatsApplicationRuleBeatsDefault)
{
    NativeSettings settings;
    settings.defaultWritingStyle = WritingStyle::natural;
    settings.websiteWritingStylesEnabled = true;
    // Chrome is listed twice to show that the first rule wins. The editor has a rule of its own
    // but is not treated as a browser, so a website rule must not reach it.
    settings.appWritingStyles = {
        {u"website:mail.example.com"_qs, u"Mail"_qs, WritingStyle::formal},
        {u"com.google.Chrome"_qs, u"Chrome"_qs, WritingStyle::casual},
        {u"com.google.Chrome"_qs, u"Chrome again"_qs, WritingStyle::concise},
        {u"org.editor"_qs, u"Editor"_qs, WritingStyle::concise},
    };
    const auto style = [&](std::optional<QString> app, std::optional<QString> host) {
        return Personalization::style(app, host, settings);
    };
    // Without an application the host is ignored, although a rule exists for it, and the default
    // applies.
    EXPECT_EQ(style(std::nullopt, u"mail.example.com"_qs), WritingStyle::natural);
    EXPECT_EQ(style(u"com.google.Chrome"_qs, u"Mail.Example.com."_qs), WritingStyle::formal);
    EXPECT_EQ(style(u"com.google.Chrome"_qs, u"other.example.com"_qs), WritingStyle::casual);
    // A host that cannot be normalised falls back to the application's rule, not to the default.
    EXPECT_EQ(style(u"com.google.Chrome"_qs, u"bad_host"_qs), WritingStyle::casual);
    EXPECT_EQ(style(u"org.editor"_qs, u"mail.example.com"_qs), WritingStyle::concise);
    EXPECT_EQ(style(u"org.unknown"_qs, std::nullopt), WritingStyle::natural);
    // Switching website rules off leaves them in the list but skips them, so the same host now
    // gets Chrome's style.
    settings.websiteWritingStylesEnabled = false;
    EXPECT_EQ(style(u"com.google.Chrome"_qs, u"mail.example.com"_qs), WritingStyle::casual);
}

TEST(SelectionToDictionary, verdicts)
{
    using Personalization::SelectionDictionaryVerdict;
    using Personalization::SelectionRefusal;
    const auto add = [](const char *p) { return SelectionDictionaryVerdict::add(u8(p)); };
    const auto refused = [](SelectionRefusal r) { return SelectionDictionaryVerdict::refused(r); };
    const auto dict = corrections({{"Quenmar", "Quenmar"}});
    // Outer punctuation is removed and inner spaces are collapsed before judging. One to four
    // words are allowed; a blank selection shares the verdict for too many. Digits, symbols or
    // punctuation inside the phrase make it code, as does text without any letters.
    const std::pair<const char *, SelectionDictionaryVerdict> cases[] = {
        {" \n\t ", refused(SelectionRefusal::tooLong)},
        {"?!…", refused(SelectionRefusal::code)},
        {"\u201CZo\u00EB\u201D,", add("Zo\u00EB")},
        {"Jean-Luc  O\u2019Brien", add("Jean-Luc O\u2019Brien")},
        {"one two three four", add("one two three four")},
        {"one two three four five", refused(SelectionRefusal::tooLong)},
        {"x1 y", refused(SelectionRefusal::code)},
        {"a@b", refused(SelectionRefusal::code)},
        {"node.js", refused(SelectionRefusal::code)},
        {"snake_case", refused(SelectionRefusal::code)},
        {"key: value", refused(SelectionRefusal::code)},
        {"The end.", add("The end")},
        {"quenmar!", refused(SelectionRefusal::present)},
        {"a -- b", refused(SelectionRefusal::code)},
    };
    for (const auto &[selection, verdict] : cases)
        EXPECT_EQ(Personalization::dictionaryAddition(u8(selection), dict), verdict) << selection;

    QList<PhraseCorrection> full;
    // 499 entries still leave room for one. The next append makes 500, and then a new word is
    // refused as full. A word already in the list is still reported as present, so that check has
    // to come before the size check.
    for (int i = 0; i < 499; ++i)
        full.append({QUuid::createUuid(), QString(u"w" + QString::number(i)), u"x"_qs});
    EXPECT_EQ(Personalization::dictionaryAddition(u"fresh", full), add("fresh"));
    full.append(dict.first());
    EXPECT_EQ(Personalization::dictionaryAddition(u"fresh", full), refused(SelectionRefusal::full));
    EXPECT_EQ(Personalization::dictionaryAddition(u"QUENMAR", full), refused(SelectionRefusal::present));
}

TEST(SelectionToSnippet, draft)
{
    // Only the outer white space goes; the line break inside belongs to the text. The draft gets
    // an id of its own but an empty trigger, and a blank selection gives no draft.
    const auto draft = Personalization::snippetDraft(u"\n  Dear team,\nthanks.  \n");
    ASSERT_TRUE(draft);
    EXPECT_EQ(draft->text, u"Dear team,\nthanks.");
    EXPECT_TRUE(draft->trigger.isEmpty());
    EXPECT_FALSE(draft->id.isNull());
    EXPECT_EQ(Personalization::snippetDraft(u" \n "), std::nullopt);
}
