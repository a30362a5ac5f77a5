#pragma once

// Shared checks for record codecs.

#include <QuenmarCore/Support/JsonCoding.h>
#include <QuenmarCore/Support/JsonWriter.h>

#include <gtest/gtest.h>

namespace quenmar::CodecTesting {

template<JsonRecord T>
QByteArray recordBytes(const T &record)
{
    return JsonWriter::write(record.toJson());
}

// Writes, reads back and writes again: the value and the bytes must both survive. Returns the
// bytes written.
template<JsonRecord T>
QByteArray expectRoundTrip(const T &record)
{
    const QByteArray first = recordBytes(record);
    const T decoded = T::fromJson(Json::parse(first));
    EXPECT_EQ(decoded, record) << first.constData();
    EXPECT_EQ(recordBytes(decoded), first);
    return first;
}

} // namespace quenmar::CodecTesting
