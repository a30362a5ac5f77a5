/*
 * Pins the exact text of numbers in stored JSON, where a changed digit or exponent would change
 * the bytes of a record. Doubles and 64-bit integers are first appended straight to a buffer
 * through JsonNumbers, then both kinds go through Json::write in one array, which shows that the
 * writer keeps them apart. Non-finite doubles must be refused with the buffer left as it was.
 */
#include <QuenmarCore/Support/JsonNumbers.h>
#include <QuenmarCore/Support/JsonWriter.h>

#include <QJsonArray>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace quenmar;

namespace {

QByteArray doubleText(double value)
{
    QByteArray out;
    JsonNumbers::appendDouble(out, value);
    return out;
}

} // namespace

TEST(JsonNumbers, WritesDoublesInTheStoredForm)
{
    struct Case { double value; const char *text; };
    const Case cases[] = {
        // zero keeps its sign
        {0.0, "0"}, {-0.0, "-0"},
        // whole values below 2^53 without a fraction, in full digits
        {2.0, "2"}, {-7.0, "-7"}, {1e15, "1000000000000000"}, {9007199254740991.0, "9007199254740991"},
        {-9007199254740991.0, "-9007199254740991"}, {789000000.0, "789000000"},
        // from 2^53 on, exponent form with a sign
        {9007199254740992.0, "9.007199254740992e+15"}, {-9007199254740992.0, "-9.007199254740992e+15"},
        {1e16, "1e+16"}, {1e17, "1e+17"}, {1e20, "1e+20"}, {123456789012345678901.0, "1.2345678901234568e+20"},
        {1e100, "1e+100"}, {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
        // fractions in plain decimal with the shortest digits that read back
        {0.1, "0.1"}, {0.3, "0.3"}, {-0.5, "-0.5"}, {1.0 / 3.0, "0.3333333333333333"},
        {123456789.125, "123456789.125"}, {4503599627370495.5, "4503599627370495.5"},
        {789123456.789, "789123456.789"}, {2.5e-3, "0.0025"},
        // 1e-4 is the smallest plain value; below it, exponent form with at least two digits
        {0.0001, "0.0001"}, {-0.00012345, "-0.00012345"}, {std::nextafter(0.0001, 0.0), "9.999999999999999e-05"},
        {1e-5, "1e-05"}, {-1e-7, "-1e-07"}, {1.5e-10, "1.5e-10"}, {1e-100, "1e-100"},
        {std::numeric_limits<double>::min(), "2.2250738585072014e-308"},
        {std::numeric_limits<double>::denorm_min(), "5e-324"},
        {-std::numeric_limits<double>::denorm_min(), "-5e-324"},
    };
    // Texts are compared, not values: as doubles 0.0 and -0.0 are equal, and a lost sign would
    // pass unseen.
    for (const auto &c : cases)
        EXPECT_EQ(doubleText(c.value), QByteArray(c.text)) << c.text;
}

TEST(JsonNumbers, WritesIntegersAsTheirExactDigits)
{
    struct Case { qint64 value; const char *text; };
    const Case cases[] = {
        {0, "0"}, {-1, "-1"}, {24000, "24000"}, {-32601, "-32601"},
        {9007199254740993, "9007199254740993"}, // not a double
        {std::numeric_limits<qint64>::max(), "9223372036854775807"},
        {std::numeric_limits<qint64>::min(), "-9223372036854775808"},
    };
    for (const auto &c : cases) {
        // The bracket already in the buffer shows that the digits are added after what is there.
        // The smallest qint64 among the cases matters because its magnitude, 2^63, does not fit in
        // a qint64, so it cannot simply be negated.
        QByteArray out("[");
        JsonNumbers::appendInteger(out, c.value);
        EXPECT_EQ(out, QByteArray("[") + c.text) << c.text;
    }
}

TEST(JsonNumbers, RefusesNonFiniteDoublesAndWritesNothing)
{
    for (const double value : {std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                               std::numeric_limits<double>::quiet_NaN()}) {
        // Starts from a half-written array, so that a sign or digit appended before the exception
        // would show in the comparison afterwards.
        QByteArray out("[1,");
        EXPECT_THROW(JsonNumbers::appendDouble(out, value), EncodingError);
        EXPECT_EQ(out, QByteArray("[1,"));
    }
}

TEST(JsonNumbers, WriterTakesIntegersExactlyAndDoublesInTheStoredForm)
{
    // The qint64 casts make Qt hold these values as integers. As a double, 9223372036854775807
    // would round to 9223372036854775808 and lose its last digit.
    const QJsonArray values{qint64(9223372036854775807), qint64(-9007199254740993), 1e17, 0.0001, 2.0, 1.5e-5};
    EXPECT_EQ(Json::write(values),
              QByteArray("[9223372036854775807,-9007199254740993,1e+17,0.0001,2,1.5e-05]"));
}
