// One typed character in the correction editor over a 1,000,000-unit dictation with 10,000 styled
// runs (the limit check, the document, the published value, the host's callback and the stored
// formatting), next to the same key on a bare text edit holding the same document in the same run;
// and an unchanged update of the live text over 100,000 units next to a bare string comparison.
#include "QuenmarNative/History/Views/DictationEditorState.h"
#include "QuenmarNative/History/Views/DictationTextView.h"
#include "QuenmarNative/History/Views/LiveDictationView.h"
#include "QuenmarNative/History/Views/RichEditorTextView.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QKeyEvent>
#include <QTextCursor>
#include <QTextEdit>

using namespace quenmar;

namespace {

// Paragraphs of about 500 units, every 100th unit starting a styled run of 30.
RichTextValue largeDictation()
{
    QString text;
    text.reserve(1'000'000);
    const QString sentence = QStringLiteral("The quarterly review moved to Thursday and the budget notes follow. ");
    while (text.size() < 1'000'000) {
        text += sentence;
        // A remainder below the sentence's 68 units means this append reached or passed a multiple
        // of 500: eight sentences make 544, remainder 44, so the first break goes there.
        if (text.size() % 500 < sentence.size())
            text += u'\n';
    }
    // The loop can overshoot, and the typed-character benchmark counts from exactly 1,000,000.
    text.truncate(1'000'000);
    QList<RichTextValue::Run> runs;
    // Starts go from 0 to 999,900, so both bounds give 10,000 runs, each followed by 70 plain
    // units.
    for (qsizetype start = 0; start + 30 <= text.size() && runs.size() < 10'000; start += 100) {
        RichTextAttributes attributes;
        // The list's size is the index of the run being added: run 0 is bold and italic, run 1
        // only underlined, run 2 only bold.
        attributes.bold = runs.size() % 2 == 0;
        attributes.italic = runs.size() % 3 == 0;
        attributes.underline = runs.size() % 2 == 0 ? std::nullopt : std::optional<int>(1);
        runs.append({start, 30, attributes});
    }
    return RichTextValue(text, runs);
}

void typeAt(QTextEdit &edit, int position)
{
    QTextCursor cursor = edit.textCursor();
    cursor.setPosition(position);
    // textCursor() returned a copy, so the new position counts only once it is set back.
    edit.setTextCursor(cursor);
    QKeyEvent press(QEvent::KeyPress, Qt::Key_X, Qt::NoModifier, QStringLiteral("x"));
    // Delivered directly rather than queued, so the key's handling falls inside the caller's timed
    // loop.
    QApplication::sendEvent(&edit, &press);
}

void BM_TypedCharacterInTheCorrectionEditor(benchmark::State &state)
{
    DictationEditorState editor;
    editor.setValue(largeDictation());
    qsizetype runsSeen = 0;
    // Derives the stored formatting on each callback, so that its cost is part of the key's time.
    editor.onChange = [&](const RichTextValue &value) { runsSeen += DictationRichText::formatting(value)->runs.size(); };
    DictationTextView view(editor, {true, QStringLiteral("Dictation text"), QStringLiteral("history.correction-editor"), 1'500'000, false, QLocale::c()});
    view.resize(800, 600);
    view.show();
    QApplication::processEvents();
    int position = 500'000;
    for (auto _ : state) {
        typeAt(*view.textView(), position);
        // The typed x pushes the rest one unit on, so a step of 2 leaves one original unit between
        // two typed ones.
        position += 2;
    }
    benchmark::DoNotOptimize(runsSeen);
    // With 200 iterations the text must end at 1,000,200 units.
    if (editor.value().text().size() != 1'000'000 + qsizetype(state.iterations()))
        state.SkipWithError("a typed character was lost");
}

void BM_TypedCharacterBareTextEditReference(benchmark::State &state)
{
    QTextEdit edit;
    largeDictation().writeTo(*edit.document());
    edit.resize(800, 600);
    edit.show();
    QApplication::processEvents();
    int position = 500'000;
    for (auto _ : state) {
        typeAt(edit, position);
        position += 2;
    }
}

// Copying a QString shares its buffer; building from pointer and length gives a separate one, so a
// comparison cannot end early on equal pointers.
QString deepCopy(const QString &text)
{
    return QString(text.constData(), text.size());
}

QString liveWords()
{
    QString text;
    while (text.size() < 100'000)
        text += QStringLiteral("and then we agreed to move the launch to the second week of May ");
    text.truncate(100'000);
    return text;
}

void BM_LiveViewUnchangedUpdate(benchmark::State &state)
{
    LiveDictationTextView view({.label = QStringLiteral("Live dictation"), .identifier = QStringLiteral("transcript.text")});
    view.resize(600, 300);
    view.show();
    // Sets the text before timing, so the loop passes only equal text.
    view.update(liveWords());
    QApplication::processEvents();
    const QString again = deepCopy(liveWords());
    for (auto _ : state)
        benchmark::DoNotOptimize(view.update(again));
}

void BM_LiveViewBareComparisonReference(benchmark::State &state)
{
    const QString shown = deepCopy(liveWords());
    const QString again = deepCopy(liveWords());
    for (auto _ : state) {
        // Equal texts are the slowest case, as no mismatch ends the comparison early.
        bool same = shown == again;
        benchmark::DoNotOptimize(same);
    }
}

} // namespace

// The fixed count gives both editors the same 200 edits at the same positions.
BENCHMARK(BM_TypedCharacterInTheCorrectionEditor)->Unit(benchmark::kMillisecond)->Iterations(200);
BENCHMARK(BM_TypedCharacterBareTextEditReference)->Unit(benchmark::kMillisecond)->Iterations(200);
BENCHMARK(BM_LiveViewUnchangedUpdate)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LiveViewBareComparisonReference)->Unit(benchmark::kMicrosecond);

int main(int argc, char **argv)
{
    // Must precede QApplication, which chooses its platform plugin when constructed; offscreen
    // needs no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    // Initialize has already removed the flags it knows, so what remains besides the program name
    // is an error.
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
