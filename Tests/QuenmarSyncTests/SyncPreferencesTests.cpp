/*
 * Checks synchronized preferences from three sides: strict JSON decoding, the validation rules
 * with their exact sentences, and the byte count behind the sync limit. Tests of the rules start
 * from valid(), change that copy and compare the sentence that issueOf reports, where an empty
 * string means that nothing was thrown. The size tests hold encodedSize and validate against the
 * length of Json::write, also when body sizes measured by readJson are handed in. The last test
 * takes preferences out of NativeSettings and applies them again. Sentences are compared
 * literally, so a change of wording has to be made here as well.
 */
#include "QuenmarSync/SyncPreferences.h"
#include "QuenmarCore/Support/JsonCoding.h"
#include "QuenmarCore/Support/JsonValue.h"
#include "SyncDocumentTesting.h"
#include "TestSupport/RecordFixtures.h"

#include <QJsonDocument>
#include <QJsonObject>

using namespace quenmar;
using namespace quenmar::testing;
using namespace Qt::StringLiterals;

namespace {

// One sentence serves several rules: a silence time-out that is not allowed, and lists of 501
// entries, 501 snippets or 201 styles. The text alone doesn't tell which rule was broken, so look
// at the case name printed with a failure.
const QString limits = u"These preferences exceed this desktop app’s supported limits. Local preferences have been kept."_s;
const QString dictionarySentence =
    u"Dictionary entries need unique IDs and phrases, with no more than 200 characters per value."_s;
const QString snippetSentence =
    u"Snippets need unique IDs and shortcuts of up to 60 characters, with bodies of up to 4,000 characters."_s;
// The name is the trigger as the sentence quotes it, shortened when long: 61 letters appear as 60
// and an ellipsis. The cut goes by characters, not UTF-16 units: "ok " with 30 emoji is 63 units
// but 33 characters, and it is quoted whole.
QString tooLong(const QString &name)
{
    return u"The snippet “"_s + name
        + u"” is too long: a trigger can have 60 characters and a text 4,000. Emoji and some other characters count as more than one."_s;
}
const QString domainSentence = u"An account website style has an invalid domain. Review it before synchronizing."_s;
const QString styleSentence = u"Choose a single writing style for each app."_s;
const QString sizeSentence = u"Preferences exceed the 2 MB sync limit. Reduce saved snippet text before uploading. Local "
                             u"preferences have been kept."_s;

// Decodes the fixture anew on each call, so a test can change its copy without touching the next
// one's.
SyncPreferences valid()
{
    return decoded<SyncPreferenceDocument>(fixture("preferences.json")).value;
}

// Equal numbers give equal IDs, which is how the cases make duplicates. The written text stays the
// same because the cases turn on the ID and the spoken phrase.
SyncPreferences::DictionaryEntry entry(int n, QString spoken)
{
    return {id(n), std::move(spoken), u"written"_s};
}

// The default body is short, so a case that passes just a trigger can fail on the trigger or the
// ID but not on the body.
SyncPreferences::Snippet snippet(int n, QString trigger, QString body = u"body"_s)
{
    return {id(n), std::move(trigger), std::move(body)};
}

} // namespace

