/*
 * Lists installed and running desktop applications and launches a chosen one. An entry is accepted
 * only if its resolved path under the applications folders gives the same desktop ID it was loaded
 * by, so that ID, name and file URL describe one launchable entry. The list joins fixed IDs, the
 * handler for folders and programs recognised by their X11 window classes, then sorts them by
 * name. Opening resolves the entry again and refuses if it no longer matches the caller's copy.
 */
#include "QuenmarNative/Controls/VoiceControls.h"

#include "QuenmarDesktop/Linux/X11Connection.h"

#include "QuenmarCore/Support/Errors.h"
#include "QuenmarCore/Support/TextUnits.h"

#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLocale>
#include <QSet>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

#include <unicode/coll.h>

#include <algorithm>
#include <coroutine>
#include <memory>

namespace quenmar {

namespace {

// The ID limit counts UTF-16 units, the name limit whole graphemes.
constexpr qsizetype maximumIDLength = 256;
constexpr qsizetype maximumNameCharacters = 128;

// Drops one reference, so it fits only objects whose reference GIO hands to the caller, not
// borrowed ones.
template<class T>
struct GObjectRelease
{
    void operator()(T *object) const
    {
        if (object)
            g_object_unref(object);
    }
};
template<class T>
using GObjectPointer = std::unique_ptr<T, GObjectRelease<T>>;

QString fromUtf8(const char *text)
{
    return text ? QString::fromUtf8(text) : QString();
}

// The folders whose desktop entries the system launches by ID, in the order it looks, resolved.
QStringList applicationRoots()
{
    QStringList folders{fromUtf8(g_get_user_data_dir()) + QStringLiteral("/applications")};
    for (const char *const *dir = g_get_system_data_dirs(); dir && *dir; ++dir)
        folders.append(fromUtf8(*dir) + QStringLiteral("/applications"));
    QStringList roots;
    // A folder that does not exist has an empty canonical path and is left out. Resolving links
    // here lets desktopID compare these roots with resolved file paths by prefix.
    for (const QString &folder : std::as_const(folders))
        if (const QString root = QFileInfo(folder).canonicalFilePath(); !root.isEmpty())
            roots.append(root);
    return roots;
}

// The desktop-file ID of an entry: its path under an applications folder, "/" becoming "-".
QString desktopID(const QString &canonicalPath, const QStringList &roots)
{
    // With the root /usr/share/applications, the file /usr/share/applications/kde/foo.desktop
    // gives kde-foo.desktop. The added slash keeps a sibling such as /usr/share/applications-old
    // from matching.
    for (const QString &root : roots)
        if (canonicalPath.startsWith(root + u'/'))
            return canonicalPath.sliced(root.size() + 1).replace(u'/', u'-');
    return {};
}

// The application of the entry GIO loaded for `id`, when that entry's own path gives the same ID.
std::optional<VoiceApplication> fromLoaded(GDesktopAppInfo *info, const QString &id, const QStringList &roots)
{
    const char *file = info ? g_desktop_app_info_get_filename(info) : nullptr;
    if (!file)
        return std::nullopt;
    const QString path = QFileInfo(QString::fromLocal8Bit(file)).canonicalFilePath();
    // Refuses a file outside the roots, for which desktopID answers empty; callers therefore pass
    // a non-empty id. A link foo.desktop pointing to bar.desktop in the same folder is refused as
    // well, because its resolved path gives bar.desktop.
    if (path.isEmpty() || desktopID(path, roots) != id)
        return std::nullopt;
    // GIO allocates this string for the caller, so it is copied and then freed; the file name
    // above is only borrowed.
    char *rawName = g_desktop_app_info_get_string(info, "Name"); // the untranslated name
    const QString name = fromUtf8(rawName);
    g_free(rawName);
    if (name.isEmpty() || Text::graphemeCount(name) > maximumNameCharacters)
        return std::nullopt;
    return VoiceApplication{id, name, QUrl::fromLocalFile(path)};
}

// The length is checked before GIO is asked. An unknown ID loads as null, which fromLoaded turns
// into none.
std::optional<VoiceApplication> byID(const QString &id, const QStringList &roots)
{
    if (id.isEmpty() || id.size() > maximumIDLength)
        return std::nullopt;
    const GObjectPointer<GDesktopAppInfo> info(g_desktop_app_info_new(id.toUtf8().constData()));
    return fromLoaded(info.get(), id, roots);
}

std::optional<VoiceApplication> fromAppInfo(GAppInfo *info)
{
    if (!info || !G_IS_DESKTOP_APP_INFO(info))
        return std::nullopt;
    const char *file = g_desktop_app_info_get_filename(G_DESKTOP_APP_INFO(info));
    if (!file)
        return std::nullopt;
    // Goes through the file and not the ID, so a default handler must pass the same checks as an
    // entry chosen by URL.
    return SystemVoiceApplications::application(QUrl::fromLocalFile(QString::fromLocal8Bit(file)));
}

// WM_CLASS of every client window: the window manager's client list, else the shown top-levels
// (a desktop without a window manager has no list).
QStringList x11RunningClasses()
{
    // On other Qt platforms, Wayland among them, no classes are reported, so this source adds no
    // running programs.
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return {};
    X11Connection *x11 = X11Connection::instance();
    if (!x11)
        return {};
    Display *display = x11->display();
    QList<Window> windows;
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char *data = nullptr;
    // The length counts 32-bit units, so at most 4096 windows are read. Xlib returns format 32
    // data as an array of long, which is why it can be read as Window values on 64-bit systems
    // too.
    if (XGetWindowProperty(display, x11->root(), x11->atom("_NET_CLIENT_LIST"), 0, 4096, False, XA_WINDOW, &type,
                           &format, &count, &after, &data)
            == Success
        && data && format == 32) {
        const auto *list = reinterpret_cast<const Window *>(data);
        windows = QList<Window>(list, list + count);
    } else {
        Window rootReturn = 0, parent = 0;
        Window *children = nullptr;
        unsigned int n = 0;
        if (XQueryTree(display, x11->root(), &rootReturn, &parent, &children, &n)) {
            for (unsigned int i = 0; i < n; ++i) {
                XWindowAttributes attributes;
                // Top-levels that are not viewable are left out, as applications often keep hidden
                // helper windows.
                if (XGetWindowAttributes(display, children[i], &attributes) && attributes.map_state == IsViewable)
                    windows.append(children[i]);
            }
            if (children)
                XFree(children);
        }
    }
    // Freed after either branch, since a property of an unexpected format is allocated too.
    if (data)
        XFree(data);
    QStringList classes;
    for (Window window : windows) {
        XClassHint hint{nullptr, nullptr};
        if (!XGetClassHint(display, window, &hint))
            continue;
        // Both the instance name and the class are collected, because a desktop entry may match
        // either one.
        for (const char *part : {hint.res_name, hint.res_class})
            if (part && *part)
                classes.append(QString::fromLocal8Bit(part));
        XFree(hint.res_name);
        XFree(hint.res_class);
    }
    return classes;
}

// Desktop entries of running applications: WM_CLASS matched to StartupWMClass or to the ID. The
// entries GIO has just loaded for the match are read as they are, not loaded a second time by ID.
QList<std::pair<QString, std::optional<VoiceApplication>>> runningApplications(const QStringList &classes,
                                                                               const QStringList &roots)
{
    QSet<QString> wanted;
    for (const QString &name : classes)
        wanted.insert(name.toCaseFolded());
    QList<std::pair<QString, std::optional<VoiceApplication>>> running;
    // Without any class to match, loading every installed entry would be wasted work.
    if (wanted.isEmpty())
        return running;
    GList *all = g_app_info_get_all();
    for (GList *item = all; item; item = item->next) {
        auto *info = static_cast<GAppInfo *>(item->data);
        if (!G_IS_DESKTOP_APP_INFO(info))
            continue;
        const QString id = fromUtf8(g_app_info_get_id(info));
        QString stem = id;
        // Eight is the length of ".desktop": firefox.desktop becomes firefox, which matches a
        // window class Firefox once both are case-folded.
        if (stem.endsWith(QLatin1String(".desktop")))
            stem.chop(8);
        const QString wmClass = fromUtf8(g_desktop_app_info_get_startup_wm_class(G_DESKTOP_APP_INFO(info)));
        if (wanted.contains(stem.toCaseFolded()) || (!wmClass.isEmpty() && wanted.contains(wmClass.toCaseFolded()))) {
            std::optional<VoiceApplication> application;
            // A match that fails the checks is still reported, with no application, and
            // applications() then leaves it out.
            if (!id.isEmpty() && id.size() <= maximumIDLength)
                application = fromLoaded(G_DESKTOP_APP_INFO(info), id, roots);
            running.append({id, std::move(application)});
        }
    }
    // The list and one reference per entry belong to the caller. Freeing both is possible here
    // because the results hold copies of the strings.
    g_list_free_full(all, g_object_unref);
    return running;
}

// Waits for the launch that GIO reports on this thread's main context.
struct Launch
{
    // Both pointers are borrowed and must stay alive until the coroutine resumes.
    GAppInfo *info;
    GAppLaunchContext *context;
    std::coroutine_handle<> waiting;
    GError *error = nullptr;

    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle)
    {
        // Stored before the launch starts, since finished resumes through it. Passing this as user
        // data works because the awaiter lives in the suspended coroutine's frame.
        waiting = handle;
        g_app_info_launch_uris_async(info, nullptr, context, nullptr, &Launch::finished, this);
    }
    static void finished(GObject *source, GAsyncResult *result, gpointer self)
    {
        auto *launch = static_cast<Launch *>(self);
        g_app_info_launch_uris_finish(G_APP_INFO(source), result, &launch->error);
        // Must stay the last step: the resumed coroutine may run on and destroy the awaiter that
        // launch points to.
        launch->waiting.resume();
    }
    void await_resume()
    {
        if (!error)
            return;
        // The message is copied before the error that owns it is freed; the exception then comes
        // out of the co_await.
        const QString message = fromUtf8(error->message);
        g_error_free(error);
        throw NativeIssue(message);
    }
};

} // namespace

