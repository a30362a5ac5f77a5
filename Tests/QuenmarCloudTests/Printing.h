#pragma once

#include <QString>

#include <ostream>

// Readable failures: gtest finds this next to the Qt type.
inline void PrintTo(const QString &text, std::ostream *out)
{
    *out << '"' << text.toStdString() << '"';
}