TEST(SyncPreferences, DecodesTheFixtureStrictlyAndEncodesEveryKey)
{
    const SyncPreferenceDocument document = decoded<SyncPreferenceDocument>(fixture("preferences.json"));
    EXPECT_EQ(document.revision, 7);
    EXPECT_EQ(document.value.defaultStyle, WritingStyle::formal);
    EXPECT_EQ(document.value.appStyles.size(), 2);
    EXPECT_EQ(issueOf([&] { document.validate(); }), u""_s);
    // Writing and reading back must give an equal document, revision included.
    EXPECT_EQ(decoded<SyncPreferenceDocument>(Json::write(document)), document);

    const QByteArray value = Json::write(document.value);
    // These keys are required even where an empty list might look like a natural default: leaving
    // one out and setting it to null are both decoding errors.
    for (const char *key : {"dictionary", "snippets", "defaultStyle", "appStyles", "languageHints",
                            "silenceTimeoutSeconds"}) {
        // The tree is parsed again for each key so that one key is wrong at a time. A tree kept
        // across the loop would still hold the previous null, and that would hide a key the reader
        // doesn't check.
        QJsonObject tree = QJsonDocument::fromJson(value).object();
        tree.remove(QLatin1StringView(key));
        EXPECT_EQ(issueOf([&] { decoded<SyncPreferences>(QJsonDocument(tree).toJson()); }), u"decoding error"_s) << key;
        tree.insert(QLatin1StringView(key), QJsonValue::Null);
        EXPECT_EQ(issueOf([&] { decoded<SyncPreferences>(QJsonDocument(tree).toJson()); }), u"decoding error"_s) << key;
    }
    QByteArray unknownStyle = value;
    // The replacement hits each "formal" in the bytes, and defaultStyle is one of them. An unknown
    // style is refused, not turned into some default.
    unknownStyle.replace("\"formal\"", "\"poetic\"");
    EXPECT_EQ(issueOf([&] { decoded<SyncPreferences>(unknownStyle); }), u"decoding error"_s);
    QByteArray nestedMissing = value;
    // Strictness has to reach into the dictionary entries too. This needs a fixture with at least
    // one entry, since otherwise the bytes would stay as they were and decode.
    nestedMissing.replace("\"written\":", "\"writ\":");
    EXPECT_EQ(issueOf([&] { decoded<SyncPreferences>(nestedMissing); }), u"decoding error"_s);
}

