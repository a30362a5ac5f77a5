#pragma once

#include <QString>
#include <QStringView>

namespace quenmar::Json {

// The number of bytes Writer::string writes for the text, quotes included, counted without
// writing them: a size limit on a large document is checked without building a copy of it.
qsizetype encodedStringLength(QStringView text);

// The bytes Writer::string writes for one unit that is not a surrogate.
constexpr qsizetype encodedUnitLength(char16_t u)
{
    if (u < 0x80) {
        switch (u) {
        case u'"': case u'\\': case u'/': case u'\b': case u'\f': case u'\n': case u'\r': case u'\t':
            return 2;
        default:
            return u < 0x20 ? 6 : 1;
        }
    }
    return u < 0x800 ? 2 : 3;
}

// A text read from a document with its written length, measured while it was decoded. It keeps a
// reference to the text it measured, so that text cannot change in place: a text that shares its
// data has the measured length, any other is counted.
struct MeasuredText
{
    QString text;
    qsizetype bytes = 2;

    qsizetype bytesOf(const QString &current) const
    {
        return current.constData() == text.constData() && current.size() == text.size() ? bytes
                                                                                      : encodedStringLength(current);
    }
};

} // namespace quenmar::Json
