/*
 * Learns word corrections by comparing recognised text with the user's edited version. The pairs
 * step aligns the lower-case words of both texts and keeps short changed stretches whose corrected
 * side looks like a name or special term. The results are counted per dictation by replace and
 * observe, and suggestions returns those seen often enough. Dismissed pairs are remembered by key,
 * and observe skips them while the key is still listed.
 */
#include "QuenmarCore/TextRules/VocabularyLearning.h"

#include "QuenmarCore/History/DictationBenchmark.h"
#include "QuenmarCore/Support/JsonCoding.h"
#include "QuenmarCore/Support/Regex.h"
#include "QuenmarCore/Support/TextUnits.h"
#include "QuenmarCore/TextRules/CharacterClasses.h"
#include "QuenmarCore/TextRules/Personalization.h"
#include "QuenmarCore/TextRules/TextCharacters.h"

#include <algorithm>

namespace quenmar {

using namespace Qt::StringLiterals;

namespace {

using namespace CharacterClasses;

// One field table serves writing, reading and equality, so a member left out here would be neither
// saved nor compared.
constexpr auto candidateFields = Json::record(
    Json::required("id"_L1, &VocabularyCandidate::id),
    Json::required("recognized"_L1, &VocabularyCandidate::recognized),
    Json::required("corrected"_L1, &VocabularyCandidate::corrected),
    Json::required("sessionIDs"_L1, &VocabularyCandidate::sessionIDs),
    Json::required("lastSeenAt"_L1, &VocabularyCandidate::lastSeenAt));

constexpr auto learningFields = Json::record(
    Json::required("candidates"_L1, &VocabularyLearning::candidates),
    Json::required("dismissed"_L1, &VocabularyLearning::dismissed),
    Json::defaulted("learned"_L1, &VocabularyLearning::learned),
    Json::defaulted("dismissedSnippets"_L1, &VocabularyLearning::dismissedSnippets));

// Closing quotes or brackets may follow the mark, so a piece like done.") still ends a sentence.
const Regex &sentenceEnd()
{
    static const Regex pattern(QStringLiteral(u"[.!?…。！？][\"'”’)]*$"));
    return pattern;
}

// Finds a number character, a listed symbol, or a dot directly before a letter or number. So v2,
// a/b and main.cpp count as code, while a final full stop does not.
const Regex &codeLike()
{
    static const Regex pattern(QStringLiteral(R"([\p{N}@/\\_:<>{}\[\]$#=]|\.[\p{L}\p{N}])"));
    return pattern;
}

// A single apostrophe or hyphen may join two runs of letters: don't and x-ray pass, a--b does not.
const Regex &plainWord()
{
    static const Regex pattern(QStringLiteral(u"^[\\p{L}\\p{M}]+(?:['’\\u2010-\\u2015-][\\p{L}\\p{M}]+)*$"));
    return pattern;
}

// Strips both ends up to a letter, mark or number, so (hello), gives hello, and a piece of pure
// punctuation gives an empty string.
QString core(QStringView piece)
{
    qsizetype begin = 0;
    qsizetype end = piece.size();
    while (begin < end) {
        const char32_t s = Text::scalarAt(piece, begin);
        if (isLetterMarkOrNumber(s))
            break;
        begin += Text::scalarLength(s);
    }
    while (end > begin) {
        // Steps back over a whole surrogate pair; testing only its low half would misjudge a
        // letter stored as two units.
        const qsizetype last = end >= 2 && piece[end - 1].isLowSurrogate() && piece[end - 2].isHighSurrogate() ? end - 2 : end - 1;
        if (isLetterMarkOrNumber(Text::scalarAt(piece, last)))
            break;
        end = last;
    }
    return piece.mid(begin, end - begin).toString();
}

// Removing the key first keeps the list free of duplicates, which validate demands, and moves a
// repeated key to the newest end. Trimming then drops the oldest from the front.
void appendDismissed(QStringList &list, const QString &key, qsizetype keep)
{
    list.removeAll(key);
    list.append(key);
    if (list.size() > keep)
        list.remove(0, list.size() - keep);
}

bool hasDuplicates(const QStringList &list)
{
    return QSet<QString>(list.cbegin(), list.cend()).size() != list.size();
}

void invalid()
{
    throw NativeIssue(QStringLiteral("Vocabulary suggestions are invalid."));
}

} // namespace

QString VocabularyCandidate::key() const
{
    return VocabularyLearning::key(recognized, corrected);
}

void VocabularyCandidate::writeJson(Json::Writer &w) const
{
    Json::writeRecord<candidateFields>(w, *this);
}

VocabularyCandidate VocabularyCandidate::readJson(const Json::Value &value)
{
    return Json::readRecord<candidateFields>(value);
}

bool operator==(const VocabularyCandidate &a, const VocabularyCandidate &b)
{
    return Json::sameRecord<candidateFields>(a, b);
}

// Only the recognised side is lower-cased, so corrections to Quenmar and QuenMar get separate
// keys. The control character marks where one side stops; without it, ab with c and a with bc
// would share a key.
QString VocabularyLearning::key(QStringView recognized, QStringView corrected)
{
    return Text::lowercased(recognized) % QChar(u'\u001F') % corrected;
}

QList<VocabularyLearning::Token> VocabularyLearning::tokens(QStringView text)
{
    QList<Token> result;
    for (const QString &piece : TextCharacters::whiteSpaceWords(Text::nfc(text))) {
        const bool ends = sentenceEnd().contains(piece);
        QString c = core(piece);
        // Pure punctuation yields no token, but its sentence end must not be lost: in "Hello !
        // There" the lone mark flags Hello, so There is known to start a sentence.
        if (c.isEmpty()) {
            if (ends && !result.isEmpty())
                result.last().endsSentence = true;
            continue;
        }
        QString word = Text::lowercased(c);
        result.append({piece, std::move(c), std::move(word), ends});
        if (result.size() > maximumEvidenceWords)
            break;
    }
    return result;
}

// Accepts a capital after the first character, a leading capital away from a sentence start, or a
// hyphen or dot between letters. Berlin therefore counts only in mid-sentence, while QuenMar and
// x-ray count anywhere.
bool VocabularyLearning::looksLikeVocabulary(QStringView word, bool sentenceStart)
{
    QList<char32_t> scalars;
    Text::forEachScalar(word, [&](char32_t s) { scalars.append(s); });
    // An empty word also stops here, which the later access to the first scalar depends on.
    if (std::none_of(scalars.cbegin(), scalars.cend(), isLetter))
        return false;
    if (std::any_of(scalars.cbegin() + 1, scalars.cend(), isUppercaseLetter))
        return true;
    if (!sentenceStart && isUppercaseLetter(scalars.front()))
        return true;
    for (qsizetype i = 1; i + 1 < scalars.size(); ++i) {
        if ((scalars[i] == U'-' || scalars[i] == U'.') && isLetter(scalars[i - 1]) && isLetter(scalars[i + 1]))
            return true;
    }
    return false;
}

QList<VocabularyLearning::Pair> VocabularyLearning::pairs(QStringView recognized, QStringView corrected,
                                                          const QList<PhraseCorrection> &dictionary)
{
    for (const QStringView text : {recognized, corrected}) {
        if (Text::utf8Length(text) > maximumEvidenceBytes || Text::graphemeCount(text) > maximumEvidenceCharacters)
            return {};
    }
    const QList<Token> before = tokens(recognized);
    const QList<Token> after = tokens(corrected);
    if (before.size() > maximumEvidenceWords || after.size() > maximumEvidenceWords)
        return {};
    QStringList beforeWords, afterWords;
    for (const Token &t : before)
        beforeWords.append(t.word);
    for (const Token &t : after)
        afterWords.append(t.word);
    using Edit = DictationBenchmark::WordEdit;
    // In each edit, actual indexes the recognised tokens and reference the corrected ones; a
    // negative index means that side has no word.
    const QList<Edit> edits = DictationBenchmark::wordAlignment(beforeWords, afterWords);

    struct Region
    {
        qsizetype recognizedFrom = 0, recognizedTo = 0, correctedFrom = 0, correctedTo = 0;
    };
    QList<Region> regions;
    for (qsizetype k = 0; k < edits.size();) {
        // The alignment ignores case, so the written forms are compared as well: quenmar changed
        // to Quenmar becomes a region of one word on each side.
        if (edits[k].kind == Edit::Kind::match) {
            if (before[edits[k].actual].original != after[edits[k].reference].original)
                regions.append({edits[k].actual, edits[k].actual + 1, edits[k].reference, edits[k].reference + 1});
            ++k;
            continue;
        }
        // Merges neighbouring non-matching edits into one region with half-open ranges. For "ask
        // cuen mar today" corrected to "ask Quenmar today", it covers recognised 1 to 3 and
        // corrected 1 to 2, pairing cuen mar with Quenmar.
        qsizetype rFrom = -1, rTo = -1, cFrom = -1, cTo = -1;
        for (; k < edits.size() && edits[k].kind != Edit::Kind::match; ++k) {
            if (edits[k].actual >= 0) {
                rFrom = rFrom < 0 ? edits[k].actual : std::min(rFrom, edits[k].actual);
                rTo = std::max(rTo, edits[k].actual + 1);
            }
            if (edits[k].reference >= 0) {
                cFrom = cFrom < 0 ? edits[k].reference : std::min(cFrom, edits[k].reference);
                cTo = std::max(cTo, edits[k].reference + 1);
            }
        }
        // A side without words still holds -1 and becomes the empty range 0 to 0, which the size
        // check below rejects, so pure insertions and deletions teach nothing.
        regions.append({std::max<qsizetype>(rFrom, 0), std::max<qsizetype>(rTo, 0), std::max<qsizetype>(cFrom, 0),
                        std::max<qsizetype>(cTo, 0)});
    }

    QSet<QString> spokenKeys;
    for (const PhraseCorrection &entry : dictionary)
        spokenKeys.insert(Personalization::canonicalTrigger(entry.spoken));

    QList<Pair> result;
    for (const Region &region : std::as_const(regions)) {
        const QList<Token> from = before.mid(region.recognizedFrom, region.recognizedTo - region.recognizedFrom);
        const QList<Token> to = after.mid(region.correctedFrom, region.correctedTo - region.correctedFrom);
        const auto sized = [](const QList<Token> &side) { return !side.isEmpty() && side.size() <= maximumPhraseWords; };
        if (!sized(from) || !sized(to))
            continue;
        // The code test needs the original piece, because core has lost its outer symbols: #tag
        // would otherwise pass as tag.
        const auto plain = [](const QList<Token> &side) {
            return std::all_of(side.cbegin(), side.cend(), [](const Token &t) {
                return !codeLike().contains(t.original) && plainWord().matchesWhole(t.core);
            });
        };
        if (!plain(from) || !plain(to))
            continue;
        QStringList recognizedCores, correctedCores;
        for (const Token &t : from)
            recognizedCores.append(t.core);
        for (const Token &t : to)
            correctedCores.append(t.core);
        // The corrected side keeps its case, since case may be the whole correction; the
        // recognised side is lower-cased for the dictionary lookup and the key.
        const QString recognizedPhrase = Text::lowercased(recognizedCores.join(u' '));
        const QString correctedPhrase = correctedCores.join(u' ');
        if (Text::lowercased(correctedPhrase) == recognizedPhrase && recognizedCores == correctedCores)
            continue; // only punctuation changed
        if (Text::graphemeCount(recognizedPhrase) > maximumPhraseCharacters
            || Text::graphemeCount(correctedPhrase) > maximumPhraseCharacters)
            continue;
        if (spokenKeys.contains(recognizedPhrase))
            continue;
        bool vocabulary = false;
        for (qsizetype i = region.correctedFrom; i < region.correctedTo && !vocabulary; ++i) {
            // The index runs over the whole corrected text, so the token before the region decides
            // whether a leading capital counts. One qualifying word is enough for the phrase.
            const bool sentenceStart = i == 0 || after[i - 1].endsSentence;
            vocabulary = looksLikeVocabulary(after[i].core, sentenceStart);
        }
        if (!vocabulary)
            continue;
        const Pair pair{recognizedPhrase, correctedPhrase};
        if (!result.contains(pair))
            result.append(pair);
        if (result.size() == maximumCandidates)
            break;
    }
    return result;
}

// Withdraws this dictation from candidates its latest edit no longer supports and deletes those
// left without any, then observe adds the new evidence. Repeating the call with the same pairs
// raises no count, because observe skips a session already listed.
void VocabularyLearning::replace(const QList<Pair> &newPairs, const QUuid &session, Date now)
{
    QSet<QString> keys;
    for (const Pair &p : newPairs)
        keys.insert(key(p.recognized, p.corrected));
    for (VocabularyCandidate &c : candidates) {
        if (!keys.contains(c.key()))
            c.sessionIDs.removeAll(session);
    }
    candidates.removeIf([](const VocabularyCandidate &c) { return c.sessionIDs.isEmpty(); });
    observe(newPairs, session, now);
}

void VocabularyLearning::observe(const QList<Pair> &newPairs, const QUuid &session, Date now)
{
    const QSet<QString> dismissedKeys(dismissed.cbegin(), dismissed.cend());
    for (const Pair &p : newPairs) {
        const QString k = key(p.recognized, p.corrected);
        if (dismissedKeys.contains(k))
            continue;
        const auto existing = std::find_if(candidates.begin(), candidates.end(), [&](const VocabularyCandidate &c) { return c.key() == k; });
        if (existing != candidates.end()) {
            // Once eight dictations are listed, further ones only refresh the date; the cap lies
            // above the threshold of two, so suggestions are unaffected.
            if (!existing->sessionIDs.contains(session) && existing->sessionIDs.size() < maximumSessionsPerCandidate)
                existing->sessionIDs.append(session);
            existing->lastSeenAt = now;
        } else {
            candidates.append({QUuid::createUuid(), p.recognized, p.corrected, {session}, now});
        }
    }
    // With 51 candidates, sorting newest first and cutting to 50 drops the one seen longest ago.
    if (candidates.size() > maximumCandidates) {
        std::stable_sort(candidates.begin(), candidates.end(), [](const VocabularyCandidate &a, const VocabularyCandidate &b) {
            return a.lastSeenAt.secondsSinceReferenceDate > b.lastSeenAt.secondsSinceReferenceDate;
        });
        candidates.resize(maximumCandidates);
    }
}

// A candidate seen in two dictations falls below the suggestion threshold when one is absent from
// the given set, and is deleted when both are.
void VocabularyLearning::retainSessions(const QSet<QUuid> &sessions)
{
    for (VocabularyCandidate &c : candidates)
        c.sessionIDs.removeIf([&](const QUuid &id) { return !sessions.contains(id); });
    candidates.removeIf([](const VocabularyCandidate &c) { return c.sessionIDs.isEmpty(); });
}

// A learned entry whose id is gone from the dictionary counts as rejected: its key moves to the
// newest end of dismissed, so observe does not collect the pair again.
void VocabularyLearning::forgetLearned(const QList<PhraseCorrection> &dictionary)
{
    QSet<QString> ids;
    for (const PhraseCorrection &entry : dictionary)
        ids.insert(Json::uuidText(entry.id));
    for (auto it = learned.begin(); it != learned.end();) {
        if (ids.contains(it.key())) {
            ++it;
            continue;
        }
        dismissed.removeAll(it.value());
        dismissed.append(it.value());
        it = learned.erase(it);
    }
    if (dismissed.size() > maximumDismissed)
        dismissed.remove(0, dismissed.size() - maximumDismissed);
}

QList<VocabularyCandidate> VocabularyLearning::suggestions() const
{
    QList<VocabularyCandidate> ready;
    for (const VocabularyCandidate &c : candidates) {
        if (c.occurrences() >= recurrenceThreshold)
            ready.append(c);
    }
    std::stable_sort(ready.begin(), ready.end(), [](const VocabularyCandidate &a, const VocabularyCandidate &b) {
        return a.lastSeenAt.secondsSinceReferenceDate > b.lastSeenAt.secondsSinceReferenceDate;
    });
    return ready;
}

std::optional<VocabularyCandidate> VocabularyLearning::remove(const QUuid &id)
{
    const auto it = std::find_if(candidates.begin(), candidates.end(), [&](const VocabularyCandidate &c) { return c.id == id; });
    if (it == candidates.end())
        return std::nullopt;
    VocabularyCandidate removed = *it;
    candidates.erase(it);
    return removed;
}

// An unknown id throws before anything changes; otherwise the key is taken from the removed copy.
void VocabularyLearning::dismiss(const QUuid &id)
{
    const std::optional<VocabularyCandidate> removed = remove(id);
    if (!removed)
        throw NativeIssue(QStringLiteral("This suggestion is no longer available."));
    appendDismissed(dismissed, removed->key(), maximumDismissed);
}

void VocabularyLearning::dismissSnippet(const QString &snippetKey)
{
    appendDismissed(dismissedSnippets, snippetKey, maximumDismissed);
}

void VocabularyLearning::validate() const
{
    if (candidates.size() > maximumCandidates || dismissed.size() > maximumDismissed)
        invalid();
    // Sets drop duplicates, so a set smaller than the list reveals a repeated id or key.
    QSet<QUuid> ids;
    QSet<QString> keys;
    for (const VocabularyCandidate &c : candidates) {
        ids.insert(c.id);
        keys.insert(c.key());
        const auto phraseOk = [](const QString &p) { return !p.isEmpty() && Text::graphemeCount(p) <= maximumPhraseCharacters; };
        if (!phraseOk(c.recognized) || !phraseOk(c.corrected) || c.sessionIDs.isEmpty()
            || c.sessionIDs.size() > maximumSessionsPerCandidate
            || QSet<QUuid>(c.sessionIDs.cbegin(), c.sessionIDs.cend()).size() != c.sessionIDs.size())
            invalid();
    }
    if (ids.size() != candidates.size() || keys.size() != candidates.size() || hasDuplicates(dismissed))
        invalid();
    // The limit of 401 fits two phrases of 200 characters plus the separator that key puts between
    // them.
    for (const QString &d : dismissed) {
        if (Text::graphemeCount(d) > maximumKeyCharacters)
            invalid();
    }
    if (learned.size() > maximumLearned)
        invalid();
    for (auto it = learned.cbegin(); it != learned.cend(); ++it) {
        // The map keys must parse as UUIDs because forgetLearned matches them against dictionary
        // entry ids.
        if (!Json::parseUuid(it.key()) || Text::graphemeCount(it.value()) > maximumKeyCharacters)
            invalid();
    }
    if (dismissedSnippets.size() > maximumDismissed || hasDuplicates(dismissedSnippets))
        invalid();
    for (const QString &s : dismissedSnippets) {
        if (s.isEmpty() || Text::graphemeCount(s) > maximumSnippetKeyCharacters)
            invalid();
    }
}

void VocabularyLearning::writeJson(Json::Writer &w) const
{
    Json::writeRecord<learningFields>(w, *this);
}

VocabularyLearning VocabularyLearning::readJson(const Json::Value &value)
{
    return Json::readRecord<learningFields>(value);
}

bool operator==(const VocabularyLearning &a, const VocabularyLearning &b)
{
    return Json::sameRecord<learningFields>(a, b);
}

} // namespace quenmar