TEST(SyncPreferences, ValidationTable)
{
    struct Case
    {
        const char *name;
        // Applied to a fresh fixture copy, so a case has to state just what differs from a valid
        // record.
        std::function<void(SyncPreferences &)> change;
        QString sentence;
    };
    const QString hintCount = u"Use up to 16 different language hints, or leave them empty for automatic recognition."_s;
    // Some rows fix the order of checks. 501 equal blank entries report the count, not the
    // duplicates, and a 4,001-unit body under the trigger "?!" reports the trigger, not the
    // length. A single phrase of punctuation passes, but "?!" beside "…" fails as a duplicate,
    // just as "ship it" and "ship it!" do. Body length is in UTF-16 units: 2,000 emoji make 4,000
    // and pass, 3,000 make 6,000 and fail.
    const std::vector<Case> cases{
        {"fixture", [](SyncPreferences &) {}, u""_s},
        {"repeated hint", [](SyncPreferences &p) { p.languageHints = {u"de"_s, u"de"_s}; }, hintCount},
        {"silence 3", [](SyncPreferences &p) { p.silenceTimeoutSeconds = 3; }, limits},
        {"silence 0", [](SyncPreferences &p) { p.silenceTimeoutSeconds = 0; }, u""_s},
        {"500 entries and snippets",
         [](SyncPreferences &p) {
             p.dictionary.clear();
             p.snippets.clear();
             // 500 is the largest count accepted for either list. The number inside each phrase
             // and shortcut keeps them distinct, so nothing but the count is being tried.
             for (int i = 0; i < 500; ++i) {
                 p.dictionary.append(entry(i, u"phrase %1"_s.arg(i)));
                 p.snippets.append(snippet(i, u"shortcut %1"_s.arg(i)));
             }
         },
         u""_s},
        {"501 entries, even blank ones",
         [](SyncPreferences &p) { p.dictionary = QList<SyncPreferences::DictionaryEntry>(501, entry(1, u" "_s)); },
         limits},
        {"501 snippets", [](SyncPreferences &p) { p.snippets = QList<SyncPreferences::Snippet>(501); }, limits},
        {"201 styles", [](SyncPreferences &p) { p.appStyles = QList<SyncPreferences::AppStyle>(201); }, limits},
        {"case only", [](SyncPreferences &p) { p.dictionary = {entry(1, u"Ship It"_s), entry(2, u"ship it"_s)}; },
         dictionarySentence},
        {"trailing punctuation",
         [](SyncPreferences &p) { p.dictionary = {entry(1, u"ship it"_s), entry(2, u"ship it!"_s)}; },
         dictionarySentence},
        {"same id", [](SyncPreferences &p) { p.dictionary = {entry(1, u"a"_s), entry(1, u"b"_s)}; }, dictionarySentence},
        {"201-unit phrase", [](SyncPreferences &p) { p.dictionary = {entry(1, QString(201, u'a'))}; },
         dictionarySentence},
        {"one punctuation phrase", [](SyncPreferences &p) { p.dictionary = {entry(1, u"?!"_s)}; }, u""_s},
        {"two punctuation phrases", [](SyncPreferences &p) { p.dictionary = {entry(1, u"?!"_s), entry(2, u"…"_s)}; },
         dictionarySentence},
        {"punctuation trigger", [](SyncPreferences &p) { p.snippets = {snippet(1, u"?!"_s)}; }, snippetSentence},
        {"body of 4000", [](SyncPreferences &p) { p.snippets = {snippet(1, u"sig"_s, QString(4000, u'b'))}; }, u""_s},
        {"body of 4001", [](SyncPreferences &p) { p.snippets = {snippet(1, u"sig"_s, QString(4001, u'b'))}; },
         tooLong(u"sig"_s)},
        {"trigger of 60", [](SyncPreferences &p) { p.snippets = {snippet(1, QString(60, u't'))}; }, u""_s},
        {"trigger of 61", [](SyncPreferences &p) { p.snippets = {snippet(1, QString(61, u't'))}; },
         tooLong(QString(60, u't') + u'…')},
        // Counted in UTF-16 units, as the account counts them: two for each of these faces.
        {"body of 2,000 emoji", [](SyncPreferences &p) { p.snippets = {snippet(1, u"sig"_s, u"😀"_s.repeated(2000))}; },
         u""_s},
        {"body of 3,000 emoji", [](SyncPreferences &p) { p.snippets = {snippet(1, u"sig"_s, u"😀"_s.repeated(3000))}; },
         tooLong(u"sig"_s)},
        {"trigger of 30 emoji", [](SyncPreferences &p) { p.snippets = {snippet(1, u"ok "_s + u"😀"_s.repeated(30))}; },
         tooLong(u"ok "_s + u"😀"_s.repeated(30))},
        {"a long body without a trigger key", [](SyncPreferences &p) { p.snippets = {snippet(1, u"?!"_s, QString(4001, u'b'))}; },
         snippetSentence},
        {"snippet shares a dictionary id and key",
         [](SyncPreferences &p) {
             // Uniqueness holds within a list, not across the two: a dictionary entry and a
             // snippet may have the same ID and the same text.
             p.dictionary = {entry(1, u"brb"_s)};
             p.snippets = {snippet(1, u"brb"_s)};
         },
         u""_s},
        {"website not normalised", [](SyncPreferences &p) { p.appStyles = {{u"website:Example.COM"_s, WritingStyle::casual}}; },
         domainSentence},
        {"same app twice",
         [](SyncPreferences &p) {
             // The two IDs are spelled with different code units, é as one character and as e with
             // a combining accent, yet they count as the same app. Comparing the strings unit by
             // unit would let both through.
             p.appStyles = {{u"org.example.café"_s, WritingStyle::casual}, {u"org.example.cafe\u0301"_s, WritingStyle::formal}};
         },
         styleSentence},
        {"blank app", [](SyncPreferences &p) { p.appStyles = {{u"  "_s, WritingStyle::casual}}; }, styleSentence},
        {"over 2 MB",
         [](SyncPreferences &p) {
             // Each body is exactly 4,000 units and passes its own limit, but é takes two bytes in
             // UTF-8, so 500 bodies come to 4,000,000 bytes. That leaves the total size as the one
             // rule broken.
             p.snippets.clear();
             for (int i = 0; i < 500; ++i)
                 p.snippets.append(snippet(i, u"s%1"_s.arg(i), QString(4000, u'é')));
         },
         sizeSentence},
    };
    for (const Case &c : cases) {
        SyncPreferences preferences = valid();
        c.change(preferences);
        EXPECT_EQ(issueOf([&] { preferences.validate(); }), c.sentence) << c.name;
    }
}

