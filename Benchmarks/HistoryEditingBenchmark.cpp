// The rich text a formatted dictation is copied and exported as: a 1,000,000-unit text in mixed
// scripts with emoji and 10,000 formatting runs, written as RTF beside the floor of reading every
// unit once (the same text's UTF-8 encoding).

#include <QuenmarCore/History/DictationRichText.h>

#include <benchmark/benchmark.h>

#include <QString>

#include <random>

using namespace quenmar;

namespace {

const FormattedText &largeDocument()
{
    static const FormattedText document = [] {
        const QStringList sentences{
            QStringLiteral("Ship v2.1 to the 3 pilot sites by Friday – the 14:30 call confirmed it. "),
            QStringLiteral("Встреча перенесена на 10:00, бюджет 4 500 евро. "),
            QStringLiteral("会议定在周三下午三点，预算为两千元。 "),
            QStringLiteral("تم تأجيل الاجتماع إلى الساعة العاشرة. "),
            QStringLiteral("We won 2-0 today 🎉👍 and the score board says 17–12. "),
            QStringLiteral("Café naïve résumé — déjà vu at 9 a.m.\n"),
        };
        FormattedText made;
        std::mt19937 random(20261229);
        while (made.text.size() < 1'000'000)
            made.text += sentences.at(random() % sentences.size());
        made.text.truncate(1'000'000);
        TextFormatting formatting;
        for (int i = 0; i < 10'000; ++i) {
            TextFormatting::Run run;
            run.start = qint64(random() % 999'000);
            run.length = qint64(1 + random() % 600);
            run.bold = random() % 2;
            run.italic = random() % 3 == 0;
            run.underline = random() % 5 == 0;
            run.heading = qint64(random() % 4);
            formatting.runs.append(run);
        }
        made.formatting = formatting;
        return made;
    }();
    return document;
}

void BM_RichTextOfALargeDictation(benchmark::State &state)
{
    const FormattedText &document = largeDocument();
    for (auto _ : state)
        benchmark::DoNotOptimize(DictationRichText::rtf(document, 0x252923));
    state.SetItemsProcessed(state.iterations() * document.text.size());
}
BENCHMARK(BM_RichTextOfALargeDictation)->Unit(benchmark::kMillisecond);

// The floor: every unit read once and written out as bytes.
void BM_Utf8OfTheSameText(benchmark::State &state)
{
    const FormattedText &document = largeDocument();
    for (auto _ : state)
        benchmark::DoNotOptimize(document.text.toUtf8());
    state.SetItemsProcessed(state.iterations() * document.text.size());
}
BENCHMARK(BM_Utf8OfTheSameText)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
