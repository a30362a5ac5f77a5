#include <QuenmarCore/Support/JsonCoding.h>
#include <QuenmarCore/Support/JsonWriter.h>

#include <gtest/gtest.h>

#include <limits>

using namespace quenmar;

namespace {

QByteArray compact(const QJsonValue &value)
{
    return JsonWriter::write(value);
}

} // namespace

TEST(JsonWriter, SortsKeysByCodePointAtEveryLevel)
{
    QJsonObject inner{{QStringLiteral("b"), 1}, {QStringLiteral("a"), 2}};
    QJsonObject outer{{QStringLiteral("z"), inner},
                      {QStringLiteral("\uFF21"), 0},                 // U+FF21 sorts before a plane-1 key
                      {QString::fromUtf8("\xF0\x9F\x98\x80"), 0},    // U+1F600
                      {QStringLiteral("A"), QJsonArray{inner}}};
    EXPECT_EQ(compact(outer),
              QByteArray("{\"A\":[{\"a\":2,\"b\":1}],\"z\":{\"a\":2,\"b\":1},\"\xEF\xBC\xA1\":0,\"\xF0\x9F\x98\x80\":0}"));
}

TEST(JsonWriter, WritesNumbersInShortestForm)
{
    struct Case { double value; const char *text; };
    const Case cases[] = {
        {2.0, "2"}, {-0.5, "-0.5"}, {0.1, "0.1"}, {1.0 / 3.0, "0.3333333333333333"}, {1e20, "1e+20"},
        {123456789.125, "123456789.125"}, {-7.0, "-7"}, {1e-7, "1e-07"}, {9007199254740991.0, "9007199254740991"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(compact(QJsonArray{c.value}), QByteArray("[") + c.text + "]") << c.text;
    EXPECT_EQ(compact(QJsonArray{qint64(9007199254740993)}), QByteArray("[9007199254740993]"));
}

TEST(JsonWriter, RefusesNonFiniteNumbers)
{
    EXPECT_THROW(compact(QJsonArray{std::numeric_limits<double>::infinity()}), EncodingError);
    EXPECT_THROW(compact(QJsonArray{std::numeric_limits<double>::quiet_NaN()}), EncodingError);
}

TEST(JsonWriter, EscapesStrings)
{
    const QString text = QStringLiteral("a/b\"c\\d\n\t\u0001é") + QChar(0xD800);
    EXPECT_EQ(compact(QJsonArray{text}), QByteArray("[\"a\\/b\\\"c\\\\d\\n\\t\\u0001\xC3\xA9\\ud800\"]"));
}

TEST(JsonWriter, PrettyStyleIndentsByTwo)
{
    QJsonObject object{{QStringLiteral("b"), QJsonArray{1, true}}, {QStringLiteral("a"), QJsonObject{}}};
    EXPECT_EQ(JsonWriter::write(object, JsonWriter::Style::pretty),
              QByteArray("{\n  \"a\" : {},\n  \"b\" : [\n    1,\n    true\n  ]\n}"));
}

TEST(JsonWriter, RoundTripsThroughTheParserByteForByte)
{
    const QByteArray text = "{\"a\":[1,2.5,\"x\\/y\",null,false],\"b\":{\"c\":-3,\"d\":\"\\u0000\"}}";
    EXPECT_EQ(compact(Json::parse(text)), text);
}

struct Sample
{
    qint64 count = 0;
    std::optional<QString> note;
    bool flag = false;
    QList<QUuid> ids;

    QJsonObject toJson() const
    {
        return JsonObjectWriter().always(QStringLiteral("count"), count).optional(QStringLiteral("note"), note)
            .always(QStringLiteral("flag"), flag).always(QStringLiteral("ids"), ids).object();
    }
    static Sample fromJson(const QJsonValue &value)
    {
        JsonObjectReader r(value);
        return {r.required<qint64>(QStringLiteral("count")), r.optional<QString>(QStringLiteral("note")),
                r.optionalOr(QStringLiteral("flag"), false), r.defaulted(QStringLiteral("ids"), QList<QUuid>{})};
    }
    friend bool operator==(const Sample &, const Sample &) = default;
};

TEST(JsonObjectReader, AppliesEachKeyRule)
{
    struct Case { const char *json; bool decodes; };
    const Case cases[] = {
        {R"({"count":1})", true},
        {R"({"count":1,"note":null,"flag":null})", true},        // optional: null is none
        {R"({"count":1,"unknown":[1]})", true},                  // unknown keys ignored
        {R"({})", false},                                        // required missing
        {R"({"count":null})", false},                            // required null
        {R"({"count":"1"})", false},                             // wrong type
        {R"({"count":1.5})", false},                             // not whole
        {R"({"count":9007199254740992})", false},                // beyond 2^53 - 1
        {R"({"count":1,"ids":null})", false},                    // defaulted: null fails
        {R"({"count":1,"note":3})", false},                      // optional of the wrong type
        {R"({"count":1,"ids":["nope"]})", false},                // bad UUID in a list
        {R"([1])", false},                                       // not an object
    };
    for (const auto &c : cases) {
        if (c.decodes)
            EXPECT_NO_THROW(Sample::fromJson(Json::parse(c.json))) << c.json;
        else
            EXPECT_THROW(Sample::fromJson(Json::parse(c.json)), DecodingError) << c.json;
    }
}

TEST(JsonObjectReader, ReportsThePathOfANestedFailure)
{
    try {
        JsonCodec<QList<Sample>>::decode(Json::parse(R"([{"count":1},{"count":1,"ids":["x"]}])"));
        FAIL();
    } catch (const DecodingError &error) {
        EXPECT_EQ(error.path(), QStringLiteral("[1].ids[0]"));
    }
}

TEST(JsonCoding, RoundTripsUuidsUpperCaseAndBytesAsBase64)
{
    const QUuid id = QUuid::fromString(QStringLiteral("6f9619ff-8b86-d011-b42d-00c04fc964ff"));
    const Sample sample{9007199254740991, QStringLiteral("n/a"), true, {id}};
    const QByteArray bytes = compact(sample.toJson());
    EXPECT_EQ(bytes, QByteArray(R"({"count":9007199254740991,"flag":true,"ids":["6F9619FF-8B86-D011-B42D-00C04FC964FF"],"note":"n\/a"})"));
    EXPECT_EQ(Sample::fromJson(Json::parse(bytes)), sample);
    EXPECT_EQ(Json::decode<QByteArray>(Json::encode(QByteArray("\x00\xFFq", 3))), QByteArray("\x00\xFFq", 3));
    EXPECT_THROW(Json::decode<QByteArray>(QStringLiteral("***")), DecodingError);
    EXPECT_THROW(Json::parse("{\"a\":"), DecodingError);
}
