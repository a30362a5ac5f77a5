/*
 * Simulates the clipboard, the focused application and the window system in memory, so that
 * DesktopIntegration can run without a real desktop. A test fills the nodes, sets the flags and
 * passes on the result of operations(). The callbacks in it work on the fake's own members, so a
 * flag flipped later counts from the next call. Clipboard writes and posted keys can call back
 * into the test, which then plays the target application. Time comes from the manual clock. The
 * callbacks hold a plain pointer to the fake, so it has to outlive whatever uses them.
 */
#pragma once

#include "QuenmarDesktop/DesktopIntegration.h"

#include "TestSupport/ManualClock.h"
#include "TestSupport/RunUntilDone.h"

#include <QHash>
#include <QMap>

namespace quenmar::testing {

// A clipboard that counts ownership changes the way the X11 layer does: one each time this
// process takes it with new contents or another application copies.
class FakePasteboard : public Pasteboard
{
public:
    int count = 0;
    QList<PasteboardItem> contents;
    bool unreadable = false;
    bool refuseWrites = false;
    QList<QString> markedTexts;
    std::function<void()> onWriteText;
    std::function<void(const PasteboardRequest &)> request;
    std::function<void()> lost;
    // As the X11 clipboard: requests are told with the requester's process, and only the
    // target's fetch shows a landed paste.
    bool tellsRequests = false;

    int changeCount() override { return count; }
    std::optional<QList<PasteboardItem>> items() override
    {
        // No value means the clipboard could not be read, which callers must be able to tell from
        // an empty list.
        if (unreadable)
            return std::nullopt;
        return contents;
    }
    std::optional<int> writeText(const QString &text, bool marked) override
    {
        // A refusal returns before contents and count change, so a failed write looks as if it had
        // not been tried.
        if (refuseWrites)
            return std::nullopt;
        PasteboardItem item;
        item.entries.append({PasteboardTypes::plainText, text.toUtf8()});
        if (marked) {
            markedTexts.append(text);
            item.entries.append({PasteboardTypes::transient, QByteArray()});
            item.entries.append({PasteboardTypes::concealed, QByteArray()});
            item.entries.append({PasteboardTypes::passwordManagerHint, QByteArrayLiteral("secret")});
        }
        contents = {item};
        // The count is taken before the callback, which may change the clipboard again. With count
        // at 4, this write owns 5; if onWriteText calls foreignCopy, count becomes 6 but 5 is
        // still returned, so the caller can notice the difference.
        const int owned = ++count;
        if (onWriteText)
            onWriteText();
        return owned;
    }
    std::optional<int> writeItems(const QList<PasteboardItem> &items) override
    {
        if (refuseWrites)
            return std::nullopt;
        contents = items;
        // Unlike writeText, this path does not run onWriteText.
        return ++count;
    }
    void setRequestHandler(std::function<void(const PasteboardRequest &)> handler) override { request = std::move(handler); }
    void setLossHandler(std::function<void()> handler) override { lost = std::move(handler); }
    bool reportsFetches() const override { return tellsRequests; }

    // A request from this process, told as the X11 layer tells it.
    void requestFrom(qint32 pid, bool fetchedText)
    {
        if (request)
            request(PasteboardRequest{pid, std::nullopt, fetchedText});
    }
    // A request from this X client, whose process the window system cannot name.
    void requestFromClient(quint32 client, bool fetchedText)
    {
        if (request)
            request(PasteboardRequest{std::nullopt, client, fetchedText});
    }
    // Another application takes the clipboard with this text.
    void takenOver(const QString &text)
    {
        // Contents and count change before the loss is told, so a handler that looks at the
        // clipboard already finds the new text. Calling foreignCopy alone changes the clipboard
        // without telling anyone.
        foreignCopy(text);
        if (lost)
            lost();
    }

    // Another application copies text.
    void foreignCopy(const QString &text)
    {
        ++count;
        contents = {plain(text)};
    }
    static PasteboardItem plain(const QString &text)
    {
        PasteboardItem item;
        item.entries.append({PasteboardTypes::plainText, text.toUtf8()});
        return item;
    }
    std::optional<QString> text() const
    {
        // Only the first item is searched, and a plain text entry without data is passed over.
        if (contents.isEmpty())
            return std::nullopt;
        for (const auto &[type, data] : contents.first().entries) {
            if (type == PasteboardTypes::plainText && data)
                return QString::fromUtf8(*data);
        }
        return std::nullopt;
    }
};

// Another application's accessibility tree and the desktop around it.
class FakeDesktop
{
public:
    struct Node
    {
        // The same pid as the default front application and different from ownPid, so an untouched
        // node belongs to the foreign target.
        qint32 pid = 100;
        QHash<QString, AccessibleRead> attributes;
        double readDelay = 0; // seconds each read takes
        QString text;         // the field's text, for ranged reads
    };