// The sync limit holds to the byte of the compact encoding, whatever the texts' escapes and
// UTF-8 lengths.
TEST(SyncPreferences, TheSyncLimitCountsCompactBytesToTheByte)
{
    // The repeated text is 17 UTF-16 units long, so each body has 2,550 units and leaves room for
    // padding below 4,000. It mixes characters that take different numbers of bytes with ones that
    // need an escape.
    SyncPreferences preferences = valid();
    preferences.snippets.clear();
    for (int i = 0; i < 500; ++i)
        preferences.snippets.append(snippet(i, u"s%1"_s.arg(i), u"Caf\u00e9 \u2014 \"12/4\"\n\U0001D11E "_s.repeated(150)));
    const qsizetype size = Json::write(preferences).size();
    // The padding below can add bytes but not take them away, so the starting size has to lie
    // under the limit.
    ASSERT_LT(size, SyncPreferences::maximumEncodedBytes);
    // Pads a copy until it encodes to exactly the given number of bytes, then returns the verdict
    // on it. The letter z is one unit and one byte, so bytes missing and letters added are the
    // same number.
    const auto sized = [&](qsizetype bytes) {
        SyncPreferences p = preferences;
        // Fills from the last snippet backwards, up to 1,400 letters each: 3,000 missing bytes
        // would become 1,400, 1,400 and 200. A filled body has 2,550 + 1,400 = 3,950 units, so the
        // body rule cannot fire before the size rule.
        for (qsizetype i = p.snippets.size() - 1, left = bytes - size; left > 0; --i, left -= 1400) // bodies stay under 4,000
            p.snippets[i].body.append(QString(std::min<qsizetype>(left, 1400), u'z'));
        EXPECT_EQ(Json::write(p).size(), bytes);
        return issueOf([&] { p.validate(); });
    };
    // The limit is inclusive: a record of exactly the maximum passes and one more byte fails.
    EXPECT_EQ(sized(SyncPreferences::maximumEncodedBytes), u""_s);
    EXPECT_EQ(sized(SyncPreferences::maximumEncodedBytes + 1), sizeSentence);
}

// Read from a document whose escapes are not the writer's, the bodies' measured lengths give the
// same verdict to the byte; a body changed after reading is counted afresh.
TEST(SyncPreferences, BodiesMeasuredOnReadingHoldTheLimitToTheByte)
{
    SyncPreferences preferences = valid();
    preferences.snippets.clear();
    for (int i = 0; i < 500; ++i)
        preferences.snippets.append(snippet(i, u"s%1"_s.arg(i), u"Caf\u00e9 \u2014 \"12/4\"\n\U0001D11E "_s.repeated(150)));
    const qsizetype size = Json::write(preferences).size();
    for (const qsizetype bytes : {SyncPreferences::maximumEncodedBytes, SyncPreferences::maximumEncodedBytes + 1}) {
        SyncPreferences p = preferences;
        for (qsizetype i = p.snippets.size() - 1, left = bytes - size; left > 0; --i, left -= 1400)
            p.snippets[i].body.append(QString(std::min<qsizetype>(left, 1400), u'z'));
        // Stops the test if the padding missed its target, since the verdicts below mean nothing
        // at another size.
        ASSERT_EQ(Json::write(p).size(), bytes);
        // Slashes as they stand and characters as escapes: the file is not the writer's bytes.
        QByteArray text = Json::write(p).replace("\\/", "/").replace("\xC3\xA9", "\\u00e9");
        // In each repetition é grows from two bytes to six and the slash shrinks from two to one,
        // so the 500 bodies are 225,000 bytes longer than in the writer's form. The record at the
        // limit must still pass: the rule counts what would be written, not what was received.
        const Json::Document document = Json::parse(text);
        QList<Json::MeasuredText> measured;
        SyncPreferences read = SyncPreferences::readJson(document.root(), measured);
        ASSERT_EQ(read, p);
        // One measurement is taken for each snippet body; triggers and dictionary texts add none.
        ASSERT_EQ(measured.size(), 500);
        EXPECT_EQ(issueOf([&] { read.validate(measured); }), bytes > SyncPreferences::maximumEncodedBytes ? sizeSentence : u""_s)
            << bytes;
        if (bytes == SyncPreferences::maximumEncodedBytes) {
            // At the exact limit one letter decides. A stale measurement would miss it and wrongly
            // accept the record.
            read.snippets[3].body.append(u'z'); // not the text that was measured
            EXPECT_EQ(issueOf([&] { read.validate(measured); }), sizeSentence);
            read.snippets[3].body.chop(1);
            // The swap moves bytes about without changing their sum, so the record is still
            // exactly at the limit and passes.
            std::swap(read.snippets[3], read.snippets[4]); // measurements follow their own texts
            EXPECT_EQ(issueOf([&] { read.validate(measured); }), u""_s);
        }
    }
}

