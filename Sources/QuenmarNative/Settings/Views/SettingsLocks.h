#pragma once

namespace quenmar {

class WorkspaceState;

// The settings page's locks, read afresh from published state at every render. A locked control
// stays visible with its value.
struct SettingsLocks
{
    bool busy = false;        // recording, meeting work or meeting maintenance
    bool shortcut = false;    // the three pickers and the pause-media switch
    bool cloudSpeech = false; // the speech-provider card
    bool import = false;      // "Import settings…"
    bool account = false;     // the whole lower group, as one unit

    static SettingsLocks of(const WorkspaceState &state);
    friend bool operator==(const SettingsLocks &, const SettingsLocks &) = default;
};

} // namespace quenmar
