#pragma once

#include "QuenmarCore/Support/Errors.h"

#include <QByteArray>
#include <QJsonValue>
#include <QLatin1StringView>
#include <QStringView>
#include <QVarLengthArray>

namespace quenmar {

// A value the writer cannot put into JSON (a number that is not finite).
class EncodingError : public Error
{
public:
    explicit EncodingError(QString detail);
    QString localizedDescription() const override;

private:
    QString m_detail;
};

namespace Json {

enum class Style { compact, pretty };

// The one writer of every JSON whose bytes matter (store file, fingerprints, exported files,
// protocol output), appending straight to a byte buffer: "/" escaped as "\/", a lone surrogate
// written as U+FFFD (the reader refuses its escape), integers in exact digits, doubles in their
// shortest round-trip form. The caller states the keys of an object in code-point order; pretty
// style indents by two spaces with " : " after a key.
class Writer
{
public:
    explicit Writer(QByteArray &out, Style style = Style::compact)
        : m_out(out), m_style(style)
    {}

    void null();
    void boolean(bool value);
    void number(double value); // throws EncodingError unless finite
    void integer(qint64 value);
    void string(QStringView value);

    void beginObject();
    void key(QLatin1StringView key);
    void key(QStringView key);
    void endObject();
    void beginArray();
    void endArray();

    // A Qt tree, keys sorted by code point at every level.
    void tree(const QJsonValue &value);

private:
    void beforeValue();
    void beforeItem();
    void end(char close);

    QByteArray &m_out;
    Style m_style;
    // One entry per open container: bit 0 set once it has an item, bit 1 for an array.
    QVarLengthArray<quint8, 32> m_open;
    bool m_afterKey = false;
};

// A Qt tree as bytes, keys sorted by code point at every level.
QByteArray write(const QJsonValue &tree, Style style = Style::compact);

} // namespace Json
} // namespace quenmar
