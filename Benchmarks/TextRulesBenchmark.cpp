// Text rules on dictation-sized input. The cleanup guard runs inside the 2.5 s local-cleanup
// deadline, so the whole acceptance check of a 4,000-character dictation must stay far below it.

#include <QuenmarCore/Refinement/LexicalClasses.h>
#include <QuenmarCore/Refinement/TextRefinementPolicy.h>
#include <QuenmarCore/Support/Regex.h>
#include <QuenmarCore/Support/TextUnits.h>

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

} // namespace

BENCHMARK_MAIN();
