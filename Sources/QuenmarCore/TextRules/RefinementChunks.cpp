/*
 * Cuts a long dictation into chunks for cleanup and puts the original spacing back around each
 * cleaned chunk. split first glues sentences into pieces that must stay together, then packs whole
 * pieces into chunks up to the limit. Chunks keep their white space, which restoringSpacing relies
 * on later.
 */
#include "QuenmarCore/TextRules/RefinementChunks.h"

#include "QuenmarCore/Refinement/TextRefinementPolicy.h"
#include "QuenmarCore/Support/Errors.h"
#include "QuenmarCore/Support/Regex.h"
#include "QuenmarCore/Support/TextUnits.h"

namespace quenmar::RefinementChunks {
namespace {

const Regex &correction()
{
    static const Regex pattern(QStringLiteral(R"((?i)\bscratch\s+that\b)"));
    return pattern;
}

bool isWhiteSpaceUnit(QChar c)
{
    // A lone surrogate is half a character and is never white space, so testing single units is
    // enough here.
    return !c.isSurrogate() && Text::isWhiteSpace(c.unicode());
}

} // namespace

QString Chunk::text() const
{
    return Text::trimmed(source);
}

bool Chunk::canRewrite() const
{
    const QString trimmed = text();
    return !trimmed.isEmpty() && Text::graphemeCount(trimmed) <= maximumRewriteCharacters;
}

QString Chunk::restoringSpacing(QStringView cleaned) const
{
    qsizetype lead = 0;
    while (lead < source.size() && isWhiteSpaceUnit(source[lead]))
        ++lead;
    // Stopping at lead keeps an all-blank source from having its white space counted at both ends.
    qsizetype trail = source.size();
    while (trail > lead && isWhiteSpaceUnit(source[trail - 1]))
        --trail;
    return QStringView(source).left(lead) % Text::trimmed(cleaned) % QStringView(source).mid(trail);
}

QList<Chunk> split(QStringView text, qsizetype limit)
{
    if (Text::utf8Length(text) > maximumInputBytes)
        throw NativeIssue(QStringLiteral("This dictation is too long for sentence improvement. All original words are kept."));

    QStringList pieces;
    bool afterCorrection = false;
    for (const TextRange &r : TextRefinementPolicy::sentenceRanges(text)) {
        if (r.length == 0)
            continue;
        const QStringView sentence = text.mid(r.location, r.length);
        // "Meet at five. Scratch that. Meet at six." becomes one piece: the second sentence
        // corrects, so it joins the first, and afterCorrection makes the third join too.
        const bool corrects = correction().contains(sentence);
        if (!corrects && !afterCorrection && !Text::isBlank(sentence))
            pieces.append(sentence.toString());
        else if (pieces.isEmpty())
            pieces.append(sentence.toString());
        else
            pieces.last().append(sentence);
        afterCorrection = corrects;
    }

    QList<Chunk> chunks;
    QString current;
    qsizetype currentCount = 0;
    for (const QString &piece : std::as_const(pieces)) {
        const qsizetype count = Text::graphemeCount(piece);
        // With a limit of 3,000, pieces of 1,800 and 1,300 characters would make 3,100, so the
        // second starts a new chunk. An oversized piece is accepted only into an empty chunk,
        // which leaves it on its own.
        if (!current.isEmpty() && currentCount + count > limit) {
            chunks.append({std::move(current)});
            current.clear();
            currentCount = 0;
        }
        current.append(piece);
        currentCount += count;
    }
    if (!current.isEmpty())
        chunks.append({std::move(current)});
    return chunks;
}

} // namespace quenmar::RefinementChunks
