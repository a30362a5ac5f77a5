/*
 * Checks which speech settings are accepted and what is built from them. Settings come in two
 * forms, one with an API key and one with an account origin and token, and both go through
 * validate. A refused value has to give one fixed sentence for its kind, which the helper refusal
 * catches and the tables compare. The later tests cover the socket address, the copy made for
 * another model and the JSON that describes a session.
 */
#include "QuenmarCloud/CloudSpeechOptions.h"
#include "QuenmarCore/Support/Errors.h"
#include "QuenmarCore/Support/JsonWriter.h"

#include <gtest/gtest.h>

using namespace quenmar;
using Model = CloudSpeechOptions::Model;

namespace {

// One sentence for each kind of input, whatever the exact cause. The texts are compared whole, so
// they have to match the library's wording.
const QString keySentence = QStringLiteral("Enter a valid API key without spaces or line breaks.");
const QString signInSentence = QStringLiteral("Sign in to Quenmar again to use online transcription.");
const QString addressSentence = QStringLiteral("Quenmar's speech service address is invalid.");
const QString languageSentence = QStringLiteral("Use up to 16 language codes such as en, hi or zh-cn.");
const QString vocabularySentence =
    QStringLiteral("Vocabulary accepts up to 100 terms of 200 characters without markup or line breaks.");

// The sentence a check throws, or none when it passes.
template<class F>
std::optional<QString> refusal(F check)
{
    try {
        check();
        return std::nullopt;
    } catch (const NativeIssue &issue) {
        // Holds for each refusal that passes through here: bad input must not be marked as
        // unreachable.
        EXPECT_FALSE(issue.unreachable());
        return issue.message();
    }
}

// Finishes at once and does nothing; it fills the callback argument of the account form.
QCoro::Task<void> accepted()
{
    co_return;
}

// Used inside the function given to refusal, so an exception thrown while building would be caught
// as well as one from validate.
CloudSpeechOptions account(const QString &origin, const QString &token)
{
    return CloudSpeechOptions(QUrl(origin), token, {}, {}, Model::live, std::nullopt, &accepted);
}

CloudSpeechOptions withKey(QStringList languages, QStringList vocabulary)
{
    return CloudSpeechOptions(QStringLiteral("sk-test"), std::move(languages), std::move(vocabulary), Model::live);
}

// One character longer than the 31 that are refused below.
const QString validToken = QString(32, u'a');

} // namespace

// A key may have 1 to 8192 characters, all of them visible ASCII. The second case holds both ends
// of that range, ! (0x21) and ~ (0x7e); the space (0x20) and 0x7f lie just outside it and are
// refused.
TEST(CloudSpeechOptions, APIKeyLimits)
{
    const struct
    {
        QString key;
        bool passes;
    } cases[] = {
        {QString(8192, u'k'), true},
        {QStringLiteral("sk-!~09azAZ"), true},
        {QString(8193, u'k'), false},
        {QString(), false},
        {QStringLiteral("sk-key\n"), false},
        {QStringLiteral("sk key"), false},
        {QStringLiteral("sk-\tkey"), false},
        {QStringLiteral("sk-clé"), false},
        {QStringLiteral("sk-\u007f"), false},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(refusal([&] { CloudSpeechOptions::validateAPIKey(c.key); }),
                  c.passes ? std::nullopt : std::optional(keySentence))
            << c.key.left(20).toStdString();
        // validate() runs the same check on the key form.
        EXPECT_EQ(refusal([&] { CloudSpeechOptions(c.key, {}, {}, Model::live).validate(); }).has_value(), !c.passes);
    }
}

// Lengths of 34 and 256 pass while 31 and 257 are refused. Letters, digits, hyphen and underscore
// are accepted, but a dot or an accented letter is not. The last case has a bad address and a bad
// token, and the sentence about the address shows which check comes first.
TEST(CloudSpeechOptions, AccountTokenAndOrigin)
{
    const QString https = QStringLiteral("https://accounts.example");
    const struct
    {
        QString origin;
        QString token;
        std::optional<QString> sentence;
    } cases[] = {
        {https, QString(31, u'a'), signInSentence},
        {https, QString(257, u'a'), signInSentence},
        {https, QString(254, u'a') + u"-_", std::nullopt},
        {https, QString(31, u'a') + u"Z09", std::nullopt},
        {https, QString(40, u'a') + u".", signInSentence},
        {https, QString(40, u'a') + u"é", signInSentence},
        // The address is checked first.
        {QStringLiteral("http://accounts.example"), validToken, addressSentence},
        {QStringLiteral("http://accounts.example"), QStringLiteral("x"), addressSentence},
    };
    for (const auto &c : cases)
        EXPECT_EQ(refusal([&] { account(c.origin, c.token).validate(); }), c.sentence) << c.token.toStdString();
}

