#pragma once

// Shared checks for record codecs.

#include <QuenmarCore/Support/JsonCoding.h>
#include <QuenmarCore/Support/JsonWriter.h>

#include <gtest/gtest.h>

namespace quenmar::CodecTesting {

template<JsonRecord T>
QByteArray recordBytes(const T &record)
{
    return Json::write(record);
}

// Bytes read back as a Qt tree, for tests that take a record's object apart.
inline QJsonValue tree(const QByteArray &bytes)
{
    return Json::parse(bytes).root().toTree();
}

template<JsonRecord T>
QJsonObject recordTree(const T &record)
{
    return tree(recordBytes(record)).toObject();
}

// Writes, reads back and writes again: the value and the bytes must both survive. Returns the
// bytes written.
template<JsonRecord T>
QByteArray expectRoundTrip(const T &record)
{
    const QByteArray first = recordBytes(record);
    const T decoded = Json::decode<T>(first);
    EXPECT_EQ(decoded, record) << first.constData();
    EXPECT_EQ(recordBytes(decoded), first);
    return first;
}

} // namespace quenmar::CodecTesting
