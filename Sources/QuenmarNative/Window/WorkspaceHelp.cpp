/*
 * Turns a fixed list of guide texts into a column of cards with a row of action buttons beneath.
 * The list is plain data from a static method, so it can be read without building any widget. The
 * constructor walks it once and lays out the whole page, and nothing here refreshes it afterwards.
 * The buttons keep no state of their own: each calls the model, which is asked to change the
 * workspace page or to reveal the diagnostics file.
 */
#include "QuenmarNative/Window/WorkspaceHelp.h"

#include "QuenmarNative/Model/AppModel.h"
#include "QuenmarNative/Kit/WorkspaceButtons.h"
#include "QuenmarNative/Kit/WorkspaceCard.h"
#include "QuenmarNative/Kit/WorkspaceLabel.h"
#include "QuenmarNative/Kit/WorkspacePageParts.h"
#include "QuenmarNative/Kit/WorkspaceRows.h"

#include <QHBoxLayout>
#include <QKeySequence>
#include <QVBoxLayout>

namespace quenmar {

// Builds the list afresh on each call. Its order is the order of the cards on the page, and a new
// entry needs no other change here, since the constructor loops over whatever is returned.
QList<WorkspaceHelpView::Guide> WorkspaceHelpView::guides()
{
    // Portable text spells the keys the same in every locale: Ctrl+Shift+Space here and
    // Ctrl+Shift+H below. Both are written out in this method, not read from the model.
    const QString dictate = QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Space).toString(QKeySequence::PortableText);
    const QString restore = QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_H).toString(QKeySequence::PortableText);
    return {
        {QStringLiteral("Dictate into any text field"), QStringLiteral("waveform"),
         QStringLiteral("Place the typing cursor where you want your words. Hold your chosen dictation key while speaking "
                        "and release to finish, or tap once to start and again to finish. From the pill, choose Dictate "
                        "and pause when you\u2019re done. ")
             + dictate + QStringLiteral(" also starts and finishes dictation.")},
        {QStringLiteral("Find Quenmar when it\u2019s hidden"), QStringLiteral("eye"),
         QStringLiteral("Press ") + restore
             + QStringLiteral(" to restore Quenmar. You can also open Quenmar from the application launcher or use its "
                              "tray icon. Hidden mode does not stop a meeting recording or remove the system\u2019s "
                              "recording indicator.")},
        {QStringLiteral("Record a meeting"), QStringLiteral("person.2"),
         QStringLiteral("Choose Meeting notes and start recording after everyone has agreed. The pill can stop the meeting "
                        "without opening the main app. The notebook keeps your thoughts, transcript and summary "
                        "together. Resume continues the same meeting.")},
        {QStringLiteral("Keep every word"), QStringLiteral("doc.text"),
         QStringLiteral("If the destination changes or there is no writable field, Quenmar keeps your dictation for "
                        "recovery. Select a field and use Insert here, or copy the text. History keeps the original "
                        "recognition alongside the finished wording when history is enabled.")},
        {QStringLiteral("Understand online processing and backup"), QStringLiteral("icloud"),
         QStringLiteral("Online speech and summaries use your Quenmar account. You do not need a provider API key. "
                        "Automatic backup saves retained text and shared preferences; you can pause it in Account. "
                        "Private recordings and source audio are excluded from account backup.")},
    };
}

// The button handlers hold the model by reference, so it must outlive this view.
WorkspaceHelpView::WorkspaceHelpView(AppModel &model, QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("workspace.help"));
    setAccessibleName(QStringLiteral("Help"));
    QVBoxLayout *page = WorkspacePageParts::column(this, 20);
    for (const Guide &guide : guides()) {
        auto *card = new WorkspaceCard(24, this);
        card->content()->setSpacing(12);
        card->content()->addWidget(new WorkspaceSectionHeader(guide.title, guide.symbol, std::nullopt, card));
        // Wrapped because a guide runs to several sentences, which would not fit a card on one
        // line.
        auto *text = (new WorkspaceLabel(guide.text, WorkspaceTextStyle::body, {WorkspaceColor::secondary}, card))->wrapping();
        text->selectable();
        card->content()->addWidget(text);
        page->addWidget(card);
    }
    auto *row = new QHBoxLayout;
    row->setSpacing(12);
    // Makes a button, wires it and appends it to the row, so the order of the calls below is the
    // order on screen. The action is generic because each handler is a lambda of its own type. The
    // button is returned for a caller with more to set on it.
    const auto button = [&](const QString &label, auto action) {
        auto *b = new WorkspaceButton(label, this);
        b->setAccessibleName(label);
        connect(b, &QPushButton::clicked, this, action);
        row->addWidget(b);
        return b;
    };
    button(QStringLiteral("Shortcut & speech settings"), [&model] { model.selectWorkspacePage(WorkspacePage::settings); });
    button(QStringLiteral("Account & backup"), [&model] { model.selectWorkspacePage(WorkspacePage::account); });
    WorkspaceButton *reveal = button(QStringLiteral("Reveal diagnostics file"), [&model] { model.revealDiagnostics(); });
    reveal->setObjectName(QStringLiteral("help.reveal-diagnostics"));
    reveal->setToolTip(QStringLiteral("Counts and codes only, never your words. Stays on this computer."));
    // Takes up the spare width, which keeps the buttons together at the start of the row.
    row->addStretch();
    page->addLayout(row);
}

} // namespace quenmar
