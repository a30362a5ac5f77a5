/*
 * Checks the parser that turns JSON text into Qt's value tree, mostly by pairing it with
 * JsonWriter: text is parsed, written again and compared byte for byte. Other tests cover the
 * malformed input it must refuse and the nesting limit. The last one checks the writer against a
 * slow reference before parsing its output, so an error shared by writer and parser cannot hide.
 */
#include <QuenmarCore/Support/Errors.h>
#include <QuenmarCore/Support/JsonParser.h>
#include <QuenmarCore/Support/JsonWriter.h>

#include <QJsonArray>
#include <QJsonObject>

#include <gtest/gtest.h>

using namespace quenmar;

TEST(JsonParser, ReadsWhatTheWriterWrites)
{
    struct Case { const char *text; const char *written; };
    // The second text need not equal the first: object keys come out sorted, -0 comes out as 0,
    // and 12345678901234567890, being above the qint64 maximum, becomes a double with 17 digits.
    const Case cases[] = {
        {R"({"b":[1,-2.5e3,true,null],"a":"x\/y"})", R"({"a":"x\/y","b":[1,-2500,true,null]})"},
        {" [ 0 , -0 , 1.0 , 1E2 , 12345678901234567890 ] ", "[0,0,1,100,1.2345678901234567e+19]"},
        {R"("\u00e9\ud83d\ude00\n\t\"\\\b\f\r")", "\"\xC3\xA9\xF0\x9F\x98\x80\\n\\t\\\"\\\\\\b\\f\\r\""},
        {R"("\ud800")", R"("\ud800")"},                    // a lone surrogate survives
        {"\"caf\xC3\xA9 \xF0\x9F\x91\x8D\"", "\"caf\xC3\xA9 \xF0\x9F\x91\x8D\""},
        {"1e-400", "0"},
        {R"({"k":1,"k":2})", R"({"k":2})"},                 // the last duplicate wins
        {"9007199254740993", "9007199254740993"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(JsonWriter::write(JsonParser::parse(c.text)), QByteArray(c.written)) << c.text;
}

TEST(JsonParser, RefusesMalformedText)
{
    // The byte cases are invalid UTF-8: an overlong slash (C0 AF), an encoded surrogate (ED A0
    // 80), a value above U+10FFFF (F4 90 80 80), a cut sequence and a stray continuation byte. A
    // leading byte-order mark is refused as well.
    const char *cases[] = {
        "", "   ", "{", "[1,]", "{\"a\":1,}", "{\"a\" 1}", "{a:1}", "[01]", "[1.]", "[.5]", "[1e]", "[+1]",
        "[1e999]", "[-]", "\"\\x\"", "\"\\u12\"", "\"\\u12G4\"", "\"tab\there\"", "\"open", "tru", "nul",
        "[1] x", "\xEF\xBB\xBF[1]", "\"\xC0\xAF\"", "\"\xED\xA0\x80\"", "\"\xF4\x90\x80\x80\"", "\"\xE2\x82\"", "\"\x80\"",
        "'a'", "[NaN]", "[Infinity]",
    };
    for (const char *text : cases)
        EXPECT_THROW(JsonParser::parse(text), DecodingError) << text;
}

TEST(JsonParser, LimitsNesting)
{
    const int depth = JsonParser::maximumDepth;
    // The limit is inclusive: exactly maximumDepth arrays are accepted and one more is refused.
    // The 100000 brackets below must end in the same exception, not in an exhausted stack.
    EXPECT_NO_THROW(JsonParser::parse(QByteArray(depth, '[') + QByteArray(depth, ']')));
    EXPECT_THROW(JsonParser::parse(QByteArray(depth + 1, '[') + QByteArray(depth + 1, ']')), DecodingError);
    EXPECT_THROW(JsonParser::parse(QByteArray(100000, '[')), DecodingError);
}

namespace {

// The escaping rules spelt out one unit at a time, to check the writer's wide fast path against.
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
        else if (u < 0x20 || (QChar::isSurrogate(u) && !pair))
            out += QStringLiteral("\\u%1").arg(int(u), 4, 16, QLatin1Char('0')).toLatin1();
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
        // Moves the special character through the first 18 places of 26 letters, so that it falls
        // before, on and after the edges of 8- and 16-unit blocks. At 15 a surrogate pair takes
        // units 15 and 16 and straddles such an edge.
        for (qsizetype at = 0; at <= 17; ++at) {
            const QString text = plain.left(at) + special + plain.mid(at);
            const QByteArray written = JsonWriter::write(QJsonArray{text});
            ASSERT_EQ(written, "[" + referenceString(text) + "]") << at;
            ASSERT_EQ(JsonParser::parse(written).toArray().at(0).toString(), text) << at;
        }
    }
}
