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

// Walks the record's codec table: a record with every field set writes every key of the table and
// no other; a default record leaves out only the optional members; taking a key away or setting it
// to null fails the decoding exactly as the key's rule says (a check made after reading may still
// refuse the record with a sentence).
template<JsonRecord T>
void expectKeysFollowTheirRules(const T &full)
{
    enum Outcome { decodes, shapeRefused, checkRefused };
    auto outcome = [](const QJsonObject &object) {
        try {
            Json::decode<T>(Json::Value(object));
            return decodes;
        } catch (const DecodingError &) {
            return shapeRefused;
        } catch (const NativeIssue &) {
            return checkRefused;
        }
    };
    const QJsonObject object = recordTree(full);
    const QJsonObject defaults = recordTree(T{});
    const QList<Json::KeyRule> rules = T::jsonKeys();
    EXPECT_EQ(object.size(), rules.size());
    for (const Json::KeyRule &rule : rules) {
        const QString key(rule.key);
        const char *name = rule.key.data();
        EXPECT_TRUE(object.contains(key)) << name;
        EXPECT_EQ(defaults.contains(key), !rule.writtenOnlyWithAValue) << name;
        QJsonObject changed = object;
        changed.remove(key);
        EXPECT_EQ(outcome(changed) == shapeRefused, rule.rule == Json::Rule::required) << name << " absent";
        changed.insert(key, QJsonValue::Null);
        const bool nullFails = rule.rule == Json::Rule::required || rule.rule == Json::Rule::defaulted;
        EXPECT_EQ(outcome(changed) == shapeRefused, nullFails) << name << " null";
    }
}

} // namespace quenmar::CodecTesting
