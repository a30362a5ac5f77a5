/*
 * Pins the exact bytes the JSON layer writes and the input it refuses. The writer's output is
 * compared with literal UTF-8 text, so key order, number form, escapes and indentation are all
 * fixed. A small record is then coded both ways through one constant field table, whose key rules
 * decide what null, a missing key or a wrong type does. Several tests read the same JSON once from
 * a parsed document and once from a Qt tree, because both sources must give the same answer.
 * Failures surface as EncodingError when writing and DecodingError when reading.
 */
#include <QuenmarCore/Support/JsonCoding.h>
#include <QuenmarCore/Support/JsonStringLength.h>
#include <QuenmarCore/Support/JsonWriter.h>

#include <QJsonDocument>

#include <gtest/gtest.h>

#include <limits>

using namespace quenmar;
using namespace Qt::StringLiterals;

namespace {

// The parameter type lets Qt objects and arrays convert on the way in, and no style is passed, so
// the writer's default of no white space applies.
QByteArray compact(const QJsonValue &value)
{
    return Json::write(value);
}

} // namespace

TEST(JsonWriter, SortsKeysByCodePointAtEveryLevel)
{
    QJsonObject inner{{QStringLiteral("b"), 1}, {QStringLiteral("a"), 2}};
    // In UTF-16 the plane-1 key starts with the surrogate D83D, which is below FF21, so comparing
    // QString units would put it first. By code point 1F600 is above FF21 and must come last.
    QJsonObject outer{{QStringLiteral("z"), inner},
                      {QStringLiteral("\uFF21"), 0},                 // U+FF21 sorts before a plane-1 key
                      {QString::fromUtf8("\xF0\x9F\x98\x80"), 0},    // U+1F600
                      {QStringLiteral("A"), QJsonArray{inner}}};
    EXPECT_EQ(compact(outer),
              QByteArray("{\"A\":[{\"a\":2,\"b\":1}],\"z\":{\"a\":2,\"b\":1},\"\xEF\xBC\xA1\":0,\"\xF0\x9F\x98\x80\":0}"));
    // QMap iterates in QString's own unit order, plane-1 key first, so the writer cannot simply
    // emit entries as it meets them.
    const QMap<QString, qint64> map{{QStringLiteral("\uFF21"), 1}, {QString::fromUtf8("\xF0\x9F\x98\x80"), 2}};
    EXPECT_EQ(Json::write(map), QByteArray("{\"\xEF\xBC\xA1\":1,\"\xF0\x9F\x98\x80\":2}"));
}