// An empty function falls back to the X11 window classes. An identifier that is not installed does
// no harm: its lookup in applications() finds nothing.
SystemVoiceApplications::SystemVoiceApplications(RunningClasses running)
    : m_identifiers{
          // The same programs as the well-known applications the page offers by name.
          QStringLiteral("org.gnome.Epiphany.desktop"), QStringLiteral("google-chrome.desktop"),
          QStringLiteral("firefox.desktop"), QStringLiteral("firefox-esr.desktop"),
          QStringLiteral("microsoft-edge.desktop"), QStringLiteral("org.gnome.Nautilus.desktop"),
          QStringLiteral("org.gnome.Notes.desktop"), QStringLiteral("org.gnome.Evolution.desktop"),
          QStringLiteral("org.gnome.Calendar.desktop"), QStringLiteral("org.gnome.Todo.desktop"),
          QStringLiteral("code.desktop"), QStringLiteral("cursor.desktop"), QStringLiteral("slack.desktop"),
          QStringLiteral("Zoom.desktop")}
    , m_running(running ? std::move(running) : RunningClasses(&x11RunningClasses))
{}

// Goes from file to ID, from ID to the loaded entry, and back to its file. If the user's folder
// and a system folder both hold firefox.desktop, the system file's URL gives that ID, GIO loads
// the user's entry, the URLs differ and the answer is none. A file outside the roots has an empty
// ID, which byID refuses.
std::optional<VoiceApplication> SystemVoiceApplications::application(const QUrl &url)
{
    if (!url.isLocalFile())
        return std::nullopt;
    const QFileInfo file(url.toLocalFile());
    if (file.suffix().toLower() != QLatin1String("desktop") || !file.isFile())
        return std::nullopt;
    const QString path = file.canonicalFilePath();
    const QStringList roots = applicationRoots();
    // Only an entry the system launches by its ID, and that very file, not a copy it shadows.
    const std::optional<VoiceApplication> loaded = byID(desktopID(path, roots), roots);
    if (!loaded || loaded->url != QUrl::fromLocalFile(path))
        return std::nullopt;
    return loaded;
}

