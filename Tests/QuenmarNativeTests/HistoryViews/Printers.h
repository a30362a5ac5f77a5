/*
 * Overloads gtest's PrintTo so that a failed comparison shows quoted text and named run fields;
 * the list version prints its elements through the one for a single run.
 */
#pragma once

#include "QuenmarCore/History/TextFormatting.h"

#include <QString>

#include <ostream>

// Readable failures: strings as text, stored runs as their fields.
inline void PrintTo(const QString &text, std::ostream *out)
{
    *out << '"' << text.toStdString() << '"';
}

namespace quenmar {
// It stands in the namespace of its type, where gtest's call finds it by argument-dependent
// lookup.
inline void PrintTo(const TextFormatting::Run &run, std::ostream *out)
{
    *out << "{start " << run.start << ", length " << run.length << (run.bold ? ", bold" : "") << (run.italic ? ", italic" : "")
         << (run.underline ? ", underline" : "") << ", heading " << run.heading << '}';
}
inline void PrintTo(const TextFormatting &formatting, std::ostream *out)
{
    *out << '[';
    for (const TextFormatting::Run &run : formatting.runs)
        PrintTo(run, out);
    *out << ']';
}
} // namespace quenmar
