/*
 * Decides whether text may go into another application's focused control, and under which
 * identifier that application is known. The functions hold no state beyond constant tables built
 * on first use, so the answers depend on the arguments alone. A control is judged by `refusal`,
 * which asks `isAcceptedRole` and words an unsuitable role through `roleSentence`; `editable` is
 * its yes-or-no form. An application goes another way: `applicationIdentifier` turns an
 * executable's name into an identifier, and `requiresManualDelivery` compares such an identifier,
 * in lower case, with its list and prefixes. The two tables therefore have to agree on spelling.
 */
#include "QuenmarDesktop/TargetPolicy.h"

#include "QuenmarCore/Support/TextUnits.h"

#include <QHash>
#include <QSet>

namespace quenmar::TargetPolicy {

using namespace quenmar::Text;

// Checks run from cheap to costly, and the first that fails gives none. The bounds are inclusive:
// an identifier of 300 graphemes passes and one of 301 does not; for the name the limit is 200.
// Nothing is trimmed or cut to fit.
std::optional<KnownApplication> application(const std::optional<QString> &identifier,
                                            const std::optional<QString> &name)
{
    if (!identifier || !name)
        return std::nullopt;
    if (isBlank(*identifier) || isBlank(*name))
        return std::nullopt;
    if (graphemeCount(*identifier) > 300 || graphemeCount(*name) > 200)
        return std::nullopt;
    return KnownApplication{*identifier, *name};
}

// A missing role is not accepted. The comparison is exact and case-sensitive, and `terminalRole`
// is not among the three, so a terminal's screen is refused by its role alone.
bool isAcceptedRole(const std::optional<QString> &role)
{
    return role
           && (*role == QLatin1StringView("AXTextField") || *role == QLatin1StringView("AXTextArea")
               || *role == QLatin1StringView("AXComboBox"));
}

// Builds the whole sentence, not just the role's name: "AXButton" gives "the focused control
// (button) is not a supported text field." It does not check whether the role is an accepted one,
// so call it only after `isAcceptedRole` has said no, as `refusal` does.
QString roleSentence(const QString &role)
{
    static const QHash<QString, QString> descriptions{
        {QStringLiteral("AXGroup"), QStringLiteral("group")},
        {QStringLiteral("AXWindow"), QStringLiteral("window")},
        {QStringLiteral("AXButton"), QStringLiteral("button")},
        {QStringLiteral("AXWebArea"), QStringLiteral("web content")},
    };
    // A role without an entry, such as "AXTerminal", gets the general sentence, so the raw role
    // name does not reach the text.
    const auto found = descriptions.constFind(role);
    if (found == descriptions.cend())
        return QStringLiteral("the focused control is not a supported text field.");
    return QStringLiteral("the focused control (") + *found + QStringLiteral(") is not a supported text field.");
}

// The first reason that applies is the one given, so the order of the tests is part of the result:
// a disabled password field is reported as protected, not as disabled. None means that every test
// was passed.
std::optional<QString> refusal(const std::optional<QString> &role, const std::optional<QString> &subrole,
                               bool isProtected, bool enabled, bool secureInput)
{
    if (secureInput)
        return QStringLiteral("secure keyboard input is enabled.");
    // Either sign is enough. A missing subrole compares unequal to the name, so it does not count
    // as protected by itself.
    if (isProtected || subrole == QStringLiteral("AXSecureTextField"))
        return QStringLiteral("the focused field is protected.");
    if (!enabled)
        return QStringLiteral("the focused text field is disabled or read-only.");
    // This has to come before the role is read: `isAcceptedRole` also answers false for a missing
    // role, and the last line would then dereference an empty optional.
    if (!role)
        return QStringLiteral("the app did not return a usable field type.");
    if (isAcceptedRole(role))
        return std::nullopt;
    return roleSentence(*role);
}

// Derived from `refusal` rather than tested separately, so that a control is editable exactly when
// there is no reason to refuse it.
bool editable(const std::optional<QString> &role, const std::optional<QString> &subrole, bool isProtected,
              bool enabled, bool secureInput)
{
    return !refusal(role, subrole, isProtected, enabled, secureInput);
}

// Looks for the whole identifier in the set first, then for a known beginning. Both comparisons
// use the lower-case form, so "com.googlecode.iTerm2" is found as "com.googlecode.iterm2".
bool requiresManualDelivery(const std::optional<QString> &identifier)
{
    // An application that cannot be named is no terminal: its field, or the clipboard hand-over,
    // applies as for any other.
    if (!identifier)
        return false;
    // Entries must be written in lower case, because the identifier is lowered before the lookup;
    // one with a capital letter would not match at all.
    static const QSet<QString> listed{
        QStringLiteral("com.apple.terminal"), QStringLiteral("com.googlecode.iterm2"),
        QStringLiteral("com.mitchellh.ghostty"), QStringLiteral("co.zeit.hyper"), QStringLiteral("org.tabby"),
        QStringLiteral("com.github.wez.wezterm"), QStringLiteral("org.alacritty"), QStringLiteral("io.alacritty"),
        QStringLiteral("net.kovidgoyal.kitty"), QStringLiteral("com.apple.remotedesktop"),
        QStringLiteral("com.apple.screensharing"), QStringLiteral("com.apple.screencontinuity"),
        QStringLiteral("com.philandro.anydesk"),
        // Terminals and remote-desktop clients of Linux desktops, known by their executable's name.
        QStringLiteral("gnome-terminal-server"), QStringLiteral("gnome-terminal"), QStringLiteral("kgx"),
        QStringLiteral("konsole"), QStringLiteral("xterm"), QStringLiteral("uxterm"), QStringLiteral("urxvt"),
        QStringLiteral("rxvt"), QStringLiteral("st"), QStringLiteral("xfce4-terminal"), QStringLiteral("mate-terminal"),
        QStringLiteral("lxterminal"), QStringLiteral("qterminal"), QStringLiteral("tilix"), QStringLiteral("terminator"),
        QStringLiteral("terminology"), QStringLiteral("guake"), QStringLiteral("tilda"), QStringLiteral("yakuake"),
        QStringLiteral("foot"), QStringLiteral("sakura"), QStringLiteral("cool-retro-term"), QStringLiteral("blackbox"),
        QStringLiteral("remmina"), QStringLiteral("vinagre"), QStringLiteral("krdc"), QStringLiteral("xfreerdp"),
        QStringLiteral("wlfreerdp"), QStringLiteral("rdesktop"), QStringLiteral("vncviewer"),
        QStringLiteral("xtightvncviewer"), QStringLiteral("gvncviewer"), QStringLiteral("remote-viewer"),
        QStringLiteral("virt-viewer"), QStringLiteral("x2goclient"), QStringLiteral("nxplayer"),
        QStringLiteral("rustdesk"),
        // The same, installed as Flatpak applications, known by their application ids.
        QStringLiteral("org.gnome.console"), QStringLiteral("org.gnome.ptyxis"), QStringLiteral("app.devsuite.ptyxis"),
        QStringLiteral("org.wezfurlong.wezterm"), QStringLiteral("com.raggesilver.blackbox"),
        QStringLiteral("org.kde.konsole"), QStringLiteral("org.kde.yakuake"), QStringLiteral("io.elementary.terminal"),
        QStringLiteral("com.gexperts.tilix"), QStringLiteral("org.contourterminal.contour"),
        QStringLiteral("com.github.amezin.ddterm"), QStringLiteral("org.xfce.terminal"),
        QStringLiteral("com.rustdesk.rustdesk"), QStringLiteral("org.remmina.remmina"), QStringLiteral("com.anydesk.anydesk"),
        QStringLiteral("org.kde.krdc"), QStringLiteral("org.gnome.connections"), QStringLiteral("com.freerdp.freerdp"),
        QStringLiteral("org.tigervnc.vncviewer"), QStringLiteral("com.parsecgaming.parsec"),
        QStringLiteral("org.virt_manager.virt-viewer"),
        // Snap names that are not an executable's name above.
        QStringLiteral("wezterm"), QStringLiteral("ptyxis"), QStringLiteral("contour"), QStringLiteral("parsec"),
    };
    // For families with several identifiers. The closing dot keeps the match to whole name parts:
    // "com.vmware." covers "com.vmware.workstation" but not "com.vmwaretools". These must be in
    // lower case too: "dev.warp.Warp-Stable" from the table below is compared as
    // "dev.warp.warp-stable".
    static const QStringList prefixes{
        QStringLiteral("com.citrix."),   QStringLiteral("dev.warp."),          QStringLiteral("com.parallels.desktop."),
        QStringLiteral("com.microsoft.rdc."), QStringLiteral("com.vmware."), QStringLiteral("org.virtualbox.app."),
        QStringLiteral("com.teamviewer."),
    };
    const QString lower = lowercased(*identifier);
    if (listed.contains(lower))
        return true;
    for (const QString &prefix : prefixes) {
        if (lower.startsWith(prefix))
            return true;
    }
    return false;
}

// The lookup is exact, with no change of case or removal of a path, so the argument has to be the
// bare file name. A name that is not in the table comes back unchanged: "konsole" stays "konsole",
// which `requiresManualDelivery` lists in that form.
QString applicationIdentifier(const QString &executableName)
{
    // Keys are case-sensitive, which is why "discord" and "Discord" both appear. A terminal or
    // remote-desktop client mapped here must have its mapped identifier covered by
    // `requiresManualDelivery`: "kitty" becomes "net.kovidgoyal.kitty", and only that longer form
    // is in the set there.
    static const QHash<QString, QString> table{
        {QStringLiteral("firefox"), QStringLiteral("org.mozilla.firefox")},
        {QStringLiteral("firefox-esr"), QStringLiteral("org.mozilla.firefox")},
        {QStringLiteral("firefox-bin"), QStringLiteral("org.mozilla.firefox")},
        {QStringLiteral("chrome"), QStringLiteral("com.google.Chrome")},
        {QStringLiteral("google-chrome"), QStringLiteral("com.google.Chrome")},
        {QStringLiteral("chromium"), QStringLiteral("org.chromium.Chromium")},
        {QStringLiteral("chromium-browser"), QStringLiteral("org.chromium.Chromium")},
        {QStringLiteral("msedge"), QStringLiteral("com.microsoft.edgemac")},
        {QStringLiteral("brave"), QStringLiteral("com.brave.Browser")},
        {QStringLiteral("opera"), QStringLiteral("com.operasoftware.Opera")},
        {QStringLiteral("zoom"), QStringLiteral("us.zoom.xos")},
        {QStringLiteral("slack"), QStringLiteral("com.tinyspeck.slackmacgap")},
        {QStringLiteral("teams"), QStringLiteral("com.microsoft.teams2")},
        {QStringLiteral("teams-for-linux"), QStringLiteral("com.microsoft.teams2")},
        {QStringLiteral("discord"), QStringLiteral("com.hnc.Discord")},
        {QStringLiteral("Discord"), QStringLiteral("com.hnc.Discord")},
        {QStringLiteral("skypeforlinux"), QStringLiteral("com.skype.skype")},
        {QStringLiteral("webex"), QStringLiteral("Cisco-Systems.Spark")},
        {QStringLiteral("alacritty"), QStringLiteral("org.alacritty")},
        {QStringLiteral("kitty"), QStringLiteral("net.kovidgoyal.kitty")},
        {QStringLiteral("wezterm-gui"), QStringLiteral("com.github.wez.wezterm")},
        {QStringLiteral("ghostty"), QStringLiteral("com.mitchellh.ghostty")},
        {QStringLiteral("hyper"), QStringLiteral("co.zeit.hyper")},
        {QStringLiteral("tabby"), QStringLiteral("org.tabby")},
        {QStringLiteral("warp"), QStringLiteral("dev.warp.Warp-Stable")},
        {QStringLiteral("anydesk"), QStringLiteral("com.philandro.anydesk")},
        {QStringLiteral("teamviewer"), QStringLiteral("com.teamviewer.TeamViewer")},
        {QStringLiteral("vmware"), QStringLiteral("com.vmware.workstation")},
        {QStringLiteral("VirtualBox"), QStringLiteral("org.virtualbox.app.VirtualBox")},
        {QStringLiteral("VirtualBoxVM"), QStringLiteral("org.virtualbox.app.VirtualBoxVM")},
        {QStringLiteral("wfica"), QStringLiteral("com.citrix.receiver.icaviewer")},
    };
    return table.value(executableName, executableName);
}

} // namespace quenmar::TargetPolicy