TEST(JsonWriter, WritesNumbersInShortestForm)
{
    struct Case { double value; const char *text; };
    // Whole doubles lose their ".0", and exponents carry a sign and at least two digits. 2^53 - 1
    // stays in plain digits while 1e20 turns to the exponent form.
    const Case cases[] = {
        {2.0, "2"}, {-0.5, "-0.5"}, {0.1, "0.1"}, {1.0 / 3.0, "0.3333333333333333"}, {1e20, "1e+20"},
        {123456789.125, "123456789.125"}, {-7.0, "-7"}, {1e-7, "1e-07"}, {9007199254740991.0, "9007199254740991"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(compact(QJsonArray{c.value}), QByteArray("[") + c.text + "]") << c.text;
    // 2^53 + 1 has no exact double. Had the integer passed through one, the text would end in 992.
    EXPECT_EQ(compact(QJsonArray{qint64(9007199254740993)}), QByteArray("[9007199254740993]"));
}

TEST(JsonWriter, WritesIntegersAsTheirExactDigits)
{
    // The minimum has no positive counterpart in qint64, so a writer that negates first and then
    // prints digits would overflow on it. Zero must still yield one digit.
    const QList<qint64> integers{std::numeric_limits<qint64>::max(), std::numeric_limits<qint64>::min(), 9007199254740993, 0};
    EXPECT_EQ(Json::write(integers), QByteArray("[9223372036854775807,-9223372036854775808,9007199254740993,0]"));
    EXPECT_EQ(compact(QJsonArray{std::numeric_limits<qint64>::max()}), QByteArray("[9223372036854775807]"));
}

TEST(JsonWriter, RefusesNonFiniteNumbers)
{
    // JSON has no text for infinity or NaN. One value arrives inside a Qt tree and the other in a
    // typed list, so both ways into the writer are held to the refusal.
    EXPECT_THROW(compact(QJsonArray{std::numeric_limits<double>::infinity()}), EncodingError);
    EXPECT_THROW(Json::write(QList<double>{std::numeric_limits<double>::quiet_NaN()}), EncodingError);
}

TEST(JsonWriter, EscapesStrings)
{
    // A lone surrogate has no UTF-8 form and its escape is refused on reading: it is written as U+FFFD.
    const QString text = QStringLiteral("a/b\"c\\d\n\t\u0001é") + QChar(0xD800);
    // The slash is escaped although JSON does not demand it, while é stays as its two raw UTF-8
    // bytes.
    EXPECT_EQ(compact(QJsonArray{text}), QByteArray("[\"a\\/b\\\"c\\\\d\\n\\t\\u0001\xC3\xA9\xEF\xBF\xBD\"]"));
}

// The counted length is the written one for every kind of unit, wherever it falls in the
// writer's eight-unit steps.
TEST(JsonWriter, CountsAStringsBytesAsItWritesThem)
{
    QStringList texts{u""_s, u"plain words"_s, u"Caf\u00e9 \u2014 12% over"_s, u"\U0001D11E clef"_s};
    // The values sit on the edges where the written size changes: U+007F takes one byte, U+0080
    // and U+07FF two, U+0800 three. A quote takes two as an escape, U+0001 six, and a lone
    // surrogate three, as U+FFFD.
    const QList<QChar> kinds{u'a', u'"', u'\\', u'/', u'\b', u'\f', u'\n', u'\r', u'\t', QChar(0x01), QChar(0x1F), QChar(0x7F),
                             QChar(0x80), QChar(0xE9), QChar(0x7FF), QChar(0x800), QChar(0x2014), QChar(0xFFFF),
                             QChar(0xD834), QChar(0xDD1E)}; // the last two alone are lone surrogates
    for (const QChar kind : kinds) {
        // Eighteen units make two full steps of eight and a rest of two, so each kind visits every
        // place in both steps and in the rest.
        for (int at = 0; at < 18; ++at) {
            QString text(18, u'x');
            text[at] = kind;
            texts.append(text);
            // Cut just after the special unit, the text has length 1 to 18 and the unit is always
            // the last one.
            texts.append(text.left(at + 1));
        }
    }
    QString pair(17, u'y');
    // Two units replace two, so the high surrogate lands at index 7 and the low one at index 8.
    // Counted apart they would be two lone surrogates, 3 + 3 bytes, instead of the four bytes of
    // one character.
    pair.replace(7, 2, u"\U0001D11E"_s); // a pair across two steps
    texts.append(pair);
    texts.append(u"ends high "_s + QChar(0xD834));
    QString dictated;
    for (int i = 0; i < 200; ++i)
        dictated += u"Please send the contract (ref. AB-2291) to Dana \u2014 caf\u00e9 at 09:30/10:00.\n"_s;
    texts.append(dictated);
    // Long enough that the eight-unit count is summed more than once on the way.
    texts.append(QString(40000, QChar(0x01)) + QString(40000, QChar(0xE9)));
    // Here the large sums come from three-byte characters, 70000 * 3 = 210000 bytes, and the
    // closing pairs add 3 * 4 = 12.
    texts.append(QString(70000, QChar(0x2014)) + u"\U0001D11E"_s.repeated(3));
    for (const QString &text : std::as_const(texts)) {
        // A fresh buffer for each text, since the writer appends and the size must be that of this
        // one string.
        QByteArray out;
        Json::Writer(out).string(text);
        EXPECT_EQ(Json::encodedStringLength(text), out.size()) << qPrintable(text.left(40));
    }
}

TEST(JsonWriter, PrettyStyleIndentsByTwo)
{
    // Empty containers stay closed on one line, and the colon has a space on both sides. The keys
    // are given out of order to show that this style sorts them too.
    QJsonObject object{{QStringLiteral("b"), QJsonArray{1, true}}, {QStringLiteral("a"), QJsonObject{}},
                       {QStringLiteral("c"), QJsonArray{}}};
    const QByteArray expected("{\n  \"a\" : {},\n  \"b\" : [\n    1,\n    true\n  ],\n  \"c\" : []\n}");
    EXPECT_EQ(Json::write(object, Json::Style::pretty), expected);
}

TEST(JsonWriter, RoundTripsThroughTheReaderByteForByte)
{
    // The bytes can only survive because the text already follows the writer's rules: sorted keys,
    // escaped slash, shortest numbers. The doubled backslash leaves a six-character JSON escape
    // here, not a real NUL that would end the literal early.
    const QByteArray text = "{\"a\":[1,2.5,\"x\\/y\",null,false],\"b\":{\"c\":-3,\"d\":\"\\u0000\"}}";
    EXPECT_EQ(compact(Json::parse(text).root().toTree()), text);
}

namespace {

// A record of each rule, coded through its table as every stored record is.
struct Sample
{
    qint64 count = 0;
    std::optional<QString> note;
    bool flag = false;
    QList<QUuid> ids;

    void writeJson(Json::Writer &w) const;
    static Sample readJson(const Json::Value &value);
    // Compares every field, so one equality check covers a whole round trip.
    friend bool operator==(const Sample &, const Sample &) = default;
};

// Each entry ties a key to a member and a rule for null or absence. A required key must be there
// and not null; optional and lenient accept null; defaulted may be absent but not null. None of
// them excuses a wrong type. The order here does not set the output order, since keys are written
// sorted.
constexpr auto sampleFields = Json::record(Json::required("count"_L1, &Sample::count),
                                           Json::optional("note"_L1, &Sample::note),
                                           Json::lenient("flag"_L1, &Sample::flag),
                                           Json::defaulted("ids"_L1, &Sample::ids));

void Sample::writeJson(Json::Writer &w) const
{
    // The table is a template argument, so it has to be a constant and must be defined before both
    // of these functions.
    Json::writeRecord<sampleFields>(w, *this);
}

Sample Sample::readJson(const Json::Value &value)
{
    return Json::readRecord<sampleFields>(value);
}

} // namespace

TEST(JsonRecord, AppliesEachKeyRuleToDocumentsAndTrees)
{
    struct Case { const char *json; bool decodes; };
    // Each row is judged as a whole record. The first one leaves out three keys and still decodes,
    // so only count is indispensable. 2^53 is refused here, while the round trip below accepts
    // 2^53 - 1, which makes that the largest count that can be read.
    const Case cases[] = {
        {R"({"count":1})", true},
        {R"({"count":1,"note":null,"flag":null})", true},        // optional and lenient: null is none
        {R"({"count":1,"unknown":[1]})", true},                  // unknown keys ignored
        {R"({})", false},                                        // required missing
        {R"({"count":null})", false},                            // required null
        {R"({"count":"1"})", false},                             // wrong type
        {R"({"count":1.5})", false},                             // not whole
        {R"({"count":9007199254740992})", false},                // beyond 2^53 - 1
        {R"({"count":1,"ids":null})", false},                    // defaulted: null fails
        {R"({"count":1,"note":3})", false},                      // optional of the wrong type
        {R"({"count":1,"flag":"yes"})", false},                  // lenient of the wrong type
        {R"({"count":1,"ids":["nope"]})", false},                // bad UUID in a list
        {R"([1])", false},                                       // not an object
    };
    for (const auto &c : cases) {
        // Held in a local because the loop below keeps a pointer to its root.
        const Json::Document document = Json::parse(c.json);
        const Json::Value tree(QJsonDocument::fromJson(c.json).object());
        const bool isObject = document.root().kind() == Json::Value::Kind::object;
        for (const Json::Value *value : {&document.root(), &tree}) {
            // For "[1]" Qt's object() returns an empty object, so the tree would fail for its
            // missing count and say nothing about input that is no object.
            if (value == &tree && !isObject)
                continue;
            if (c.decodes)
                EXPECT_NO_THROW(Json::decode<Sample>(*value)) << c.json;
            else
                EXPECT_THROW(Json::decode<Sample>(*value), DecodingError) << c.json;
        }
    }
    const Sample duplicate = Json::decode<Sample>(QByteArray(R"({"count":1,"count":2})"));
    EXPECT_EQ(duplicate.count, 2); // the last of equal keys counts, as in a tree
}

TEST(JsonRecord, ReportsThePathOfANestedFailure)
{
    try {
        // The first element is good, so the path has to name index 1, then the key, then the place
        // in the inner list. The exception is caught by hand because its path is checked as well
        // as its type.
        Json::decode<QList<Sample>>(QByteArray(R"([{"count":1},{"count":1,"ids":["x"]}])"));
        FAIL();
    } catch (const DecodingError &error) {
        EXPECT_EQ(error.path(), QStringLiteral("[1].ids[0]"));
    }
}

TEST(JsonCoding, RoundTripsUuidsUpperCaseAndBytesAsBase64)
{
    const QUuid id = QUuid::fromString(QStringLiteral("6f9619ff-8b86-d011-b42d-00c04fc964ff"));
    // The count is the largest the reader takes, and the slash in the note forces an escape.
    const Sample sample{9007199254740991, QStringLiteral("n/a"), true, {id}};
    const QByteArray bytes = Json::write(sample);
    EXPECT_EQ(bytes, QByteArray(R"({"count":9007199254740991,"flag":true,"ids":["6F9619FF-8B86-D011-B42D-00C04FC964FF"],"note":"n\/a"})"));
    EXPECT_EQ(Json::decode<Sample>(bytes), sample);
    // The length is passed because the first byte is NUL and would otherwise end the literal. The
    // bytes 00 FF 71 travel as "AP9x".
    EXPECT_EQ(Json::decode<QByteArray>(Json::write(QByteArray("\x00\xFFq", 3))), QByteArray("\x00\xFFq", 3));
    EXPECT_THROW(Json::parse("{\"a\":"), DecodingError);
}

TEST(JsonCoding, UuidTextsAgreeWithQtsOwnForms)
{
    // The null UUID is all zeros and counts as an ordinary value in both directions.
    QList<QUuid> ids{QUuid(), QUuid::fromString(QStringLiteral("ffffffff-ffff-ffff-ffff-ffffffffffff")),
                     QUuid::fromString(QStringLiteral("01234567-89ab-cdef-0123-456789abcdef"))};
    for (int i = 0; i < 100; ++i)
        ids.append(QUuid::createUuid());
    for (const QUuid &id : std::as_const(ids)) {
        const QString lower = id.toString(QUuid::WithoutBraces);
        EXPECT_EQ(Json::uuidText(id), lower.toUpper());
        EXPECT_EQ(Json::parseUuid(lower), id) << lower.toStdString();
        EXPECT_EQ(Json::parseUuid(lower.toUpper()), id) << lower.toStdString();
        EXPECT_EQ(Json::decode<QUuid>(QByteArray('"' + lower.toLatin1() + '"')), id); // from the document's bytes
        EXPECT_EQ(Json::decode<QUuid>(Json::Value(QJsonValue(lower))), id);          // from a Qt tree
    }
    const QString good = QStringLiteral("6f9619ff-8b86-d011-b42d-00c04fc964ff");
    // In turn: braces, one character short, one too many, a digit for a hyphen, a hyphen for a
    // digit, and a letter past f. The last two are non-ASCII digits. U+FF46 cut to its low byte is
    // 0x46, an ordinary F, so units must be compared whole.
    for (const QString &text : QStringList{QStringLiteral("{") + good + QStringLiteral("}"), good.chopped(1),
                                            good + QStringLiteral("f"), QString(good).replace(8, 1, u'0'),
                                QString(good).replace(9, 1, u'-'), QString(good).replace(0, 1, u'g'),
                                QString(good).replace(0, 1, QChar(0x0660)), QString(good).replace(35, 1, QChar(0xFF46))}) {
        EXPECT_EQ(Json::parseUuid(text), std::nullopt) << text.toStdString();
        EXPECT_THROW(Json::decode<QUuid>(QByteArray('"' + text.toUtf8() + '"')), DecodingError) << text.toStdString();
    }
    // The mark is one character, so with 35 more the text reaches the right length of 36 and only
    // the content betrays it. The literal is split so that the hex escape does not swallow the 6.
    EXPECT_THROW(Json::decode<QUuid>(QByteArray("\"\xEF\xBB\xBF" "6f9619ff-8b86-d011-b42d-00c04fc964f\"")), DecodingError);
    EXPECT_THROW(Json::decode<QUuid>(QByteArray("17")), DecodingError);
}

// Read from a document's bytes, each digit is checked and placed by itself: a character just
// outside each range of digits, at every place, makes the text no UUID.
TEST(JsonCoding, ReadsEveryDigitOfAUuidFromTheDocumentsBytes)
{
    const QByteArray good = "6f9619ff-8b86-d011-b42d-00c04fc964ff";
    const QUuid id = QUuid::fromString(QLatin1StringView(good));
    for (qsizetype at = 0; at < good.size(); ++at) {
        if (good[at] == '-')
            continue;
        // The first and last of each digit range must be accepted. QByteArray leaves out the
        // closing NUL that a loop over the bare literal would include.
        for (const char digit : QByteArray("09afAF")) {
            QByteArray text = good;
            text[at] = digit;
            EXPECT_EQ(Json::decode<QUuid>('"' + text + '"'), QUuid::fromString(QLatin1StringView(text))) << text.constData();
        }
        // Slash and colon enclose 0-9, @ and G enclose A-F, and the backquote and g enclose a-f.
        for (const char other : QByteArray("/:@G`g -{")) {
            QByteArray text = good;
            text[at] = other;
            EXPECT_THROW(Json::decode<QUuid>('"' + text + '"'), DecodingError) << text.constData();
        }
    }
    EXPECT_EQ(Json::decode<QUuid>('"' + good + '"'), id);
}

TEST(JsonCoding, RefusesBase64WithoutItsPadding)
{
    struct Case { const char *text; std::optional<QByteArray> bytes; };
    // A group of four characters gives three bytes, less one for each "=", so "AAE=" is two bytes
    // and "AA==" one. Dropping the padding is refused even where the bytes could be worked out.
    // The empty string is valid and gives no bytes.
    const Case cases[] = {
        {R"("AAE=")", QByteArray("\x00\x01", 2)}, {R"("")", QByteArray()}, {R"("AA==")", QByteArray(1, '\0')},
        {R"("AAE")", std::nullopt}, {R"("AA")", std::nullopt}, {R"("***")", std::nullopt}, {R"("AA=A")", std::nullopt},
    };
    for (const auto &c : cases) {
        if (c.bytes)
            EXPECT_EQ(Json::decode<QByteArray>(QByteArray(c.text)), *c.bytes) << c.text;
        else
            EXPECT_THROW(Json::decode<QByteArray>(QByteArray(c.text)), DecodingError) << c.text;
    }
}

TEST(JsonObjectReader, ReadsDocumentsAndTreesAlike)
{
    const QByteArray text = R"({"name":"Ada","count":2,"gone":null})";
    const Json::Document document = Json::parse(text);
    const Json::Value tree(QJsonDocument::fromJson(text).object());
    for (const Json::Value *value : {&document.root(), &tree}) {
        const Json::ObjectReader r(*value);
        EXPECT_EQ(r.required<QString>("name"_L1), QStringLiteral("Ada"));
        EXPECT_EQ(r.optional<qint64>("count"_L1), 2);
        EXPECT_EQ(r.optional<qint64>("gone"_L1), std::nullopt);
        // Null counts as missing for optionalOr, which falls back to 7, but defaulted only covers
        // an absent key and throws on null.
        EXPECT_EQ(r.optionalOr<qint64>("gone"_L1, 7), 7);
        EXPECT_EQ(r.defaulted<qint64>("absent"_L1, 5), 5);
        EXPECT_THROW(r.defaulted<qint64>("gone"_L1, 5), DecodingError);
        EXPECT_THROW(r.required<qint64>("name"_L1), DecodingError);
        EXPECT_THROW(r.required<QString>("absent"_L1), DecodingError);
    }
    // The kind is checked on construction, before any key is asked for.
    EXPECT_THROW(Json::ObjectReader(Json::parse("[]")), DecodingError);
}