TEST(CloudSpeechOptions, LanguageCodes)
{
    // Two or three lower-case letters pass, and so does zh with one of three regions. The refused
    // list shows that the form alone is not enough: zh-sg and en-us look alike but are not
    // accepted, and capitals are not converted.
    for (const char *code : {"en", "yue", "zh-tw", "zh-cn", "zh-hk"})
        EXPECT_EQ(refusal([&] { withKey({QString::fromLatin1(code)}, {}).validate(); }), std::nullopt) << QString::fromLatin1(code).toStdString();
    for (const char *code : {"EN", "e", "zh-sg", "en-us", "engl", "", "zh-TW"})
        EXPECT_EQ(refusal([&] { withKey({QString::fromLatin1(code)}, {}).validate(); }), languageSentence) << QString::fromLatin1(code).toStdString();
    // The limit counts entries, not different codes: sixteen times the same code passes.
    EXPECT_EQ(refusal([&] { withKey(QStringList(16, QStringLiteral("en")), {}).validate(); }), std::nullopt);
    EXPECT_EQ(refusal([&] { withKey(QStringList(17, QStringLiteral("en")), {}).validate(); }), languageSentence);
    // Languages are checked before the vocabulary.
    EXPECT_EQ(refusal([&] { withKey({QStringLiteral("EN")}, {QStringLiteral("<b>")}).validate(); }), languageSentence);
}

TEST(CloudSpeechOptions, VocabularyLimits)
{
    // Leaves the languages empty, so a refusal can only come from the terms or the key, and the
    // key is a valid one.
    const auto check = [](const QStringList &terms) { return refusal([&] { withKey({}, terms).validate(); }); };
    EXPECT_EQ(check(QStringList(100, QStringLiteral("term"))), std::nullopt);
    EXPECT_EQ(check(QStringList(101, QStringLiteral("term"))), vocabularySentence);
    // 100 terms of 200 four-byte characters are 80,000 bytes and pass; one byte more is refused
    // though every term keeps its 200 characters.
    const QString emoji = QString::fromUcs4(U"\U0001F642");
    QStringList full(100, emoji.repeated(200));
    EXPECT_EQ(check(full), std::nullopt);
    // 199 emoji take 796 bytes, the letter 1 and the two combining accents 2 each, 801 in all. The
    // accents join the letter, so the term still has 200 characters, and the list comes to 80,001
    // bytes.
    full.last() = emoji.repeated(199) + u"a\u0301\u0301";
    // Makes sure of that arithmetic first, so that the refusal below is really about the total
    // size.
    ASSERT_EQ(full.last().toUtf8().size(), 801);
    EXPECT_EQ(check(full), vocabularySentence);

    // Length is counted in characters as a reader sees them, so an e with a combining accent
    // counts once. Spaces around a term are allowed, but a term of nothing but white space is not.
    // Line breaks include U+2028 and U+0085, and tabs and the invisible U+200D are refused too.
    const struct
    {
        QString term;
        bool passes;
    } terms[] = {
        {QStringLiteral("Quenmar"), true},
        {QString(200, u'a'), true},
        {QStringLiteral("e\u0301").repeated(200), true}, // 200 characters of two scalars
        {QStringLiteral("  padded  "), true},
        {QString(201, u'a'), false},
        {QStringLiteral("   "), false},
        {QStringLiteral("\u00a0\n"), false},
        {QStringLiteral("a<b"), false},
        {QStringLiteral("a>"), false},
        {QStringLiteral("tab\there"), false},
        {QStringLiteral("line\nbreak"), false},
        {QStringLiteral("line\u2028break"), false},
        {QStringLiteral("zero\u200dwidth"), false},
        {QStringLiteral("next\u0085line"), false},
    };
    // Each term is checked as a list of its own, so the limits for the whole list play no part.
    for (const auto &c : terms)
        EXPECT_EQ(check({c.term}), c.passes ? std::nullopt : std::optional(vocabularySentence)) << c.term.toStdString();
}

