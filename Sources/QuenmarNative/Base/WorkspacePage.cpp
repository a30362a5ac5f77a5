/*
 * Supplies the fixed texts of the workspace's pages and the grouping of those pages into menus. A
 * page's symbol and subtitle come from one constant table indexed by the enumeration's value, so
 * rows and enumerators must keep the same order. The sidebar and the account menu are two lists
 * built on first use, and membership of the account menu is answered by searching its list, so a
 * page moved between sections needs no second edit.
 */
#include "QuenmarNative/Base/WorkspacePage.h"

namespace quenmar {

namespace {

struct PageTexts
{
    // Repeats the page the row belongs to, so that texts() can check the row against its index.
    WorkspacePage page;
    const char *symbol;
    const char16_t *subtitle;
};

// In the enumeration's order; the symbols are names of the symbol table.
constexpr PageTexts pageTexts[] = {
    {WorkspacePage::dictation, "waveform", u"Speak naturally. Keep your train of thought."},
    {WorkspacePage::meeting, "person.2", u"Every conversation, clearly captured."},
    {WorkspacePage::insights, "chart.bar.xaxis", u"A clear view of your voice activity."},
    {WorkspacePage::scratchpad, "note.text", u"Capture an idea. Give it room to grow."},
    {WorkspacePage::dictionary, "character.book.closed", u"Names and terms, written your way."},
    {WorkspacePage::snippets, "text.badge.plus", u"Say less. Insert exactly what you need."},
    {WorkspacePage::style, "textformat", u"The right tone for every app."},
    {WorkspacePage::transforms, "wand.and.stars", u"Clearer writing, with your original kept."},
    {WorkspacePage::integrations, "puzzlepiece.extension", u"Bring your words into the tools you use."},
    {WorkspacePage::mobile, "iphone", u"A look at what\u2019s next for Quenmar."},
    {WorkspacePage::team, "person.3", u"Shared meetings. Clear collaboration."},
    {WorkspacePage::referrals, "gift", u"Good ideas are worth sharing."},
    {WorkspacePage::voiceControls, "app.badge.checkmark", u"Your voice. A clear next action."},
    {WorkspacePage::account, "person.crop.circle", u"Your profile, saved work and backup."},
    {WorkspacePage::notifications, "bell", u"Useful prompts. Clear next steps."},
    {WorkspacePage::help, "questionmark.circle", u"Get comfortable with Quenmar."},
    {WorkspacePage::settings, "slider.horizontal.3", u"Make Quenmar work the way you do."},
};
// Compares only the counts: a page added without a row stops the build, while two swapped rows get
// past this and are caught by the assertion in texts().
static_assert(std::size(pageTexts) == EnumTable<WorkspacePage>::cases.size());

const PageTexts &texts(WorkspacePage page)
{
    const auto index = std::size_t(page);
    Q_ASSERT_X(index < std::size(pageTexts) && pageTexts[index].page == page, "WorkspacePage",
               "the page texts follow the enumeration's order");
    // Release builds normally drop the assertion, so a value outside the table falls back to row
    // 0, the dictation page, instead of reading past the end.
    return pageTexts[index < std::size(pageTexts) ? index : 0];
}

} // namespace

QString symbol(WorkspacePage page)
{
    return QString::fromLatin1(texts(page).symbol);
}

QString subtitle(WorkspacePage page)
{
    // The subtitles are UTF-16 because one holds a typographic apostrophe (U+2019), which Latin-1
    // lacks; the symbol names are plain ASCII.
    return QString::fromUtf16(texts(page).subtitle);
}

QString plannedDescription(WorkspacePage page)
{
    if (page == WorkspacePage::mobile)
        return QStringLiteral("Access to Quenmar on your phone, with an experience designed for writing on the go.");
    return subtitle(page);
}

QString navigationIdentifier(WorkspacePage page)
{
    // The settings page, for example, gives "navigation.settings". Renaming a raw value therefore
    // changes the identifier too.
    return QStringLiteral("navigation.") + rawValue(page);
}

const QList<WorkspaceNavigationSection> &WorkspaceNavigationSection::sidebar()
{
    using P = WorkspacePage;
    static const QList<WorkspaceNavigationSection> sections{
        {QStringLiteral("Workspace"), {P::dictation, P::meeting, P::scratchpad, P::insights}},
        {QStringLiteral("Personalize"), {P::dictionary, P::snippets, P::style, P::transforms}},
        {QStringLiteral("Connect"), {P::team}},
    };
    return sections;
}

const QList<WorkspaceNavigationSection> &WorkspaceNavigationSection::accountMenu()
{
    using P = WorkspacePage;
    static const QList<WorkspaceNavigationSection> sections{
        {QStringLiteral("Account"), {P::account, P::settings, P::notifications}},
        {QStringLiteral("Connections"), {P::integrations, P::voiceControls, P::mobile, P::referrals}},
        {QStringLiteral("Support"), {P::help}},
    };
    return sections;
}

bool WorkspaceNavigationSection::isInAccountMenu(WorkspacePage page)
{
    // Looks through the sections in order: help is found in the third, while dictation is in none
    // and gives false.
    for (const auto &section : accountMenu())
        if (section.pages.contains(page))
            return true;
    return false;
}

} // namespace quenmar