// Read against the snippets and dictionary here, a text equal to the one in the same place shares
// its text; one of the same length that differs in a single unit, and one past the end of the list
// here, keep their own. What is read, and its measured size, are as without the lists.
TEST(SyncPreferences, ATextEqualToTheOneInTheSamePlaceHereSharesItsText)
{
    SyncPreferences preferences = valid();
    preferences.snippets.clear();
    for (int i = 0; i < 4; ++i)
        preferences.snippets.append(snippet(i, u"s%1"_s.arg(i), u"Caf\u00e9 %1 \u2014 \"12/4\"\n"_s.arg(i).repeated(60)));
    // Holds three snippets against four in the document, so the last one read has no counterpart
    // to share with.
    QList<TextSnippet> here;
    for (int i = 0; i < 3; ++i) {
        const SyncPreferences::Snippet &s = preferences.snippets[i];
        here.append({s.id, s.trigger, QString(s.body.constData(), s.body.size())}); // equal, not shared
    }
    // The body ends in a quotation mark and a line break, so this replaces the last quotation mark
    // and keeps the length. Comparing lengths alone would take the two bodies for equal.
    here[1].text[here[1].text.size() - 2] = u'Z';
    // Changes the trigger but not the body, to show that sharing is decided text by text and not
    // for the snippet as a whole.
    here[2].trigger = here[2].trigger.toUpper();
    preferences.dictionary = {entry(10, u"caf\u00e9 one"_s), entry(11, u"two / 2"_s), entry(12, u"three"_s)};
    QList<PhraseCorrection> words;
    // Copies the first two entries through raw pointers, which gives them buffers of their own.
    // Plain QString copies would share from the start and make the pointer checks below pointless.
    for (const SyncPreferences::DictionaryEntry &e : std::as_const(preferences.dictionary).first(2))
        words.append({e.id, QString(e.spoken.constData(), e.spoken.size()), QString(e.written.constData(), e.written.size())});
    words[1].written = u"two / 3"_s;
    const Json::Document document = Json::parse(Json::write(preferences));
    QList<Json::MeasuredText> measured;
    const SyncPreferences read = SyncPreferences::readJson(document.root(), measured, here, words);
    ASSERT_EQ(read, preferences);
    // Equal contents wouldn't prove sharing, so the buffer addresses are compared.
    EXPECT_EQ(read.snippets[0].body.constData(), here[0].text.constData());
    EXPECT_EQ(read.snippets[0].trigger.constData(), here[0].trigger.constData());
    EXPECT_NE(read.snippets[1].body.constData(), here[1].text.constData());
    EXPECT_EQ(read.snippets[1].body, preferences.snippets[1].body);
    EXPECT_EQ(read.snippets[2].body.constData(), here[2].text.constData());
    EXPECT_NE(read.snippets[2].trigger.constData(), here[2].trigger.constData());
    EXPECT_EQ(read.dictionary[0].spoken.constData(), words[0].spoken.constData());
    EXPECT_EQ(read.dictionary[1].spoken.constData(), words[1].spoken.constData());
    EXPECT_NE(read.dictionary[1].written.constData(), words[1].written.constData());
    // A shared body must still be counted as the writer would write it.
    EXPECT_EQ(read.encodedSize(measured), Json::write(read).size());
}