TEST(CloudSpeechOptions, SocketURL)
{
    const struct
    {
        QString origin;
        std::optional<QString> socket;
    } cases[] = {
        {QStringLiteral("https://accounts.example:443/"), QStringLiteral("wss://accounts.example:443/api/v1/quenmar/speech/stream")},
        {QStringLiteral("https://accounts.example"), QStringLiteral("wss://accounts.example/api/v1/quenmar/speech/stream")},
        {QStringLiteral("https://10.1.2.3:8443"), QStringLiteral("wss://10.1.2.3:8443/api/v1/quenmar/speech/stream")},
        {QStringLiteral("http://127.0.0.1:54321"), QStringLiteral("ws://127.0.0.1:54321/api/v1/quenmar/speech/stream")},
        {QStringLiteral("http://localhost:8080/"), QStringLiteral("ws://localhost:8080/api/v1/quenmar/speech/stream")},
        {QStringLiteral("http://[::1]:9000"), QStringLiteral("ws://[::1]:9000/api/v1/quenmar/speech/stream")},
        {QStringLiteral("http://accounts.example"), std::nullopt},
        {QStringLiteral("http://127.0.0.2"), std::nullopt},
        {QStringLiteral("https://accounts.example/api"), std::nullopt},
        {QStringLiteral("https://accounts.example/?a=1"), std::nullopt},
        {QStringLiteral("https://accounts.example/?"), std::nullopt},
        {QStringLiteral("https://accounts.example/#top"), std::nullopt},
        {QStringLiteral("https://ada@accounts.example"), std::nullopt},
        {QStringLiteral("https://:secret@accounts.example"), std::nullopt},
        {QStringLiteral("https://accounts.example:0"), std::nullopt},
        {QStringLiteral("https://accounts.example:65536"), std::nullopt},
        {QStringLiteral("ftp://accounts.example"), std::nullopt},
        {QStringLiteral("wss://accounts.example"), std::nullopt},
        {QStringLiteral("https:///"), std::nullopt},
        {QStringLiteral("/relative"), std::nullopt},
    };
    for (const auto &c : cases) {
        // Stays empty when socketURL throws, so the first comparison covers the refused origins as
        // well.
        std::optional<QString> made;
        const auto sentence = refusal([&] { made = CloudSpeechOptions::socketURL(QUrl(c.origin)).toString(); });
        EXPECT_EQ(made, c.socket) << c.origin.toStdString();
        if (!c.socket) {
            EXPECT_EQ(sentence, addressSentence) << c.origin.toStdString();
        }
    }
}

TEST(CloudSpeechOptions, SelectingKeepsTheChangeableFields)
{
    const QUuid mobile = QUuid::createUuid();
    CloudSpeechOptions options(QUrl(QStringLiteral("https://accounts.example")), validToken, {QStringLiteral("en")},
                               {QStringLiteral("Quenmar")}, Model::live, mobile, &accepted);
    // These two fields are set after construction, so a copy built from the constructor arguments
    // alone would lose them.
    options.coding = true;
    options.languagePreference = {QStringLiteral("hi"), QStringLiteral("en")};
    const CloudSpeechOptions recorded = options.selecting(Model::recorded);
    EXPECT_EQ(recorded.model(), Model::recorded);
    EXPECT_TRUE(recorded.coding);
    EXPECT_EQ(recorded.languagePreference, options.languagePreference);
    EXPECT_EQ(recorded.mobileAccountID, mobile);
    EXPECT_EQ(recorded.languages(), options.languages());
    EXPECT_EQ(recorded.vocabulary(), options.vocabulary());
    // Stops the test here if the form is wrong, as std::get on the next line would throw.
    ASSERT_TRUE(std::holds_alternative<CloudSpeechOptions::Account>(recorded.authorization()));
    EXPECT_EQ(std::get<CloudSpeechOptions::Account>(recorded.authorization()).token, validToken);
    EXPECT_EQ(recorded.apiKey(), std::nullopt);
    EXPECT_EQ(withKey({}, {}).apiKey(), QStringLiteral("sk-test"));
}

TEST(CloudSpeechOptions, SessionConfiguration)
{
    // The JSON is compared as text, so the order of the keys (alphabetical) and the escaped slash
    // in the audio type count too.
    const auto written = [](const CloudSpeechOptions &options) { return Json::write(options.sessionConfiguration()).toStdString(); };
    // Empty languages and vocabulary leave their keys out altogether, while turn_detection is
    // written as an explicit null.
    EXPECT_EQ(written(withKey({}, {})),
              R"({"audio":{"input":{"format":{"rate":24000,"type":"audio\/pcm"},)"
              R"("transcription":{"model":"gpt-live-transcribe"},"turn_detection":null}},"type":"transcription"})");
    // The vocabulary appears as keywords, the languages keep the order given, and selecting the
    // other model changes the model name.
    EXPECT_EQ(written(withKey({QStringLiteral("en"), QStringLiteral("hi")}, {QStringLiteral("Quenmar")}).selecting(Model::recorded)),
              R"({"audio":{"input":{"format":{"rate":24000,"type":"audio\/pcm"},)"
              R"("transcription":{"keywords":["Quenmar"],"languages":["en","hi"],"model":"gpt-transcribe"},)"
              R"("turn_detection":null}},"type":"transcription"})");
}
