#pragma once

#include "QuenmarCore/Support/StringEnum.h"

#include <QList>
#include <QString>

namespace quenmar {

enum class WorkspacePage {
    dictation, meeting, insights, scratchpad, dictionary, snippets, style, transforms, integrations,
    mobile, team, referrals, voiceControls, account, notifications, help, settings
};
template<>
struct EnumTable<WorkspacePage>
{
    static constexpr std::array cases{
        EnumCase<WorkspacePage>{WorkspacePage::dictation, "dictation", "Dictation"},
        EnumCase<WorkspacePage>{WorkspacePage::meeting, "meeting", "Meeting notes"},
        EnumCase<WorkspacePage>{WorkspacePage::insights, "insights", "Analytics"},
        EnumCase<WorkspacePage>{WorkspacePage::scratchpad, "scratchpad", "Notepad"},
        EnumCase<WorkspacePage>{WorkspacePage::dictionary, "dictionary", "Dictionary"},
        EnumCase<WorkspacePage>{WorkspacePage::snippets, "snippets", "Snippets"},
        EnumCase<WorkspacePage>{WorkspacePage::style, "style", "Writing style"},
        EnumCase<WorkspacePage>{WorkspacePage::transforms, "transforms", "Text actions"},
        EnumCase<WorkspacePage>{WorkspacePage::integrations, "integrations", "Integrations"},
        EnumCase<WorkspacePage>{WorkspacePage::mobile, "mobile", "Mobile app"},
        EnumCase<WorkspacePage>{WorkspacePage::team, "team", "Team"},
        EnumCase<WorkspacePage>{WorkspacePage::referrals, "referrals", "Invite friends"},
        EnumCase<WorkspacePage>{WorkspacePage::voiceControls, "voiceControls", "Voice controls"},
        EnumCase<WorkspacePage>{WorkspacePage::account, "account", "Account"},
        EnumCase<WorkspacePage>{WorkspacePage::notifications, "notifications", "Notifications"},
        EnumCase<WorkspacePage>{WorkspacePage::help, "help", "Help"},
        EnumCase<WorkspacePage>{WorkspacePage::settings, "settings", "Settings"},
    };
};

// What the window shows for a page beside its title (`title()` of the enumeration).
QString symbol(WorkspacePage page);
QString subtitle(WorkspacePage page);
// The sentence of the planned-page card; only the mobile page is routed there.
QString plannedDescription(WorkspacePage page);
// "navigation." and the raw value: the page's button in the sidebar and the account menu.
QString navigationIdentifier(WorkspacePage page);

// A titled group of pages in the sidebar or the account menu; the title is its identity.
struct WorkspaceNavigationSection
{
    QString title;
    QList<WorkspacePage> pages;

    static const QList<WorkspaceNavigationSection> &sidebar();
    static const QList<WorkspaceNavigationSection> &accountMenu();
    static bool isInAccountMenu(WorkspacePage page);

    friend bool operator==(const WorkspaceNavigationSection &, const WorkspaceNavigationSection &) = default;
};

} // namespace quenmar