// The size limit counts the compact encoding without writing it: every shape of the record gives
// the writer's own byte count, lists empty or long, texts with escapes, non-BMP characters and
// lone surrogates, fractional time-outs and every style.
TEST(SyncPreferences, EncodedSizeIsTheWritersByteCount)
{
    std::vector<std::pair<const char *, SyncPreferences>> cases;
    cases.emplace_back("the fixture", valid());
    cases.emplace_back("nothing at all", SyncPreferences{});
    SyncPreferences texts = valid();
    // Nothing in this test calls validate, so texts such as a control character or a lone
    // surrogate can be measured whether or not the rules would admit them.
    texts.dictionary = {entry(1, u"caf\u00e9 \"quoted\" / \\ back"_s), {id(2), u"\U0001D11E\t\x01"_s, u"\xd800 lone"_s}};
    texts.snippets = {snippet(3, u"one"_s), snippet(4, u"\U0001F600 two"_s, u"line\nline\r\f\b </tag>"_s.repeated(40))};
    texts.languageHints = {u"en"_s, u"zh-tw"_s};
    texts.silenceTimeoutSeconds = 2.5;
    texts.appStyles = {{u"org.example/\"App\"\u00e9"_s, WritingStyle::formal}};
    cases.emplace_back("escapes and odd units", texts);
    SyncPreferences styles = valid();
    for (const WritingStyle style : {WritingStyle::natural, WritingStyle::formal, WritingStyle::casual, WritingStyle::concise})
        styles.appStyles.append({u"website:site-"_s + rawValue(style) + u".example.com"_s, style});
    // An empty list still costs its key and brackets, which the count has to include.
    styles.dictionary.clear();
    cases.emplace_back("styles, no dictionary", styles);
    SyncPreferences many = valid();
    // Bodies grow from empty at 0 to 1,196 units at 299. The IDs start at 100 and 1000, which
    // keeps the two added series apart.
    for (int i = 0; i < 300; ++i) {
        many.dictionary.append(entry(100 + i, u"term %1"_s.arg(i)));
        many.snippets.append(snippet(1000 + i, u"s%1"_s.arg(i), u"\u00e9t\u00e9 "_s.repeated(i)));
    }
    cases.emplace_back("many entries", many);
    for (const auto &[name, preferences] : cases) {
        EXPECT_EQ(preferences.encodedSize(), Json::write(preferences).size()) << name;
        const Json::Document document = Json::parse(Json::write(preferences));
        QList<Json::MeasuredText> measured;
        const SyncPreferences read = SyncPreferences::readJson(document.root(), measured);
        // The size is held against the record that was read, not the original, so the check stands
        // whatever the round trip makes of a lone surrogate.
        EXPECT_EQ(read.encodedSize(measured), Json::write(read).size()) << name;
    }
}

TEST(SyncPreferences, DocumentRevisionComesFirst)
{
    for (const auto &[revision, sentence] : std::vector<std::pair<qint64, QString>>{
             {-1, u"The server returned an invalid revision."_s},
             {9007199254740990, u""_s},
             {9007199254740991, u"The server returned an invalid revision."_s}}) {
        // The largest valid revision is 9007199254740990, which is 2^53 - 2. One more can still be
        // held in the document but is refused by validate.
        SyncPreferenceDocument document{revision, valid()};
        EXPECT_EQ(issueOf([&] { document.validate(); }), sentence) << revision;
    }
    // 2^53 is no integer the reader takes.
    EXPECT_EQ(issueOf([] { decoded<SyncPreferenceDocument>(fixture("preferences.json").replace("\"revision\": 7", "\"revision\": 9007199254740992")); }),
              u"decoding error"_s);
}

TEST(SyncPreferences, SettingsRoundTripAndApplying)
{
    NativeSettings settings = RecordFixtures::settings();
    // The time-out has to be one that the rules admit, because applying refuses a record that
    // doesn't validate; 4 is admitted and 3 is not.
    settings.silenceSeconds = 4;
    const SyncPreferences preferences = SyncPreferences::fromSettings(settings);
    EXPECT_EQ(preferences.snippets[0].body, settings.snippets[0].text);
    EXPECT_EQ(preferences.appStyles[0].appID, u"website:example.com"_s);
    // Applying preferences to the settings they came from changes nothing, so the app names that
    // preferences don't carry must come from those settings.
    EXPECT_EQ(preferences.applying(settings), settings);

    // The account's copy knows nothing of names or of the other settings.
    NativeSettings other = RecordFixtures::settings();
    other.silenceSeconds = 4;
    // Without local styles there is no name to find for an app ID, so the ID itself has to stand
    // in as the name below.
    other.appWritingStyles.clear();
    other.websiteWritingStylesEnabled = false;
    SyncPreferences changed = preferences;
    changed.appStyles.append({u"org.unknown.app"_s, WritingStyle::formal});
    const NativeSettings applied = changed.applying(other);
    EXPECT_EQ(applied.appWritingStyles[0].appName, u"website:example.com"_s);
    EXPECT_EQ(applied.appWritingStyles[1].appName, u"org.example.mail"_s);
    EXPECT_EQ(applied.appWritingStyles[2].appName, u"org.unknown.app"_s);
    // The style for a website is taken over, but the switch for website styles stays as this
    // device has it.
    EXPECT_FALSE(applied.websiteWritingStylesEnabled);
    EXPECT_EQ(applied.localeIdentifier, other.localeIdentifier);

    SyncPreferences invalid = preferences;
    invalid.silenceTimeoutSeconds = 3;
    // An invalid record throws, so the caller gets no half-applied settings back.
    EXPECT_EQ(issueOf([&] { invalid.applying(other); }), limits);
}
