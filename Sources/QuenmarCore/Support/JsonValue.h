#pragma once

#include "QuenmarCore/Support/Errors.h"

#include <QByteArray>
#include <QJsonValue>
#include <QLatin1StringView>
#include <QString>

#include <memory>
#include <optional>
#include <utility>

namespace quenmar::Json {

// Nesting deeper than this is refused on reading.
inline constexpr int maximumDepth = 512;
// Spare bytes after a buffer's text that let the reader work on it in place; the store reads its
// file into a buffer with this much room reserved.
inline constexpr qsizetype readPadding = 64;
// Integers taken from JSON: finite, whole, at most 2^53 - 1 in magnitude.
inline constexpr qint64 maximumSafeInteger = 9007199254740991;

[[noreturn]] void failType(const char *expected);

class Writer;

// One value of a parsed document, or of a Qt tree for small payloads where a caller holds one.
// Both read alike. A document's value is valid while its Document lives. The typed reads throw
// DecodingError(typeMismatch) for a value of another type.
class Value
{
public:
    enum class Kind { null, boolean, number, string, array, object };

    Value() = default; // null
    Value(const QJsonValue &tree);
    Value(const QJsonObject &tree);
    Value(const QJsonArray &tree);

    Kind kind() const;
    bool isNull() const { return kind() == Kind::null; }

    bool toBool() const;
    double toDouble() const;
    // The integer rule: a whole number of at most maximumSafeInteger in magnitude.
    qint64 toInteger() const;
    QString toString() const;
    // The text, and the bytes Writer::string gives it, measured while decoding it.
    QString toString(qsizetype &writtenBytes) const;
    // Whether the text is `candidate`, told without decoding it, and if so the bytes
    // Writer::string gives it. A long text that is mostly the same as one held already costs no
    // string of its own.
    bool isText(QStringView candidate, qsizetype &writtenBytes) const;

    // The member of an object with this key; of equal keys the last one counts.
    std::optional<Value> member(QLatin1StringView key) const;

    // fn(qsizetype index, const Value &element) for each element of an array.
    template<typename F>
    void forEachElement(F &&fn) const
    {
        visitElements([](void *context, qsizetype index, const Value &element) { (*static_cast<F *>(context))(index, element); },
                      &fn);
    }
    // fn(const QString &key, const Value &value) for each member of an object, in document order.
    template<typename F>
    void forEachMember(F &&fn) const
    {
        visitMembers([](void *context, const QString &key, const Value &value) { (*static_cast<F *>(context))(key, value); },
                     &fn);
    }

    // The value as a Qt tree.
    QJsonValue toTree() const;
    // The value written as its tree would be (keys in code-point order, the last of equal keys),
    // without building the tree.
    void write(Writer &w) const;

private:
    friend struct ValueAccess;

    using ElementVisitor = void (*)(void *, qsizetype, const Value &);
    using MemberVisitor = void (*)(void *, const QString &, const Value &);
    void visitElements(ElementVisitor visitor, void *context) const;
    void visitMembers(MemberVisitor visitor, void *context) const;

    const QJsonValue &tree() const;

    const void *m_node = nullptr; // in a parsed document, else the tree
    // Absent for a document's values, which are made and copied by the thousand: a Qt tree's
    // value would cost each of them calls into Qt.
    std::optional<QJsonValue> m_tree;
};

// A parsed JSON text: owns the parse, and with it every Value taken from it.
class Document
{
public:
    Document(Document &&) noexcept;
    Document &operator=(Document &&) noexcept;
    ~Document();

    const Value &root() const { return m_root; }
    operator const Value &() const { return m_root; }

private:
    friend Document parse(const QByteArray &bytes);
    struct Parse;
    Document();

    std::unique_ptr<Parse> m_parse;
    Value m_root;
};

// Strict JSON text (RFC 8259), any value at the top; a leading UTF-8 byte-order mark is skipped.
// Malformed text, invalid UTF-8, a lone surrogate escape, a number beyond a double and nesting
// deeper than maximumDepth throw DecodingError(dataCorrupted). A whole number beyond 64 bits reads
// as a double, and "-0" as negative zero. Bytes with readPadding spare bytes
// in their buffer are read in place, others are copied first.
Document parse(const QByteArray &bytes);

} // namespace quenmar::Json
