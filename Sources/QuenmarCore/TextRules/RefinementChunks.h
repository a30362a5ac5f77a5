#pragma once

#include <QList>
#include <QString>
#include <QStringView>

// A long dictation cut into chunks of whole sentences for the sentence-cleanup model. A spoken
// correction ("scratch that") stays in one chunk with the sentence it takes back and the one
// that replaces it.
namespace quenmar::RefinementChunks {

inline constexpr qsizetype maximumInputBytes = 2'097'152;
inline constexpr qsizetype maximumRewriteCharacters = 4000;
// The limit every caller uses, in characters.
inline constexpr qsizetype standardLimit = 3000;

struct Chunk
{
    QString source; // exactly as cut, white space included

    QString text() const;     // trimmed of white space and line breaks
    bool canRewrite() const;  // not blank and at most 4,000 characters
    // The cleaned text framed by the chunk's own leading and trailing white space.
    QString restoringSpacing(QStringView cleaned) const;

    friend bool operator==(const Chunk &, const Chunk &) = default;
};

// Throws NativeIssue for a text over 2 MiB of UTF-8; a piece longer than the limit is a chunk of
// its own and never cut.
QList<Chunk> split(QStringView text, qsizetype limit);

} // namespace quenmar::RefinementChunks
