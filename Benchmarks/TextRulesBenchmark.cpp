// Text rules on dictation-sized input. The cleanup guard runs inside the 2.5 s local-cleanup
// deadline, so the whole acceptance check of a 4,000-character dictation must stay far below it.

#include <QuenmarCore/Refinement/LexicalClasses.h>
#include <QuenmarCore/Refinement/TextRefinementPolicy.h>
#include <QuenmarCore/Support/Regex.h>
#include <QuenmarCore/Support/TextUnits.h>
#include <QuenmarCore/TextRules/CodingDictation.h>
#include <QuenmarCore/TextRules/EchoTextMatch.h>
#include <QuenmarCore/TextRules/SnippetEditingInput.h>
#include <QuenmarCore/TextRules/SpokenPunctuation.h>
#include <QuenmarCore/TextRules/TranscriptCleanup.h>

#include <benchmark/benchmark.h>

#include <QString>
#include <QStringList>

#include <cstdlib>
#include <iostream>

using namespace quenmar;
namespace P = quenmar::TextRefinementPolicy;

namespace {

// Sentences as recognised (with the recogniser's full stops) and as a cleanup model returns them:
// fillers and repetitions gone, capitals added, every word, number, negation and name kept.
const QList<std::pair<QString, QString>> &sentencePairs()
{
    static const QList<std::pair<QString, QString>> pairs{
        {u"um so we need to ship the release on friday at 3 pm."_qs, u"So we need to ship the release on Friday at 3 pm."_qs},
        {u"uh I did not send the report to Lisbon yet."_qs, u"I did not send the report to Lisbon yet."_qs},
        {u"the the budget is 4,500 dollars and we can't go over it."_qs, u"The budget is 4,500 dollars and we can't go over it."_qs},
        {u"Maria said that the team reviewed every pull request last week."_qs, u"Maria said that the team reviewed every pull request last week."_qs},
        {u"please check the logs on the staging server before noon."_qs, u"Please check the logs on the staging server before noon."_qs},
        {u"we should basically ask Porto for the updated numbers."_qs, u"We should ask Porto for the updated numbers."_qs},
        {u"I never agreed to move the meeting to 10:30 am."_qs, u"I never agreed to move the meeting to 10:30 am."_qs},
        {u"like the customers want a summary and the action items."_qs, u"The customers want a summary and the action items."_qs},
    };
    return pairs;
}

struct Dictation
{
    QString recognised;
    QString cleaned;
};

// About 4,000 characters of dictation, within the cleanup's input limit. Variants start at
// different sentences, so that a benchmark cycling through them meets a new text every call, as a
// real cleanup does.
constexpr qsizetype variantCount = 5;

const Dictation &dictation(qsizetype variant = 0)
{
    static const QList<Dictation> variants = [] {
        QList<Dictation> all;
        for (qsizetype v = 0; v < variantCount; ++v) {
            Dictation built;
            for (qsizetype i = v;; ++i) {
                const auto &[raw, clean] = sentencePairs().at(i % sentencePairs().size());
                if (Text::graphemeCount(built.recognised) + raw.size() + 1 > P::maximumInputCharacters)
                    break;
                built.recognised += (built.recognised.isEmpty() ? QString() : QStringLiteral(" ")) + raw;
                built.cleaned += (built.cleaned.isEmpty() ? QString() : QStringLiteral(" ")) + clean;
            }
            all.append(built);
        }
        return all;
    }();
    return variants.at(variant % variantCount);
}

const CleanupEvidence &evidence()
{
    static const CleanupEvidence e({u"Quenmar"_qs, u"Lisbon"_qs, u"Maria"_qs, u"kubectl"_qs},
                                   u"Hi Maria, the Porto office asked about the release."_qs);
    return e;
}

// The benchmark must measure the accepting path: a refused output would stop early.
void requireAccepted()
{
    try {
        for (qsizetype v = 0; v < variantCount; ++v) {
            P::acceptedOutput(dictation(v).cleaned, dictation(v).recognised, evidence());
            P::acceptedOutput(dictation(v).cleaned, dictation(v).recognised, CleanupEvidence::empty());
        }
    } catch (const Error &error) {
        std::cerr << "the benchmark's cleaned dictation is refused: " << error.localizedDescription().toStdString() << '\n';
        std::abort();
    }
}

// Reference: one pass of the word pattern over the dictation, the least any word check does.
void BM_WordPatternScan(benchmark::State &state)
{
    const Regex words(QStringLiteral(R"([\p{L}\p{M}\p{N}_]+(?:['’][\p{L}\p{M}]+)?)"));
    for (auto _ : state)
        benchmark::DoNotOptimize(words.allMatches(dictation().recognised));
    state.SetBytesProcessed(state.iterations() * dictation().recognised.size() * 2);
}
BENCHMARK(BM_WordPatternScan)->Unit(benchmark::kMicrosecond);

void BM_AcceptedOutput(benchmark::State &state)
{
    requireAccepted();
    const CleanupEvidence used = state.range(0) ? evidence() : CleanupEvidence::empty();
    qsizetype v = 0;
    for (auto _ : state) {
        const Dictation &d = dictation(v++);
        benchmark::DoNotOptimize(P::acceptedOutput(d.cleaned, d.recognised, used));
    }
    state.SetLabel(QStringLiteral("%1 characters%2")
                       .arg(Text::graphemeCount(dictation().recognised))
                       .arg(state.range(0) ? QStringLiteral(", with evidence") : QString())
                       .toStdString());
}
BENCHMARK(BM_AcceptedOutput)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_AcceptedFormatted(benchmark::State &state)
{
    requireAccepted();
    qsizetype v = 0;
    for (auto _ : state) {
        const Dictation &d = dictation(v++);
        benchmark::DoNotOptimize(P::acceptedFormatted(d.cleaned, d.recognised, evidence()));
    }
}
BENCHMARK(BM_AcceptedFormatted)->Unit(benchmark::kMillisecond);

void BM_CodingEditingInput(benchmark::State &state)
{
    qsizetype v = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(P::editingInput(dictation(v++).recognised, true, evidence()));
}
BENCHMARK(BM_CodingEditingInput)->Unit(benchmark::kMillisecond);

void BM_CorrectionReference(benchmark::State &state)
{
    qsizetype v = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(P::correctionReference(dictation(v++).recognised));
}
BENCHMARK(BM_CorrectionReference)->Unit(benchmark::kMillisecond);

// Reading the WordNet index files, paid once per process on first use.
void BM_WordNetLoad(benchmark::State &state)
{
    for (auto _ : state) {
        const WordNetLexicon lexicon(WordNetLexicon::defaultDirectory());
        benchmark::DoNotOptimize(lexicon.isAvailable());
    }
}
BENCHMARK(BM_WordNetLoad)->Unit(benchmark::kMillisecond)->Iterations(5);

// ---- The deterministic cleanup of one dictation ----------------------------------------------
// Spoken punctuation, fillers and a 500-entry dictionary, coding commands and the 500-trigger
// snippet preparation, on dictations of 100, 1,000 and 10,000 words. The reference beside it is
// one pass over the same text by characters, the least any rule that counts characters costs.

// A pronounceable made-up word per number, so that no entry is a prefix of everyday speech.
QString madeUpWord(qsizetype n, QStringView stem)
{
    QString word = stem.toString();
    do {
        word += QChar(char16_t(u'a' + n % 26));
        n /= 26;
    } while (n > 0);
    return word;
}

const QList<PhraseCorrection> &benchmarkDictionary()
{
    static const QList<PhraseCorrection> entries = [] {
        QList<PhraseCorrection> list;
        for (qsizetype i = 0; i < 500; ++i) {
            const QString spoken = madeUpWord(i, u"zor") + (i % 3 == 0 ? QStringLiteral(" mal") : QString());
            list.append({QUuid::createUuid(), spoken, spoken.toUpper()});
        }
        return list;
    }();
    return entries;
}

const QList<TextSnippet> &benchmarkSnippets()
{
    static const QList<TextSnippet> snippets = [] {
        QList<TextSnippet> list;
        for (qsizetype i = 0; i < 500; ++i)
            list.append({QUuid::createUuid(), madeUpWord(i, u"quib") + QStringLiteral(" note"),
                         QStringLiteral("Saved text number ") + QString::number(i) + QStringLiteral(", kept exactly.")});
        return list;
    }();
    return snippets;
}

QString benchmarkDictation(qsizetype words)
{
    const QStringList sentences{
        u"um, so we reviewed the plan with zorbk and zorc mal comma then we moved on period"_qs,
        u"please send quibd note to the team before friday new line"_qs,
        u"the function identifier camel case get user name end identifier returns a string"_qs,
        u"check that x symbol greater than or equal end symbol the limit question mark"_qs,
        u"I never said we would ship it without tests and that is still true"_qs,
        u"literal comma is a word here and the trial period ended last week"_qs,
    };
    QString text;
    qsizetype count = 0;
    for (qsizetype i = 0; count < words; ++i) {
        const QString &sentence = sentences[i % sentences.size()];
        for (const QStringView word : QStringView(sentence).split(u' ')) {
            if (count == words)
                break;
            if (!text.isEmpty())
                text += u' ';
            text += word;
            ++count;
        }
    }
    return text;
}

QStringList dictionaryForms()
{
    QStringList forms;
    for (const PhraseCorrection &entry : benchmarkDictionary())
        forms << entry.spoken << entry.written;
    return forms;
}

void BM_DictationCleanup(benchmark::State &state)
{
    const QString dictation = benchmarkDictation(state.range(0));
    const QStringList reserved = dictionaryForms();
    for (auto _ : state) {
        QString text = SpokenPunctuation::apply(dictation);
        text = TranscriptCleanup::clean(text, true, benchmarkDictionary(), true);
        text = CodingDictation::expandCommands(text);
        const auto input = Personalization::snippetEditingInput(text, benchmarkSnippets(), reserved);
        benchmark::DoNotOptimize(input);
    }
    state.counters["characters"] = double(dictation.size());
}
BENCHMARK(BM_DictationCleanup)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

// Each rule alone on dictations of 1,000 and 10,000 words, to see where the time goes and that
// each grows in step with the text.
void BM_CleanupRule(benchmark::State &state)
{
    const QString dictation = benchmarkDictation(state.range(1));
    const QStringList reserved = dictionaryForms();
    for (auto _ : state) {
        switch (state.range(0)) {
        case 0:
            benchmark::DoNotOptimize(SpokenPunctuation::apply(dictation));
            break;
        case 1:
            benchmark::DoNotOptimize(TranscriptCleanup::clean(dictation, true, benchmarkDictionary(), true));
            break;
        case 2:
            benchmark::DoNotOptimize(CodingDictation::expandCommands(dictation));
            break;
        default:
            benchmark::DoNotOptimize(Personalization::snippetEditingInput(dictation, benchmarkSnippets(), reserved));
            break;
        }
    }
    static const char *names[] = {"spoken punctuation", "clean with dictionary", "coding commands", "snippet protection"};
    state.SetLabel(names[state.range(0)]);
}
BENCHMARK(BM_CleanupRule)->ArgsProduct({{0, 1, 2, 3}, {1000, 10000}})->Unit(benchmark::kMillisecond);

void BM_CharacterPassReference(benchmark::State &state)
{
    const QString dictation = benchmarkDictation(state.range(0));
    for (auto _ : state)
        benchmark::DoNotOptimize(Text::graphemeCount(dictation));
}
BENCHMARK(BM_CharacterPassReference)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

// ---- Echo detection of a one-hour and an eight-hour meeting ------------------------------------
// Both channels take turns of about four seconds (900 turns each an hour); every third microphone
// turn repeats what the system audio just said. The reference is the tokenising of every turn
// alone, which the match cannot do without.

QList<TranscriptSegment> meetingOf(qsizetype hours)
{
    const QStringList lines{
        u"we can't ship the twenty one builds before the review on Friday"_qs,
        u"the budget is 1,250 dollars and nobody has signed off on it yet"_qs,
        u"let's move the planning meeting to three thousand seconds after noon"_qs,
        u"I'll send the notes to Ana and the rest of the team tonight"_qs,
    };
    QList<TranscriptSegment> segments;
    for (qsizetype i = 0; i < 900 * hours; ++i) {
        const double start = 4.0 * double(i);
        TranscriptSegment system;
        system.id = QUuid::createUuid();
        system.channel = AudioChannel::system;
        system.start = start;
        system.duration = 3.8;
        system.text = lines[i % lines.size()];
        TranscriptSegment microphone;
        microphone.id = QUuid::createUuid();
        microphone.channel = AudioChannel::microphone;
        microphone.start = start + 0.4;
        microphone.duration = 3.5;
        microphone.text = i % 3 == 0 ? lines[i % lines.size()] : QStringLiteral("my own words about item number %1 on the list").arg(i);
        segments << system << microphone;
    }
    return segments;
}

void BM_EchoDetection(benchmark::State &state)
{
    const QList<TranscriptSegment> meeting = meetingOf(state.range(0));
    for (auto _ : state)
        benchmark::DoNotOptimize(EchoTextMatch::flag(meeting));
    state.counters["segments"] = double(meeting.size());
}
BENCHMARK(BM_EchoDetection)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond);

void BM_EchoTokensReference(benchmark::State &state)
{
    const QList<TranscriptSegment> meeting = meetingOf(state.range(0));
    for (auto _ : state) {
        for (const TranscriptSegment &segment : meeting)
            benchmark::DoNotOptimize(EchoTextMatch::tokens(segment.text));
    }
}
BENCHMARK(BM_EchoTokensReference)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
