#pragma once

#include "QuenmarCore/Refinement/CleanupEvidence.h"
#include "QuenmarCore/Settings/SettingsChoices.h"
#include "QuenmarCore/Support/TextRange.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <optional>

// The rules that decide whether a language model's cleanup of a dictation may replace the
// recognised words: what the model is given (protected literals, instructions, the request), the
// spoken corrections carried out without a model, and the acceptance guard every on-device and
// cloud cleanup passes. Every refusal is a NativeIssue whose sentence says the original
// transcript is unchanged; the caller keeps the user's text. Pure functions: the pattern and word
// tables are built once, on first use, and may be used from any thread.
namespace quenmar::TextRefinementPolicy {

// ---- What the model is given ----------------------------------------------------------------

inline constexpr qsizetype maximumInputCharacters = 4000; // grapheme clusters
inline constexpr QStringView placeholderPrefix = u"QUENMAR_LITERAL_";

// The dictation trimmed of white space and line breaks; throws when it is blank or longer than
// 4,000 characters (counted before trimming).
QString validateInput(QStringView text);

struct Statement
{
    QString marker; // the placeholder the model sees
    QString text;   // the literal it stands for
    friend bool operator==(const Statement &, const Statement &) = default;
};

// The dictation as the model sees it, with its protected statements.
struct EditingInput
{
    QString text;     // placeholders in place of the protected literals
    QString original; // the validated dictation
    CleanupEvidence evidence;
    QList<Statement> statements; // in order of position, first marker first

    // Puts the literals back; throws when a placeholder was lost, doubled, glued to a word or moved.
    QString restoringLiterals(QStringView output) const;
    QString acceptedOutput(QStringView output) const;
    QString acceptedFormatted(QStringView output) const;

    friend bool operator==(const EditingInput &, const EditingInput &) = default;
};

EditingInput editingInput(QStringView text, bool coding, const CleanupEvidence &evidence);

// Links, e-mail addresses and quoted strings.
const QStringList &verbatimPatterns();
// The coding dictation's technical patterns followed by the verbatim ones.
const QStringList &literalPatterns();

// Code spans first, then every match of each pattern of the chosen table; ranges may overlap.
QList<TextRange> literalRanges(QStringView text, bool technical);

struct CodeRanges
{
    QList<TextRange> ranges;
    bool closed = true; // false when the last span has no closing run of backticks
};
CodeRanges codeRanges(QStringView text);

QString instructions(WritingStyle style, bool coding);
// The request text: {"context", "text", "vocabulary"} as compact JSON.
QString requestData(const QString &text, const CleanupEvidence &evidence);

// The text and the range of every match of the pattern, in order.
QStringList matches(const QString &pattern, QStringView text);
QList<TextRange> ranges(const QString &pattern, QStringView text);

// ---- Spoken corrections ---------------------------------------------------------------------

// NFC, lower case, U+2019 as an apostrophe, word tokens, negative contractions split
// ("can't" gives "can", "not").
QStringList canonicalWords(QStringView text);
// The text with every explicit spoken correction carried out.
QString correctionReference(const QString &text);
// The first range a spoken correction deletes, if any.
std::optional<TextRange> correctionDeletion(const QString &text);
// Whether b restates a with exactly one value (a number, amount or time) changed.
bool isSingleValueCorrection(QStringView a, QStringView b);

// ---- The acceptance guard -------------------------------------------------------------------

// The model's text, trimmed, when it keeps the user's words; otherwise throws NativeIssue.
QString acceptedOutput(QStringView output, QStringView original, const CleanupEvidence &evidence);
// The same for a cleanup whose lines may start with list markers ("- ", "1. ").
QString acceptedFormatted(QStringView output, QStringView original, const CleanupEvidence &evidence);
// The dictation with its spoken corrections carried out and accepted by the guard, or nothing when
// it holds none.
std::optional<QString> explicitCorrection(QStringView text);
// Throws when a protected literal or code span differs between the two texts.
void requireLiteralsKept(QStringView reference, QStringView output);
// Numbers and times, lower-cased and without white space, in order.
QStringList numericLiterals(QStringView text);

// ---- Spelling evidence ----------------------------------------------------------------------

// The input with the spans the output legitimately respelled into an evidence term already
// replaced by that term; the input itself when anything is doubtful.
QString spellingReference(const QString &input, QStringView output, const CleanupEvidence &evidence);
// At most one character inserted, deleted or substituted.
bool oneSpellingEdit(QStringView a, QStringView b);

// ---- Lexical tokens and similarity ----------------------------------------------------------

struct LexicalToken
{
    QString word; // canonical, without possessive or contraction ending, without diacritics
    bool name = false; // capitalised in the middle of a sentence
    friend bool operator==(const LexicalToken &, const LexicalToken &) = default;
};

QList<LexicalToken> lexicalTokens(QStringView text);
// Optimal string alignment distance over characters (grapheme clusters).
qsizetype lexicalDistance(QStringView a, QStringView b);
bool lexicallySimilar(QStringView a, QStringView b);
// The reference tokens with runs joined that the output wrote as one evidence term.
QList<LexicalToken> lexicalEvidenceTokens(QList<LexicalToken> reference, const QList<LexicalToken> &output,
                                          const CleanupEvidence &evidence);

// ---- Negation and tense ---------------------------------------------------------------------

const QSet<QString> &negations();
const QHash<QString, QStringList> &irregularPast();    // "went" -> "go", "goes"
const QHash<QString, QStringList> &irregularPresent(); // "go" -> "went"

// Consecutive sentence ranges covering the whole text; no cut inside a literal or a number.
QList<TextRange> sentenceRanges(QStringView text);
// One signature per negative sentence: its kept words, "|tense|", then its forms of "be".
QList<QStringList> negativeSignatures(QStringView text);
bool negativeSignaturesMatch(const QList<QStringList> &reference, const QList<QStringList> &output);
QStringList presentForms(const QString &word);
bool tenseKept(const QStringList &reference, const QStringList &output);

// ---- Content and order ----------------------------------------------------------------------

bool orderedContentUnchanged(QStringView reference, QStringView output, const CleanupEvidence &evidence);
bool lexicalContentSupported(QStringView reference, QStringView output, const CleanupEvidence &evidence);

} // namespace quenmar::TextRefinementPolicy
