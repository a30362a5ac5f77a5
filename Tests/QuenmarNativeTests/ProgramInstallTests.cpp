// The program as an installed Linux application: the desktop entry and the hicolor icons that
// `cmake --install` puts in place, found by GTK as a launcher finds them, and the running
// program's window tied to that entry with the same icon.
#include "ProgramFixture.h"

#include <QImage>
#include <QSettings>

using namespace quenmar;
using namespace quenmar::testing;
using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

namespace {

struct Finished
{
    int code = -1;
    QString output;
};

Finished run(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    if (!process.waitForFinished(60000))
        return {};
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromLocal8Bit(process.readAll())};
}

// The window's icons (_NET_WM_ICON): each a width, a height and ARGB pixels.
QList<QImage> windowIcons(Display *display, Window window)
{
    QList<QImage> icons;
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char *data = nullptr;
    if (XGetWindowProperty(display, window, XInternAtom(display, "_NET_WM_ICON", False), 0, 1 << 22, False,
                           XA_CARDINAL, &type, &format, &count, &after, &data)
            != Success
        || !data)
        return icons;
    const auto *values = reinterpret_cast<const unsigned long *>(data);
    for (unsigned long i = 0; i + 2 <= count;) {
        const unsigned long width = values[i], height = values[i + 1];
        if (!width || !height || i + 2 + width * height > count)
            break;
        QImage image(int(width), int(height), QImage::Format_ARGB32);
        for (unsigned long p = 0; p < width * height; ++p)
            image.setPixel(int(p % width), int(p / width), uint(values[i + 2 + p]));
        icons.append(image);
        i += 2 + width * height;
    }
    XFree(data);
    return icons;
}

// The waveform's tallest bar (x 24–30 of 64) in its colour at the middle: whole at 32 px and
// above, at least partly covered where small sizes smooth its edges.
bool waveformDrawn(const QImage &image)
{
    const QColor bar = image.pixelColor(27 * image.width() / 64, image.height() / 2);
    if (image.width() >= 32)
        return bar == QColor(0x2f, 0x6f, 0xeb);
    return bar.alpha() > 0 && std::abs(bar.blue() - 0xeb) <= 8 && std::abs(bar.red() - 0x2f) <= 8;
}

} // namespace

TEST_F(RealProgram, TheInstalledEntryAndIconsNameTheProgramAndItsWindow)
{
    // What a packager's install of the desktop files leaves under a prefix.
    const QString prefix = m_folder.path() + u"/prefix"_s;
    const Finished install = run(QStringLiteral(QUENMAR_CMAKE), {u"--install"_s, QStringLiteral(QUENMAR_BUILD_DIR),
                                                             u"--component"_s, u"desktop"_s, u"--prefix"_s, prefix});
    ASSERT_EQ(install.code, 0) << install.output.toStdString();
    const QString entry = prefix + u"/share/applications/quenmar.desktop"_s;
    const Finished validate = run(u"desktop-file-validate"_s, {entry});
    EXPECT_EQ(validate.code, 0) << validate.output.toStdString();
    EXPECT_TRUE(validate.output.trimmed().isEmpty()) << validate.output.toStdString();

    QSettings desktop(entry, QSettings::IniFormat);
    desktop.beginGroup(u"Desktop Entry"_s);
    const QString icon = desktop.value(u"Icon"_s).toString();
    ASSERT_EQ(icon, u"quenmar"_s);
    // The theme's scalable drawing, and each size drawn at its own size.
    EXPECT_TRUE(QFile::exists(prefix + u"/share/icons/hicolor/scalable/apps/"_s + icon + u".svg"_s));
    for (const int size : {16, 22, 24, 32, 48, 64, 128, 256, 512}) {
        SCOPED_TRACE(size);
        const QImage png(prefix + u"/share/icons/hicolor/%1x%1/apps/"_s.arg(size) + icon + u".png"_s);
        ASSERT_FALSE(png.isNull());
        EXPECT_EQ(png.size(), QSize(size, size));
        EXPECT_TRUE(waveformDrawn(png)) << "the tallest bar";
        EXPECT_EQ(png.pixelColor(0, 0).alpha(), 0) << "a clear corner";
    }

    // GTK's launcher list finds the entry under the prefix and its icon in the theme by the name;
    // the launcher inherits the data folders from this process, and the program's folder on the
    // path, as an installed program has it (GIO offers no entry whose program it cannot find).
    const QByteArray dataDirs = qgetenv("XDG_DATA_DIRS"), dataHome = qgetenv("XDG_DATA_HOME"), path = qgetenv("PATH");
    qputenv("XDG_DATA_DIRS", QFile::encodeName(prefix + u"/share:/usr/share"_s));
    qputenv("XDG_DATA_HOME", QFile::encodeName(m_folder.path() + u"/data"_s));
    qputenv("PATH", QFile::encodeName(QFileInfo(QStringLiteral(QUENMAR_PROGRAM)).path()) + ':' + path);
    {
        ChildProcess launcher(u"/usr/bin/python3"_s, {helperProgram("desktop_launcher.py"),
                                                      u"x-scheme-handler/com.halvist.quenmar.native"_s,
                                                      u"quenmar.desktop"_s});
        qputenv("XDG_DATA_DIRS", dataDirs);
        qputenv("XDG_DATA_HOME", dataHome);
        qputenv("PATH", path);
        EXPECT_EQ(launcher.readLine(15s),
                  QByteArray("icon " + QFile::encodeName(prefix) + "/share/icons/hicolor/48x48/apps/quenmar.png"));
        EXPECT_EQ(launcher.readLine(15s), QByteArray("ready"));
        if (const QByteArray shots = qgetenv("QUENMAR_SCREENSHOT_DIR"); !shots.isEmpty())
            QProcess::execute(u"import"_s, {u"-window"_s, u"root"_s, u"-crop"_s, u"500x340+0+0"_s,
                                            QString::fromLocal8Bit(shots) + u"/launcher-entry.png"_s});
        launcher.closeInput();
    }

    // The running program's window is matched to the entry by its class, as task switchers match
    // it, and shows the same waveform.
    Program quenmar(profile());
    const std::optional<Window> window = waitForWindow(quenmar);
    ASSERT_TRUE(window);
    XClassHint hint{nullptr, nullptr};
    ASSERT_TRUE(XGetClassHint(x.display(), *window, &hint));
    EXPECT_STREQ(hint.res_class, desktop.value(u"StartupWMClass"_s).toString().toLocal8Bit().constData());
    XFree(hint.res_name);
    XFree(hint.res_class);
    const QList<QImage> icons = windowIcons(x.display(), *window);
    ASSERT_FALSE(icons.isEmpty()) << "the window carries no icon";
    for (const QImage &shown : icons) {
        SCOPED_TRACE(shown.width());
        EXPECT_TRUE(waveformDrawn(shown));
    }
}