QList<VoiceApplication> SystemVoiceApplications::applications()
{
    QStringList ids = m_identifiers;
    // The file manager is whichever application opens folders.
    if (const GObjectPointer<GAppInfo> files(g_app_info_get_default_for_type("inode/directory", FALSE)); files)
        ids.append(fromUtf8(g_app_info_get_id(files.get())));
    const QStringList roots = applicationRoots();
    QSet<QString> seen;
    QList<VoiceApplication> found;
    for (const QString &id : std::as_const(ids)) {
        if (id.isEmpty() || seen.contains(id))
            continue;
        // Marked even when the lookup fails, so an ID listed twice, such as a folder handler
        // already among the fixed ones, is tried once.
        seen.insert(id);
        if (auto application = byID(id, roots))
            found.append(std::move(*application));
    }
    // The running classes are fetched anew on each call; entries already handled above are skipped
    // by ID.
    for (auto &[id, application] : runningApplications(m_running(), roots)) {
        if (id.isEmpty() || seen.contains(id))
            continue;
        seen.insert(id);
        if (application)
            found.append(std::move(*application));
    }
    // The order a file manager shows names in: case-insensitive, digits by their numeric value.
    UErrorCode status = U_ZERO_ERROR;
    // The POSIX locale's own collation puts every capital before every small letter: the root
    // order stands in for it.
    const QString language = QLocale().name();
    const icu::Locale locale = language == QLatin1String("C") ? icu::Locale::getRoot()
                                                               : icu::Locale(language.toLatin1().constData());
    const std::unique_ptr<icu::Collator> collator(icu::Collator::createInstance(locale, status));
    // Without a collator the list is still returned, in the order it was found.
    if (U_FAILURE(status) || !collator)
        return found;
    // Secondary strength ignores case but still tells accents apart. Numeric collation puts "App
    // 9" before "App 10".
    collator->setStrength(icu::Collator::SECONDARY);
    collator->setAttribute(UCOL_NUMERIC_COLLATION, UCOL_ON, status);
    // Wraps the string's own buffer without copying it, so the result must not outlive the text;
    // here it lasts for one comparison.
    const auto unicode = [](const QString &text) {
        return icu::UnicodeString(false, reinterpret_cast<const UChar *>(text.utf16()), text.size());
    };
    std::sort(found.begin(), found.end(), [&](const VoiceApplication &a, const VoiceApplication &b) {
        UErrorCode compared = U_ZERO_ERROR;
        return collator->compare(unicode(a.name), unicode(b.name), compared) == UCOL_LESS;
    });
    return found;
}

