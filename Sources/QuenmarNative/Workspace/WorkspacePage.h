/*
 * Defines the workspace's pages and pairs each one with a string through a specialisation of
 * EnumTable. The specialisation must be visible before anything uses the table for this enum,
 * which is why it sits beside the enum.
 */
#pragma once

#include "QuenmarCore/Support/StringEnum.h"

namespace quenmar {

// A new page needs an entry in the table below as well.
enum class WorkspacePage {
    dictation, meeting, insights, scratchpad, dictionary, snippets, style, transforms, integrations,
    mobile, team, referrals, voiceControls, account, notifications, help, settings
};
template<>
struct EnumTable<WorkspacePage>
{
    // The array takes its length from its entries, so an enumerator left out here is no compile
    // error by itself. Each string is spelled exactly like its enumerator.
    static constexpr std::array cases{
        EnumCase<WorkspacePage>{WorkspacePage::dictation, "dictation"},
        EnumCase<WorkspacePage>{WorkspacePage::meeting, "meeting"},
        EnumCase<WorkspacePage>{WorkspacePage::insights, "insights"},
        EnumCase<WorkspacePage>{WorkspacePage::scratchpad, "scratchpad"},
        EnumCase<WorkspacePage>{WorkspacePage::dictionary, "dictionary"},
        EnumCase<WorkspacePage>{WorkspacePage::snippets, "snippets"},
        EnumCase<WorkspacePage>{WorkspacePage::style, "style"},
        EnumCase<WorkspacePage>{WorkspacePage::transforms, "transforms"},
        EnumCase<WorkspacePage>{WorkspacePage::integrations, "integrations"},
        EnumCase<WorkspacePage>{WorkspacePage::mobile, "mobile"},
        EnumCase<WorkspacePage>{WorkspacePage::team, "team"},
        EnumCase<WorkspacePage>{WorkspacePage::referrals, "referrals"},
        EnumCase<WorkspacePage>{WorkspacePage::voiceControls, "voiceControls"},
        EnumCase<WorkspacePage>{WorkspacePage::account, "account"},
        EnumCase<WorkspacePage>{WorkspacePage::notifications, "notifications"},
        EnumCase<WorkspacePage>{WorkspacePage::help, "help"},
        EnumCase<WorkspacePage>{WorkspacePage::settings, "settings"},
    };
};

} // namespace quenmar
