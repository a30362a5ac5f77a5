/*
 * Table test for the choice of sound settings command from a desktop name and a program lookup.
 * Each row supplies its own set of installed programs, so the outcome does not depend on the
 * machine that runs the test.
 */
#include "QuenmarDesktop/Linux/SoundSettings.h"

#include <QSet>

#include <gtest/gtest.h>

using namespace quenmar;
using namespace Qt::StringLiterals;

// The desktop's own sound page where that desktop runs and has it, else an installed mixer, else
// none: the set-up card then offers no button that would do nothing.
TEST(SoundSettings, TheDesktopsOwnPageElseAMixerElseNone)
{
    struct Case
    {
        const char *name;
        // Desktop names may be a colon-separated list, as in "ubuntu:GNOME", where the GNOME part
        // still has to be recognised.
        QString desktop;
        QSet<QString> installed;
        std::optional<SoundSettings::Command> command;
    };
    const auto at = [](const QString &program) -> QString { return u"/usr/bin/"_s + program; };
    const Case cases[] = {
        {"GNOME", u"ubuntu:GNOME"_s, {u"gnome-control-center"_s, u"pavucontrol"_s},
         SoundSettings::Command{at(u"gnome-control-center"_s), {u"sound"_s}}},
        {"KDE", u"KDE"_s, {u"systemsettings"_s, u"gnome-control-center"_s},
         SoundSettings::Command{at(u"systemsettings"_s), {u"kcm_pulseaudio"_s}}},
        {"GNOME's page is not offered elsewhere", u"XFCE"_s, {u"gnome-control-center"_s}, std::nullopt},
        {"a mixer on any desktop", u""_s, {u"pavucontrol-qt"_s}, SoundSettings::Command{at(u"pavucontrol-qt"_s), {}}},
        {"GNOME without its page falls back to a mixer", u"GNOME"_s, {u"pavucontrol"_s},
         SoundSettings::Command{at(u"pavucontrol"_s), {}}},
        {"nothing installed", u"GNOME"_s, {}, std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The lookup returns a null string for a program outside the row's set. In the XFCE row
        // gnome-control-center is found and std::nullopt is still expected, so being installed is
        // not enough.
        const auto find = [&](const QString &program) -> QString { return c.installed.contains(program) ? at(program) : QString(); };
        EXPECT_EQ(SoundSettings::command(c.desktop, find), c.command);
    }
}
