#include <QuenmarCore/Support/Errors.h>
#include <QuenmarCore/Support/JsonCoding.h>
#include <QuenmarCore/Support/JsonStringLength.h>
#include <QuenmarCore/Support/JsonWriter.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>

using namespace quenmar;
using namespace Qt::StringLiterals;

namespace {

QByteArray rewritten(const QByteArray &text)
{
    return Json::write(Json::parse(text).root().toTree());
}

// 200,000 distinct keys in no particular order: reading them once took seconds per 100,000.
QByteArray manyKeys()
{
    QList<int> order(200000);
    std::iota(order.begin(), order.end(), 0);
    std::reverse(order.begin() + 1000, order.end());
    QByteArray text = "{";
    for (int n : std::as_const(order))
        text += "\"k" + QByteArray::number(n) + "\":" + QByteArray::number(n % 7) + ",";
    text.back() = '}';
    return text;
}

} // namespace

TEST(JsonReader, ReadsWhatTheWriterWrites)
{
    struct Case { QByteArray text; QByteArray written; };
    const QByteArray ascii271(271, 'a');
    const Case cases[] = {
        {R"({"b":[1,-2.5e3,true,null],"a":"x\/y"})", R"({"a":"x\/y","b":[1,-2500,true,null]})"},
        {" [ 0 , 1.0 , 1E2 ] ", "[0,1,100]"},
        {R"("\u00e9\ud83d\ude00\n\t\"\\\b\f\r")", "\"\xC3\xA9\xF0\x9F\x98\x80\\n\\t\\\"\\\\\\b\\f\\r\""},
        {"\"caf\xC3\xA9 \xF0\x9F\x91\x8D\"", "\"caf\xC3\xA9 \xF0\x9F\x91\x8D\""},
        {R"({"k":1,"k":2})", R"({"k":2})"}, // the last of equal keys counts
        {"9007199254740993", "9007199254740993"},
        {"\xEF\xBB\xBF[1]", "[1]"}, // a leading byte-order mark is skipped, but not one inside a text
        {"\xEF\xBB\xBF[\"\xEF\xBB\xBF\xEF\xBB\xBF" "b\"]", "[\"\xEF\xBB\xBF\xEF\xBB\xBF" "b\"]"},
        {"{\"\xEF\xBB\xBFk\":\"\xEF\xBB\xBF\"}", "{\"\xEF\xBB\xBFk\":\"\xEF\xBB\xBF\"}"},
        {R"(["-0 in a string",-0.5])", R"(["-0 in a string",-0.5])"},
        // A long run of ASCII before a four-byte character, at the lengths that once overran the
        // scratch buffer.
        {'"' + ascii271 + "\xF0\x9F\x98\x80\"", '"' + ascii271 + "\xF0\x9F\x98\x80\""},
        {'"' + QByteArray(543, 'a') + "\xF0\x9F\x98\x80\"", '"' + QByteArray(543, 'a') + "\xF0\x9F\x98\x80\""},
        {'"' + QByteArray(1087, 'a') + "\xF0\x9F\x98\x80\"", '"' + QByteArray(1087, 'a') + "\xF0\x9F\x98\x80\""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(rewritten(c.text), c.written) << c.text.left(80).constData();
}

// A text is unescaped and decoded in one pass, sixteen or thirty-two ASCII bytes a step: every
// kind of escape and UTF-8 form, at each place around a step's end, reads as it should, and the
// length measured on the way is the one the writer gives it. Compared where it stands with a
// held text, it is that text and no other, and measures the same.
TEST(JsonReader, DecodesComparesAndMeasuresEveryFormOfTextAtEveryPlace)
{
    struct Form { QByteArray source; QString text; };
    const Form forms[] = {
        {"/", u"/"_s},                   // the writer escapes it: two bytes
        {"\\/", u"/"_s},
        {"\\\"", u"\""_s},
        {"\\\\", u"\\"_s},
        {"\\b\\f\\n\\r\\t", u"\b\f\n\r\t"_s},
        {"\\u0001", QString(QChar(1))}, // six bytes written as read
        {"\\u000A", u"\n"_s},            // six read, two written
        {"\\u00e9", u"\u00e9"_s},
        {"\\u2014", u"\u2014"_s},
        {"\\ud834\\udd1e", u"\U0001D11E"_s},
        {"\xC3\xA9", u"\u00e9"_s},
        {"\xE2\x80\x94", u"\u2014"_s},
        {"\xF0\x9D\x84\x9E", u"\U0001D11E"_s},
        {"\xEF\xBB\xBF", u"\uFEFF"_s},
        {"\x7F", u"\u007F"_s},
        // Prose: accents and dashes close together, an escape and a pair among them.
        {"\xC3\xA9\xE2\x80\x94 \xC2\xB7\xC3\xA9x\xE2\x80\x93", u"\u00e9\u2014 \u00b7\u00e9x\u2013"_s},
        {"caf\xC3\xA9\\n\xE2\x80\x94\xF0\x9D\x84\x9E\xC3\xA9/", u"caf\u00e9\n\u2014\U0001D11E\u00e9/"_s},
    };
    for (const Form &form : forms) {
        for (int at = 0; at <= 70; ++at) {
            const QByteArray source = QByteArray(at, 'a') + form.source + QByteArray(12 + at % 29, 'b');
            const QString text = QString(at, u'a') + form.text + QString(12 + at % 29, u'b');
            const Json::Document document = Json::parse('"' + source + '"');
            qsizetype written = -1;
            ASSERT_EQ(document.root().toString(written), text) << source.constData();
            EXPECT_EQ(document.root().toString(), text);
            EXPECT_EQ(written, Json::encodedStringLength(text)) << source.constData();

            qsizetype same = -1;
            EXPECT_TRUE(document.root().isText(text, same)) << source.constData();
            EXPECT_EQ(same, written) << source.constData();
            // Also between the characters of a form: the runs compared after an accent.
            for (const qsizetype k : {qsizetype(0), qsizetype(at), qsizetype(at + 2), qsizetype(at + 5), text.size() - 1}) {
                QString other = text;
                other[k] = other[k] == u'z' ? u'y' : u'z';
                EXPECT_FALSE(document.root().isText(other, same)) << source.constData() << " at " << k;
            }
            EXPECT_FALSE(document.root().isText(QString(text + u'b'), same)) << source.constData();
            EXPECT_FALSE(document.root().isText(text.chopped(1), same)) << source.constData();
        }
    }
    qsizetype same = -1;
    // As many units as the text has bytes, short and long: bytes that are not their units as they
    // stand (an accent's two bytes read as two Latin-1 letters, an escape read as its characters).
    for (const qsizetype pad : {qsizetype(0), qsizetype(20), qsizetype(70)}) {
        const QByteArray around(pad, 'a');
        EXPECT_FALSE(Json::parse('"' + around + "\xC3\xA9\"").root().isText(QString(QString(pad, u'a') + u"\u00C3\u00A9"_s), same));
        EXPECT_FALSE(Json::parse('"' + around + "\\n\"").root().isText(QString(QString(pad, u'a') + u"\\n"_s), same));
        EXPECT_TRUE(Json::parse('"' + around + "a/b\"").root().isText(QString(QString(pad, u'a') + u"a/b"_s), same));
        EXPECT_EQ(same, pad + 6); // quotes, and the slash the writer escapes
    }
    EXPECT_THROW(Json::parse("[1]").root().isText(u"1"_s, same), DecodingError);
    const Json::Value tree(QJsonValue(u"caf\u00e9 / 12"_s));
    EXPECT_TRUE(tree.isText(u"caf\u00e9 / 12"_s, same));
    EXPECT_EQ(same, Json::encodedStringLength(u"caf\u00e9 / 12"_s));
    EXPECT_FALSE(tree.isText(u"cafe / 12"_s, same));
}

// Long texts of every form mixed as prose mixes them, written both as the writer writes them and
// with everything escaped that can be: each is the text it decodes to, measures what the writer
// gives it, and is no other text when one unit anywhere differs or one more or fewer is there.
TEST(JsonReader, ComparesLongMixedTextsWhereTheyStand)
{
    const QStringList pieces{u"a"_s, u"Q3 budget, 12% "_s, u"\u00e9"_s, u"\u2014"_s, u"\u00b7"_s, u"/"_s, u"\n"_s,
                             u"\t"_s, u"\""_s, u"\\"_s, u"\U0001D11E"_s, u"\uFEFF"_s, u"\u0416"_s, u"\u007F"_s};
    QRandomGenerator random(29);
    for (int round = 0; round < 300; ++round) {
        QString text;
        const int length = int(random.bounded(400));
        while (text.size() < length)
            text += random.bounded(3) ? QString(int(random.bounded(1, 70)), QChar(u'a' + random.bounded(26)))
                                      : pieces[random.bounded(int(pieces.size()))];
        // As another writer might: any character as its six-byte escape, a slash escaped too.
        QByteArray escaped = "\"";
        for (const QChar c : text) {
            const char16_t u = c.unicode();
            const bool mustEscape = u < 0x20 || u == u'"' || u == u'\\' || c.isSurrogate();
            if (mustEscape || !random.bounded(4))
                escaped += QStringLiteral("\\u%1").arg(uint(u), 4, 16, QChar(u'0')).toLatin1();
            else if (u == u'/' && random.bounded(2))
                escaped += "\\/";
            else
                escaped += QString(c).toUtf8();
        }
        escaped += '"';
        for (const QByteArray &source : {Json::write(text), escaped}) {
            const Json::Document document = Json::parse(source);
            ASSERT_EQ(document.root().toString(), text) << source.constData();
            qsizetype same = -1;
            ASSERT_TRUE(document.root().isText(text, same)) << source.constData();
            EXPECT_EQ(same, Json::encodedStringLength(text)) << source.constData();
            if (text.isEmpty())
                continue;
            QString other = text;
            const qsizetype at = random.bounded(int(text.size()));
            other[at] = QChar(other[at].unicode() ^ (1u << random.bounded(7)));
            EXPECT_FALSE(document.root().isText(other, same)) << source.constData() << " at " << at;
            EXPECT_FALSE(document.root().isText(text.chopped(1), same)) << source.constData();
            EXPECT_FALSE(document.root().isText(QString(text + u'a'), same)) << source.constData();
        }
    }
}

TEST(JsonReader, KeepsAByteOrderMarkThatStartsAText)
{
    const QString marked = QStringLiteral("\uFEFF\uFEFFb");
    const auto map = Json::decode<QMap<QString, QString>>(Json::write(QMap<QString, QString>{{marked, marked}}));
    EXPECT_EQ(map, (QMap<QString, QString>{{marked, marked}}));
}

TEST(JsonReader, ReadsAnObjectOfManyKeysInOnePass)
{
    const auto map = Json::decode<QMap<QString, qint64>>(manyKeys());
    EXPECT_EQ(map.size(), 200000);
    EXPECT_EQ(map.value(QStringLiteral("k199999")), 199999 % 7);
}

// A tree is what inserting each member in document order makes: Qt's own reader for distinct
// keys, and of equal keys the last.
TEST(JsonReader, MakesTreesOfManyKeysAsInsertingThemWould)
{
    const QByteArray text = manyKeys();
    EXPECT_EQ(Json::parse(text).root().toTree().toObject(), QJsonDocument::fromJson(text).object());

    const QByteArray mixed = "{\"\xEF\xBD\x81\":1,\"b\":2,\"\xF0\x9F\x98\x80\":3,\"a\":4,\"b\":5,\"\xC3\xA9\":{\"z\":1,\"z\":[6]}}";
    QJsonObject inserted;
    for (const auto &[key, value] : {std::pair<QString, QJsonValue>{QStringLiteral("\uFF41"), 1}, {QStringLiteral("b"), 2},
                                     {QStringLiteral("\U0001F600"), 3}, {QStringLiteral("a"), 4}, {QStringLiteral("b"), 5},
                                     {QStringLiteral("\u00E9"), QJsonObject{{QStringLiteral("z"), QJsonArray{6}}}}})
        inserted.insert(key, value);
    const QJsonObject read = Json::parse(mixed).root().toTree().toObject();
    EXPECT_EQ(read.keys(), inserted.keys());
    EXPECT_EQ(read, inserted);
}

TEST(JsonReader, WritesADocumentValueAsItsTree)
{
    const QByteArray cases[] = {
        R"({"type":"delta","z":[1,2.5,-3e2,true,null,{"b":"\u00e9","a":"x\/y"}],"k":1,"k":2})",
        "{\"\xEF\xBD\x81\":1,\"\xF0\x9F\x98\x80\":2,\"a\":18446744073709551616}",
        manyKeys(),
    };
    for (const QByteArray &text : cases) {
        const Json::Document document = Json::parse(text);
        QByteArray direct;
        Json::Writer w(direct);
        document.root().write(w);
        EXPECT_EQ(direct, Json::write(document.root().toTree())) << text.left(80).constData();
    }
}

TEST(JsonReader, RefusesMalformedText)
{
    const char *cases[] = {
        "", "   ", "{", "[1,]", "{\"a\":1,}", "{\"a\" 1}", "{a:1}", "[01]", "[1.]", "[.5]", "[1e]", "[+1]",
        "[1e999]", "[-]", "\"\\x\"", "\"\\u12\"", "\"\\u12G4\"", "\"tab\there\"", "\"open", "tru", "nul",
        "[1] x", "\"\xC0\xAF\"", "\"\xED\xA0\x80\"", "\"\xF4\x90\x80\x80\"", "\"\xE2\x82\"", "\"\x80\"",
        "'a'", "[NaN]", "[Infinity]", "\xEF\xBB\xBF", "\xEF\xBB\xBF\xEF\xBB\xBF[1]",
        // lone surrogate escapes have no text to stand for
        R"("\ud800")", R"("\udc00")", R"("\ud800x")", R"("\ude00\ud83d")",
        // numbers beyond a double, written whole or not
        "1e309", "[-1e309]",
    };
    for (const char *text : cases)
        EXPECT_THROW(Json::parse(text), DecodingError) << text;
    EXPECT_THROW(Json::parse("{\"a\":1" + QByteArray(400, '0') + "}"), DecodingError);
}

TEST(JsonReader, LimitsNesting)
{
    const int depth = Json::maximumDepth;
    EXPECT_NO_THROW(Json::parse(QByteArray(depth, '[') + QByteArray(depth, ']')));
    EXPECT_THROW(Json::parse(QByteArray(depth + 1, '[') + QByteArray(depth + 1, ']')), DecodingError);
    EXPECT_THROW(Json::parse(QByteArray(100000, '[')), DecodingError);
}

TEST(JsonReader, ReadsNumbersByTheFieldsRule)
{
    EXPECT_TRUE(std::signbit(Json::decode<double>(QByteArray("-0"))));
    EXPECT_TRUE(std::signbit(Json::decode<QList<double>>(QByteArray("[1,-0]")).at(1)));
    EXPECT_FALSE(std::signbit(Json::decode<double>(QByteArray("0"))));
    EXPECT_EQ(Json::decode<qint64>(QByteArray("-0")), 0);
    EXPECT_EQ(Json::decode<double>(QByteArray("18446744073709551615")), 18446744073709551615.0);
    // Whole numbers beyond 64 bits are doubles still, at the top and inside a document.
    EXPECT_EQ(Json::decode<double>(QByteArray("18446744073709551616")), 18446744073709551616.0);
    EXPECT_EQ(Json::decode<double>(QByteArray("-9223372036854775809")), -9223372036854775809.0);
    EXPECT_EQ(Json::decode<QList<double>>(QByteArray("[18446744073709551616,-9223372036854775809,123456789012345678901234567890]")),
              (QList<double>{18446744073709551616.0, -9223372036854775809.0, 1.2345678901234568e29}));
    EXPECT_EQ(Json::decode<double>(QByteArray("-9223372036854775808")), -9223372036854775808.0);
    // Numbers of more than nineteen digits read as the nearest double, as Qt's reader reads them.
    const QByteArray longNumbers[] = {"0.0000719" + QByteArray(70, '0') + "92547900709931", "-123456789.1234567890123456789e-3",
                                      "0." + QByteArray(400, '0') + "12345678901234567890123", "1" + QByteArray(300, '0') + ".5",
                                      "3.14159265358979323846264338327950288"};
    for (const QByteArray &text : longNumbers)
        EXPECT_EQ(Json::decode<QList<double>>("[" + text + "]").at(0), QJsonDocument::fromJson("[" + text + "]").array().at(0).toDouble()) << text.constData();
    EXPECT_TRUE(std::signbit(Json::decode<double>("-0." + QByteArray(400, '0') + "12345678901234567890123")));
    EXPECT_THROW(Json::parse("[0.00000000001234567890123456789e330]"), DecodingError);
    // Negative zero is told from its own text, wherever "-0" also stands in a string.
    const auto zeros = Json::decode<QMap<QString, double>>(QByteArray(R"({"id-0A":-0,"score 2-0":0,"x":-0 ,"y":-0})"));
    EXPECT_TRUE(std::signbit(zeros.value(QStringLiteral("id-0A"))));
    EXPECT_FALSE(std::signbit(zeros.value(QStringLiteral("score 2-0"))));
    EXPECT_TRUE(std::signbit(zeros.value(QStringLiteral("x"))) && std::signbit(zeros.value(QStringLiteral("y"))));

    struct Case { const char *text; std::optional<qint64> integer; };
    const Case cases[] = {
        {"9007199254740991", 9007199254740991}, {"-9007199254740991", -9007199254740991}, {"1.0", 1},
        {"1e3", 1000}, {"-0.0", 0}, {"9007199254740992", std::nullopt}, {"9223372036854775807", std::nullopt},
        {"18446744073709551615", std::nullopt}, {"18446744073709551616", std::nullopt}, {"-9223372036854775809", std::nullopt},
        {"1.5", std::nullopt}, {"1e300", std::nullopt}, {"true", std::nullopt},
    };
    for (const auto &c : cases) {
        const Json::Document document = Json::parse(c.text);
        const Json::Value tree(document.root().toTree());
        for (const Json::Value *value : {&document.root(), &tree}) {
            if (c.integer)
                EXPECT_EQ(value->toInteger(), *c.integer) << c.text;
            else
                EXPECT_THROW(value->toInteger(), DecodingError) << c.text;
        }
    }
}

TEST(JsonReader, ReadsInPlaceWithPaddingAndCopiesOtherwise)
{
    QByteArray padded = R"({"a":"b"})";
    padded.reserve(padded.size() + Json::readPadding);
    const QByteArray exact = QByteArray(R"({"a":"b"})").left(9);
    for (const QByteArray &bytes : {padded, exact})
        EXPECT_EQ(Json::parse(bytes).root().member(QLatin1StringView("a"))->toString(), QStringLiteral("b"));
}

namespace {

// The escaping rules spelt out one unit at a time, to check the writer's wide fast path against.
// A lone surrogate becomes U+FFFD.
QByteArray referenceString(const QString &text)
{
    QByteArray out = "\"";
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t u = text[i].unicode();
        const bool pair = QChar::isHighSurrogate(u) && i + 1 < text.size() && text[i + 1].isLowSurrogate();
        if (u == u'"' || u == u'\\' || u == u'/')
            out += QByteArray("\\") + char(u);
        else if (u == u'\n')
            out += "\\n";
        else if (u < 0x20)
            out += QStringLiteral("\\u%1").arg(int(u), 4, 16, QLatin1Char('0')).toLatin1();
        else if (QChar::isSurrogate(u) && !pair)
            out += "\xEF\xBF\xBD";
        else if (pair)
            out += text.mid(i++, 2).toUtf8();
        else
            out += QString(QChar(u)).toUtf8();
    }
    return out + "\"";
}

} // namespace

TEST(JsonText, EscapesAndReadsBackEveryCharacterAtEveryPosition)
{
    const QString plain = QStringLiteral("abcdefghijklmnopqrstuvwxyz");
    const QString specials[] = {
        QStringLiteral("\""), QStringLiteral("\\"), QStringLiteral("/"), QStringLiteral("\n"), QString(QChar(1)),
        QStringLiteral("\u007F"), QStringLiteral("\u0080"), QStringLiteral("é"), QStringLiteral("\uFFFF"),
        QString::fromUtf8("\xF0\x9F\x98\x80"), QString(QChar(0xD800)), QString(QChar(0xDC00)),
    };
    for (const QString &special : specials) {
        const QString readBack = QChar::isSurrogate(special[0].unicode()) && special.size() == 1 ? QStringLiteral("\uFFFD") : special;
        for (qsizetype at = 0; at <= 17; ++at) {
            const QString text = plain.left(at) + special + plain.mid(at);
            const QByteArray written = Json::write(QList<QString>{text});
            ASSERT_EQ(written, "[" + referenceString(text) + "]") << at;
            ASSERT_EQ(Json::decode<QList<QString>>(written).at(0), plain.left(at) + readBack + plain.mid(at)) << at;
        }
    }
}
