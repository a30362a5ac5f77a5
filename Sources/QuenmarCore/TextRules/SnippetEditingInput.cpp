/*
 * Hides saved snippet texts behind markers while a dictation is cleaned up, and puts them back
 * afterwards. snippetEditingInput expands the dictation twice: once with the real texts, and once
 * with a marker for each snippet and each literal escape. The object it builds keeps the marker
 * table, and restoring uses that table to check the cleaned text before replacing anything. The
 * scheme depends on a prefix that occurs in none of the user's own strings, so every appearance of
 * it can be traced to a marker.
 */
#include "QuenmarCore/TextRules/SnippetEditingInput.h"

#include "QuenmarCore/Support/Errors.h"
#include "QuenmarCore/Support/Regex.h"
#include "QuenmarCore/Support/TextUnits.h"
#include "QuenmarCore/TextRules/CharacterClasses.h"
#include "QuenmarCore/TextRules/Personalization.h"

#include <QSet>

namespace quenmar::Personalization {
namespace {

const QString changedSnippet =
    QStringLiteral("Sentence cleanup changed a saved snippet. Your original words and snippets were kept.");
const QString unrestorable = QStringLiteral("A saved snippet could not be restored.");
const QString tooLongResult =
    QStringLiteral("Expanded snippets exceed the one-million-character transcript limit. Your original words were kept.");

QString marker(const QString &prefix, qsizetype number)
{
    return u'`' % prefix % QString::number(number) % u'`';
}

QList<RegexMatch> markerMatches(QStringView text, const QString &prefix)
{
    // Anything between the prefix and the next backtick matches, not just digits, so a marker with
    // an altered number is still found and then fails the comparison in restoring.
    const Regex pattern(u'`' % Regex::escapedPattern(prefix) % u"[^`]*`");
    return pattern.allMatches(text);
}

} // namespace

SnippetEditingInput::SnippetEditingInput(QString text, QString expanded, QString prefix, QHash<QString, QString> literals)
    : m_text(std::move(text)), m_expanded(std::move(expanded)), m_prefix(std::move(prefix)), m_literals(std::move(literals))
{
    m_markers = markers(m_text, m_prefix);
    QString prose = m_text;
    // One snippet can be spoken several times; the set avoids repeated work, since remove already
    // takes out every occurrence of a marker.
    for (const QString &m : QSet<QString>(m_markers.cbegin(), m_markers.cend()))
        prose.remove(m);
    m_hasProse = CharacterClasses::containsLetterOrNumber(prose);
}

QStringList SnippetEditingInput::markers(QStringView text, const QString &prefix)
{
    QStringList found;
    for (const RegexMatch &m : markerMatches(text, prefix))
        found.append(m.captured(text));
    return found;
}

QString SnippetEditingInput::restoring(QStringView cleaned) const
{
    const qsizetype cleanedCount = Text::graphemeCount(cleaned);
    if (cleanedCount > maximumTranscriptCharacters)
        throw NativeIssue(changedSnippet);
    const QList<RegexMatch> found = markerMatches(cleaned, m_prefix);
    // Count and order are both compared, so swapping two different markers is refused just like
    // losing one.
    if (found.size() != m_markers.size())
        throw NativeIssue(changedSnippet);
    for (qsizetype i = 0; i < found.size(); ++i) {
        if (found[i].captured(cleaned) != m_markers[i])
            throw NativeIssue(changedSnippet);
    }
    qsizetype total = cleanedCount;
    for (const QString &m : m_markers) {
        const auto entry = m_literals.constFind(m);
        if (entry == m_literals.cend())
            throw NativeIssue(unrestorable);
        // Works out the final length before building it. A 50-character text holding the
        // 19-character marker `QUENMAR_SNIPPET_0` for a 100-character snippet comes to 50 + 100 -
        // 19 = 131.
        total += Text::graphemeCount(*entry) - Text::graphemeCount(m);
        if (total > maximumTranscriptCharacters)
            throw NativeIssue(tooLongResult);
    }
    // The markers found are exactly this input's, so each is put back where it was found.
    QString result;
    result.reserve(cleaned.size());
    qsizetype copied = 0;
    for (qsizetype i = 0; i < found.size(); ++i) {
        const TextRange r = found[i].range();
        result.append(cleaned.mid(copied, r.location - copied));
        result.append(m_literals.value(m_markers[i]));
        copied = r.end();
    }
    result.append(cleaned.mid(copied));
    // Neither the snippets nor the dictation contain the prefix, so one left over here came from
    // the cleanup, for example a marker repeated without its backticks.
    if (result.contains(m_prefix))
        throw NativeIssue(changedSnippet);
    return result;
}

std::optional<SnippetEditingInput> snippetEditingInput(QStringView dictation, const QList<TextSnippet> &snippets,
                                                       const QStringList &reserving)
{
    // Run first because it settles whether there is anything to protect, and because duplicate
    // triggers or an oversized result throw before any marker is made.
    std::optional<QString> expanded = snippet(dictation, snippets);
    if (!expanded)
        return std::nullopt;

    QString prefix = QStringLiteral("QUENMAR_SNIPPET_");
    const auto occursAnywhere = [&] {
        if (dictation.contains(prefix))
            return true;
        for (const TextSnippet &s : snippets) {
            if (s.trigger.contains(prefix) || s.text.contains(prefix))
                return true;
        }
        for (const QString &r : reserving) {
            if (r.contains(prefix))
                return true;
        }
        return false;
    };
    // Each added underscore makes the prefix longer than before, so the loop ends once it outgrows
    // every match. If the user's text holds "QUENMAR_SNIPPET_", the prefix becomes
    // "QUENMAR_SNIPPET__".
    while (occursAnywhere())
        prefix.append(u'_');

    QHash<QString, QString> literals;
    QList<TextSnippet> marked;
    marked.reserve(snippets.size());
    for (qsizetype n = 0; n < snippets.size(); ++n) {
        const QString m = marker(prefix, n);
        literals.insert(m, snippets[n].text);
        // The trigger is kept as it is, so this list matches the same words as the real one; only
        // the inserted text differs.
        marked.append({snippets[n].id, snippets[n].trigger, m});
    }
    std::optional<QString> text = expand(dictation, marked, true, [&](const QString &words) {
        // The table already holds one marker per snippet, so its size is the next free number:
        // with three snippets numbered 0 to 2, the first literal run gets 3.
        const QString m = marker(prefix, literals.size());
        literals.insert(m, words);
        return m;
    });
    // The triggers are the same as in the first expansion, so a match is expected here; without
    // one there would be no marked text to clean.
    if (!text)
        throw NativeIssue(QStringLiteral("Saved snippets could not be prepared for cleanup."));
    return SnippetEditingInput(std::move(*text), std::move(*expanded), std::move(prefix), std::move(literals));
}

} // namespace quenmar::Personalization
