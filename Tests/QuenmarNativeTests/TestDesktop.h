#pragma once

// A desktop of the test's own for browser sign-in: the stand-in browser as the http handler,
// xdg-open's folders and the user's runtime folder, set in the environment for the test's span.

#include <QDir>
#include <QFile>
#include <QList>
#include <QPair>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QUrl>

#include <functional>

namespace quenmar::testing {

// The desktop's folders for the test's own browser, entries and socket, set for the test's span:
// xdg-mime and xdg-open read them from the environment.
class TestDesktop
{
public:
    explicit TestDesktop(const QString &root)
        : m_root(root)
    {
        for (const char *name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_RUNTIME_DIR"})
            m_saved.append({name, qgetenv(name)});
        QDir().mkpath(data() + QStringLiteral("/applications"));
        QDir().mkpath(root + QStringLiteral("/config"));
        QDir().mkpath(runtime());
        QFile::setPermissions(runtime(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        qputenv("XDG_DATA_HOME", data().toUtf8());
        qputenv("XDG_CONFIG_HOME", (root + QStringLiteral("/config")).toUtf8());
        qputenv("XDG_RUNTIME_DIR", runtime().toUtf8());
    }
    ~TestDesktop()
    {
        for (const auto &[name, value] : m_saved) {
            if (value.isNull())
                qunsetenv(name);
            else
                qputenv(name, value);
        }
    }

    QString data() const { return m_root + QStringLiteral("/data"); }
    QString runtime() const { return m_root + QStringLiteral("/runtime"); }
    QString browserLog() const { return m_root + QStringLiteral("/browser.log"); }

    // The stand-in browser as the user's http handler.
    bool installBrowser() const
    {
        QFile entry(data() + QStringLiteral("/applications/test-browser.desktop"));
        if (!entry.open(QIODevice::WriteOnly))
            return false;
        entry.write("[Desktop Entry]\nType=Application\nName=Test Browser\nExec=" QUENMAR_TEST_BROWSER
                    " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n");
        entry.close();
        return QProcess::execute(QStringLiteral("xdg-mime"), {QStringLiteral("default"),
                                                             QStringLiteral("test-browser.desktop"),
                                                             QStringLiteral("x-scheme-handler/http")})
               == 0;
    }

    // xdg-open as the program calls it: a desktop without a desktop environment of its own, on a
    // profile of its own (which the browser's start does not carry back).
    std::function<bool(const QUrl &)> opener(const QString &profile) const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char *name : {"XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "BROWSER", "KDE_FULL_SESSION",
                                 "GNOME_DESKTOP_SESSION_ID"})
            env.remove(QString::fromLatin1(name));
        env.insert(QStringLiteral("QUENMAR_NATIVE_DATA_DIR"), profile);
        env.insert(QStringLiteral("QUENMAR_TEST_BROWSER_LOG"), browserLog());
        return [env](const QUrl &page) {
            QProcess open;
            open.setProcessEnvironment(env);
            open.setProgram(QStringLiteral("xdg-open"));
            open.setArguments({page.toString(QUrl::FullyEncoded)});
            return open.startDetached();
        };
    }

    QString log() const
    {
        QFile file(browserLog());
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

private:
    QString m_root;
    QList<QPair<const char *, QByteArray>> m_saved;
};

} // namespace quenmar::testing
