/*
 * Chooses a program for picking a microphone from an ordered table and starts it detached. The
 * choice takes the desktop's name and the program lookup as arguments, so it reads neither the
 * environment nor the disk itself; installed() supplies the real ones and open() launches what
 * comes back.
 */
#include "QuenmarDesktop/Linux/SoundSettings.h"

#include <QProcess>
#include <QStandardPaths>

namespace quenmar {

std::optional<SoundSettings::Command> SoundSettings::command(const QString &currentDesktop,
                                                             const std::function<QString(const QString &)> &find)
{
    struct Candidate
    {
        QString desktop; // the desktop it belongs to; empty: any desktop
        QString program;
        QStringList arguments;
    };
    // The desktop's own page first, then the mixers any desktop can run.
    const QList<Candidate> candidates{
        {QStringLiteral("GNOME"), QStringLiteral("gnome-control-center"), {QStringLiteral("sound")}},
        {QStringLiteral("KDE"), QStringLiteral("systemsettings"), {QStringLiteral("kcm_pulseaudio")}},
        {QStringLiteral("XFCE"), QStringLiteral("pavucontrol"), {}},
        {{}, QStringLiteral("pavucontrol"), {}},
        {{}, QStringLiteral("pavucontrol-qt"), {}},
    };
    // The variable may hold several names: "ubuntu:GNOME" splits into ubuntu and GNOME, which lets
    // the GNOME row through. An empty value leaves only the rows for any desktop.
    const QStringList desktops = currentDesktop.split(u':', Qt::SkipEmptyParts);
    for (const Candidate &candidate : candidates) {
        if (!candidate.desktop.isEmpty() && !desktops.contains(candidate.desktop, Qt::CaseInsensitive))
            continue;
        if (const QString path = find(candidate.program); !path.isEmpty())
            return Command{path, candidate.arguments};
    }
    return std::nullopt;
}

std::optional<SoundSettings::Command> SoundSettings::installed()
{
    return command(qEnvironmentVariable("XDG_CURRENT_DESKTOP"),
                   [](const QString &name) { return QStandardPaths::findExecutable(name); });
}

bool SoundSettings::open()
{
    // Looked up again on each call, so a mixer installed meanwhile is found.
    const std::optional<Command> found = installed();
    return found && QProcess::startDetached(found->program, found->arguments);
}

} // namespace quenmar