std::optional<VoiceApplication> SystemVoiceApplications::defaultBrowser()
{
    // The handler for https links counts as the browser. The answer is none if there is no handler
    // or its entry fails the file checks.
    const GObjectPointer<GAppInfo> browser(g_app_info_get_default_for_uri_scheme("https"));
    return fromAppInfo(browser.get());
}

QCoro::Task<> SystemVoiceApplications::open(VoiceApplication application)
{
    // The caller's copy may be old. An entry that was removed, renamed or shadowed since then no
    // longer resolves to an equal one, and nothing is launched.
    const std::optional<VoiceApplication> current = SystemVoiceApplications::application(application.url);
    if (!current || *current != application)
        throw NativeIssue(QStringLiteral("This app changed or moved. Choose it again before opening."));
    const GObjectPointer<GDesktopAppInfo> info(g_desktop_app_info_new(application.id.toUtf8().constData()));
    if (!info)
        throw NativeIssue(QStringLiteral("This app changed or moved. Choose it again before opening."));
    // This context and info are locals of the coroutine, so they stay alive in its frame until the
    // launch has finished, as Launch requires.
    const GObjectPointer<GAppLaunchContext> context(g_app_launch_context_new());
    co_await Launch{G_APP_INFO(info.get()), context.get(), {}};
}

} // namespace quenmar
