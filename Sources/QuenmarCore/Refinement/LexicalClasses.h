#pragma once

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>

namespace quenmar {

// The word classes the cleanup guard asks about: whether a word of the dictation is a noun (a
// name may only be respelled where it stands as one) and whether it is a verb (a negative
// sentence compares verbs by their base form).
enum class LexicalClass { noun, verb, other };

// English nouns and verbs as WordNet's database lists them (the index files of the Debian package
// wordnet-base), with their inflections found by WordNet's own detachment rules and exception
// lists, and how often each sense was seen in the tagged corpus WordNet was built from. The files
// are read once, at construction; a missing or unreadable database leaves the lexicon unavailable,
// and then it knows no word at all.
class WordNetLexicon
{
public:
    static QString defaultDirectory(); // /usr/share/wordnet

    explicit WordNetLexicon(const QString &directory);

    bool isAvailable() const { return m_available; }
    // A sentence for the settings and the log: whether word classes can be told, and why not.
    QString status() const;
    const QString &directory() const { return m_directory; }

    // Whether the lower-case word form is a noun or a verb, inflected or not.
    bool isNoun(QStringView word) const { return nounFrequency(word) >= 0; }
    bool isVerb(QStringView word) const { return verbFrequency(word) >= 0; }
    bool isAdjectiveOrAdverb(QStringView word) const;
    // How often the word's lemmas were seen as that class in the tagged corpus, or -1 when the
    // word is not of that class.
    int nounFrequency(QStringView word) const;
    int verbFrequency(QStringView word) const;

    // The lexicon at defaultDirectory(), read on first use.
    static const WordNetLexicon &shared();

private:
    enum Part { noun, verb, adjective, adverb, partCount };
    int frequency(Part part, QStringView word) const;
    bool readIndex(Part part, const QString &file);
    bool readExceptions(Part part, const QString &file);
    void readTagCounts(const QString &file);

    QString m_directory;
    bool m_available = false;
    QHash<QString, int> m_lemmas[partCount];            // lemma -> tagged-corpus count
    QHash<QString, QStringList> m_exceptions[partCount]; // irregular form -> lemmas
};

// Tags the words of one sentence, each as a noun, a verb or neither, from the lexicon and the
// word before it. Words are lower case, one token each (a word with an apostrophe stays whole).
// A word the lexicon does not know is taken for a noun (names, brands and new terms are); with an
// unavailable lexicon nothing is tagged, so the guard's checks fall back to their strict forms.
class LexicalTagger
{
public:
    explicit LexicalTagger(const WordNetLexicon &lexicon = WordNetLexicon::shared());

    QList<LexicalClass> tag(const QStringList &words) const;

private:
    const WordNetLexicon &m_lexicon;
};

} // namespace quenmar