    ManualClock clock;
    QHash<AccessibleElement, Node> nodes;
    std::optional<RunningApplication> front = RunningApplication{100, QStringLiteral("org.example.editor"),
                                                                 QStringLiteral("Editor")};
    bool trusted = true;
    bool secure = false;
    bool x11 = true;
    quint32 modifiers = 0;
    qint32 ownPid = 1;
    std::shared_ptr<FakePasteboard> pasteboard = std::make_shared<FakePasteboard>();
    QList<SyntheticKey> posted;
    std::function<void()> onPaste; // what the target does when Ctrl+V arrives
    bool observable = true;
    // The focused application offers assistive technologies a tree at all.
    bool accessibleTree = true;
    bool grabbed = false; // our own shortcut's grab or menu holds the keyboard
    bool bubbleKeyboard = false; // our own window the compositor gave the keyboard holds it
    QList<std::function<void(DestinationObservation::Change)>> observers;
    int observationsStopped = 0;
    QList<QString> reads;
    QList<RunningApplication> running;

    // Elements are the keys of nodes. The bus name is fixed, so the same name gives the same key
    // each time.
    static AccessibleElement element(const QString &name) { return {QStringLiteral(":1.5"), QStringLiteral("/") + name}; }
    static AccessibleElement app() { return element(QStringLiteral("app")); }

    double seconds() const { return std::chrono::duration<double>(clock.now().sinceOrigin).count(); }

    // The lookup creates a missing node, so merely naming an element makes it exist for later
    // reads.
    Node &node(const QString &name) { return nodes[element(name)]; }
    void set(const QString &name, const QString &attribute, AccessibleValue value)
    {
        node(name).attributes[attribute] = {AccessibilityError::success, value};
    }
    void fail(const QString &name, const QString &attribute, int error)
    {
        node(name).attributes[attribute] = {error, std::nullopt};
    }
    // A plain single-line field, focused, with a caret.
    void textField(const QString &name = QStringLiteral("field"), TextRange64 selection = {3, 0},
                   QString text = QStringLiteral("hello world"))
    {
        set(QStringLiteral("app"), QStringLiteral("AXFocusedUIElement"), element(name));
        set(QStringLiteral("app"), QStringLiteral("AXFocusedWindow"), element(QStringLiteral("window")));
        // Creates the window without attributes: reading it gives attributeUnsupported rather than
        // invalidElement.
        node(QStringLiteral("window"));
        set(name, QStringLiteral("AXRole"), QStringLiteral("AXTextField"));
        set(name, QStringLiteral("AXSelectedTextRange"), selection);
        set(name, QStringLiteral("AXNumberOfCharacters"), double(text.size()));
        // Ranged reads use this text, so its length has to agree with AXNumberOfCharacters. The
        // default has 11 characters, with the caret after "hel".
        node(name).text = text;
    }
    // Changes what a read returns but tells no observer; a test that wants the change heard calls
    // notify as well.
    void changeSelection(const QString &name, TextRange64 selection)
    {
        set(name, QStringLiteral("AXSelectedTextRange"), selection);
    }
    void notify(DestinationObservation::Change change)
    {
        // Handlers may start or stop observations while they run, which would change the list
        // under the loop, so it walks a copy.
        const auto copy = observers;
        for (const auto &observer : copy) {
            if (observer)
                observer(change);
        }
    }

