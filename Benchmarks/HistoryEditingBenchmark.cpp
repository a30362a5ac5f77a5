// The rich text a formatted dictation is copied and exported as: a 1,000,000-unit text in mixed
// scripts with emoji and 10,000 formatting runs, written as RTF beside the floor of reading every
// unit once (the same text's UTF-8 encoding). And the snippet suggestions mined from 500 saved
// dictations beside the floor of putting each text once into its canonical form.

#include <QuenmarCore/History/DictationRichText.h>
#include <QuenmarCore/TextRules/Personalization.h>
#include <QuenmarCore/TextRules/SnippetSuggestions.h>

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

// 500 dictations as a user's history holds them: mostly one-off notes with numbers and dashes,
// and a few sign-offs and addresses said again and again in other letter cases.
const QStringList &savedDictations()
{
    static const QStringList texts = [] {
        const QStringList repeated{
            QStringLiteral("Thanks for the update, talk to you on Monday at 10"),
            QStringLiteral("Please send the signed copy to 42 Harbour Road, Leith"),
            QStringLiteral("I am out of office until the 14th – reply after that"),
            QStringLiteral("Best regards, Marta Kowalska, product team lead"),
        };
        const QStringList openings{QStringLiteral("Call the supplier about order"), QStringLiteral("Move the review of build"),
                                   QStringLiteral("Remind Jonas that invoice"), QStringLiteral("Book room 3 for ticket")};
        const QStringList endings{QStringLiteral("before the 2–3 pm slot."), QStringLiteral("— it is 12% over budget."),
                                  QStringLiteral("after the Q4 numbers land."), QStringLiteral("by Friday, not Monday.")};
        std::mt19937 random(29122026);
        QStringList made;
        while (made.size() < 500) {
            if (random() % 5 == 0) {
                QString text = repeated.at(random() % repeated.size());
                made.append(random() % 2 ? text.toUpper() : text);
            } else {
                made.append(openings.at(random() % openings.size()) + u' ' + QString::number(10'000 + random() % 90'000)
                            + u' ' + endings.at(random() % endings.size()));
            }
        }
        return made;
    }();
    return texts;
}

void BM_SnippetSuggestionsOf500Dictations(benchmark::State &state)
{
    const QStringList &texts = savedDictations();
    const QList<TextSnippet> snippets{{QUuid::createUuid(), QStringLiteral("my address"), QStringLiteral("42 Harbour Road")}};
    for (auto _ : state)
        benchmark::DoNotOptimize(SnippetSuggestions::suggestions(texts, snippets, {}));
    state.SetItemsProcessed(state.iterations() * texts.size());
}
BENCHMARK(BM_SnippetSuggestionsOf500Dictations)->Unit(benchmark::kMicrosecond);

// The floor: each text put once into the canonical form suggestions are compared in.
void BM_CanonicalFormOfTheSameTexts(benchmark::State &state)
{
    const QStringList &texts = savedDictations();
    for (auto _ : state)
        for (const QString &text : texts)
            benchmark::DoNotOptimize(Personalization::canonicalTrigger(text));
    state.SetItemsProcessed(state.iterations() * texts.size());
}
BENCHMARK(BM_CanonicalFormOfTheSameTexts)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
