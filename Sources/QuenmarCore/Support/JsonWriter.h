#pragma once

#include "QuenmarCore/Support/Errors.h"

#include <QByteArray>
#include <QJsonValue>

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

// The one writer of every JSON whose bytes matter (store file, fingerprints, exported files,
// protocol output): keys sorted by code point at every level, "/" escaped as "\/", numbers in
// their shortest round-trip form with whole values written without a fraction.
namespace JsonWriter {

enum class Style { compact, pretty };

QByteArray write(const QJsonValue &value, Style style = Style::compact);
void append(QByteArray &out, const QJsonValue &value, Style style = Style::compact);

} // namespace JsonWriter
} // namespace quenmar