    DesktopIntegration::Operations operations()
    {
        DesktopIntegration::Operations o;
        o.frontmost = [this] { return front; };
        o.observeChanges = [this](qint32, const AccessibleElement &,
                                  std::function<void(DestinationObservation::Change)> handler)
            -> std::optional<std::function<void()>> {
            if (!observable)
                return std::nullopt;
            // The stop function finds its observer by this index. Stopping empties the slot
            // instead of removing it, so the indexes of the other observers stay valid.
            const qsizetype index = observers.size();
            observers.append(std::move(handler));
            return std::function<void()>([this, index] {
                observers[index] = {};
                ++observationsStopped;
            });
        };
        o.isOwnApplication = [this](const RunningApplication &a) { return a.pid == ownPid; };
        o.applicationIdentifier = [](const RunningApplication &a) { return a.identifier; };
        o.applicationName = [](const RunningApplication &a) { return a.name; };
        o.trusted = [this] { return trusted; };
        o.secureInput = [this] { return secure; };
        o.read = [this](const AccessibleElement &e, const QString &attribute) -> AccessibleRead {
            // Logged before the lookup, so failed reads are listed too, in the form "/field
            // AXRole".
            reads.append(e.path + QLatin1Char(' ') + attribute);
            auto found = nodes.find(e);
            if (found == nodes.end())
                return {AccessibilityError::invalidElement, std::nullopt};
            // A slow application costs manual time only: the clock moves on before the answer is
            // returned, so deadlines can pass during a read.
            if (found->readDelay > 0)
                clock.advance(durationFromSeconds(found->readDelay));
            return found->attributes.value(attribute, {AccessibilityError::attributeUnsupported, std::nullopt});
        };
        o.textInRange = [this](const AccessibleElement &e, TextRange64 range) -> AccessibleRead {
            auto found = nodes.find(e);
            // The range must lie inside the text. With 11 characters, location 3 and length 8 is
            // accepted, while length 9 ends at 12 and is refused without touching lastRange.
            if (found == nodes.end() || range.location < 0 || range.location + range.length > found->text.size())
                return {AccessibilityError::illegalArgument, std::nullopt};
            lastRange = range;
            return {AccessibilityError::success, found->text.mid(range.location, range.length) + extraText};
        };
        o.setSelection = [this](const AccessibleElement &e, TextRange64 range) {
            nodes[e].attributes[QStringLiteral("AXSelectedTextRange")] = {AccessibilityError::success, range};
            return AccessibilityError::success;
        };
        o.timeout = [](const AccessibleElement &, double) { return AccessibilityError::success; };
        o.pid = [this](const AccessibleElement &e) -> std::pair<int, qint32> {
            auto found = nodes.constFind(e);
            if (found == nodes.cend())
                return {AccessibilityError::invalidElement, 0};
            return {AccessibilityError::success, found->pid};
        };
        o.now = [this] { return seconds(); };
        o.pasteboard = [this]() -> std::shared_ptr<Pasteboard> { return pasteboard; };
        o.postEvent = [this](SyntheticKey key) {
            posted.append(key);
            // A paste shortcut is four events, so the target reacts at the 4th, the 8th and so on,
            // once the last key is up. Posting any other number of events would shift this for the
            // pastes that follow.
            if (posted.size() % 4 == 0 && onPaste)
                onPaste();
        };
        o.pasteShortcut = [] {
            return std::optional<QList<SyntheticKey>>({{37, true}, {55, true}, {55, false}, {37, false}});
        };
        o.modifierFlags = [this] { return modifiers; };
        o.enableWebAccessibility = [](qint32) {};
        o.frontmostPid = [this] { return front ? std::optional<qint32>(front->pid) : std::nullopt; };
        o.pause = [this](Clock::Duration d, std::stop_token stop) { return clock.sleep(d, stop); };
        o.observeTermination = [](std::function<void(qint32)>) { return std::function<void()>([] {}); };
        o.applicationElement = [this](qint32) { return accessibleTree ? app() : AccessibleElement{}; };
        o.x11Session = [this] { return x11; };
        o.openAccessibilitySettings = [] {};
        o.runningApplications = [this] { return running; };
        o.ownInputGrab = [this] { return grabbed; };
        o.ownWindowKeyboard = [this] { return bubbleKeyboard; };
        o.keyboardReturned = [this](std::chrono::milliseconds limit) -> QCoro::Task<bool> {
            // Looks again every 10 ms of manual time. A limit of 25 ms gives sleeps at 0, 10 and
            // 20, so giving up takes 30 ms. The captured pointer lives in the lambda, so the
            // operations must stay alive while this coroutine is suspended.
            const std::chrono::milliseconds step(10);
            for (std::chrono::milliseconds waited(0); bubbleKeyboard && waited < limit; waited += step)
                co_await clock.sleep(step, {});
            co_return !bubbleKeyboard;
        };
        return o;
    }

    std::optional<TextRange64> lastRange;
    QString extraText;

    FakeDesktop()
    {
        // The application node exists from the start, so asking it for a focused element before
        // textField is called fails as unsupported, not as an invalid element.
        node(QStringLiteral("app"));
    }
    // Cancelled sleeps leave the clock when they resume.
    ~FakeDesktop() { runPendingEvents(); }
};

} // namespace quenmar::testing
