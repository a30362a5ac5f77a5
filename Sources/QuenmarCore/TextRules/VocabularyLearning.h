#pragma once

#include "QuenmarCore/Settings/PhraseCorrection.h"
#include "QuenmarCore/Support/Date.h"
#include "QuenmarCore/Support/JsonForward.h"

#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <QUuid>

#include <optional>

namespace quenmar {

// One correction seen in saved dictations: the phrase as recognised and as the user wrote it.
struct VocabularyCandidate
{
    QUuid id;
    QString recognized; // lower-case words joined by single spaces
    QString corrected;
    QList<QUuid> sessionIDs; // the saved dictations it was seen in, first seen first
    Date lastSeenAt;

    qsizetype occurrences() const { return sessionIDs.size(); }
    QString key() const;

    void writeJson(Json::Writer &w) const;
    static VocabularyCandidate readJson(const Json::Value &value);
    friend bool operator==(const VocabularyCandidate &, const VocabularyCandidate &); // texts by canonical equivalence
};

// What the profile learned from the user's corrections: candidates counted per dictation, offered
// once seen in two; dismissed candidates; dictionary entries that came from learning; dismissed
// snippet suggestions. A plain value the store keeps under "learning".
struct VocabularyLearning
{
    static constexpr qsizetype maximumCandidates = 50;
    static constexpr qsizetype maximumDismissed = 200;
    static constexpr qsizetype maximumSessionsPerCandidate = 8;
    static constexpr qsizetype recurrenceThreshold = 2;
    static constexpr qsizetype maximumPhraseWords = 4;
    static constexpr qsizetype maximumPhraseCharacters = 200;
    static constexpr qsizetype maximumEvidenceCharacters = 100'000;
    static constexpr qsizetype maximumEvidenceWords = 512;
    static constexpr qsizetype maximumEvidenceBytes = 1'048'576;
    static constexpr qsizetype maximumLearned = 500;
    static constexpr qsizetype maximumKeyCharacters = 401;
    static constexpr qsizetype maximumSnippetKeyCharacters = 4000;

    struct Pair
    {
        QString recognized;
        QString corrected;
        friend bool operator==(const Pair &, const Pair &) = default;
    };

    struct Token
    {
        QString original;  // the piece as written
        QString core;      // without the non-alphanumeric characters at its ends
        QString word;      // core in lower case
        bool endsSentence = false;
        friend bool operator==(const Token &, const Token &) = default;
    };

    QList<VocabularyCandidate> candidates;
    QStringList dismissed;           // oldest first
    QMap<QString, QString> learned;  // dictionary entry id (upper-case UUID) -> candidate key
    QStringList dismissedSnippets;   // oldest first

    static QString key(QStringView recognized, QStringView corrected);
    // At most 513 tokens: a caller treats more than 512 as too long.
    static QList<Token> tokens(QStringView text);
    static bool looksLikeVocabulary(QStringView word, bool sentenceStart);
    // The corrections worth learning from one edit of a dictation; none for texts over the limits.
    static QList<Pair> pairs(QStringView recognized, QStringView corrected, const QList<PhraseCorrection> &dictionary);

    // The pairs become the whole contribution of that dictation.
    void replace(const QList<Pair> &pairs, const QUuid &session, Date now);
    void observe(const QList<Pair> &pairs, const QUuid &session, Date now);
    void retainSessions(const QSet<QUuid> &sessions);
    void forgetLearned(const QList<PhraseCorrection> &dictionary);

    // Seen in at least two dictations, most recently seen first.
    QList<VocabularyCandidate> suggestions() const;
    std::optional<VocabularyCandidate> remove(const QUuid &id);
    // Throws "This suggestion is no longer available." when no candidate has the id.
    void dismiss(const QUuid &id);
    void dismissSnippet(const QString &key);
    // Throws "Vocabulary suggestions are invalid." for any broken limit.
    void validate() const;

    void writeJson(Json::Writer &w) const;
    static VocabularyLearning readJson(const Json::Value &value);
    friend bool operator==(const VocabularyLearning &, const VocabularyLearning &); // texts by canonical equivalence
};

} // namespace quenmar
