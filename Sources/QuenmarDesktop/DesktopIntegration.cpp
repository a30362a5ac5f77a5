/*
 * Finds the field that has the keyboard in another application, remembers it, and later delivers
 * dictated words there if it still is the same field. A capture stores the target and observes it;
 * reported changes either prove harmless or mark the target changed until the next capture. A
 * paste checks that state, asks the application again, then types the words or sends them through
 * the clipboard queue. Rewrite and undo are built on the same capture and paste. Callbacks and
 * coroutines hold m_self weakly and have to look it up again after an await, because the object
 * may have been destroyed meanwhile.
 */
#include "QuenmarDesktop/DesktopIntegration.h"

#include "QuenmarDesktop/TargetPolicy.h"

#include "QuenmarCore/Support/TextUnits.h"


#include <QLoggingCategory>

#include <algorithm>
#include <cmath>

namespace quenmar {

// The focus checks' answers, for a slow app on a busy machine: QT_LOGGING_RULES="quenmar.insertion.debug=true".
Q_LOGGING_CATEGORY(insertionLog, "quenmar.insertion", QtWarningMsg)

using namespace Text;

using namespace std::chrono_literals;
namespace Err = AccessibilityError;

namespace {

// The bound of one focus check for an app that answers at once, and the most the GUI thread waits
// for a slow one; a check not answered is asked again this many times, 100 ms apart.
constexpr double quickAnswer = 0.08;
constexpr double slowestAnswer = 0.32;
constexpr int focusAttempts = 5;
// Each attempt pauses first: 200 ms, 400 ms, then six times 500 ms, so a full retry waits 3.6 s
// besides the time its reads take.
constexpr int captureAttempts = 8;

const QString timedOut = QStringLiteral("checking the focused field timed out. Focus the field and try again.");
const QString protectedField = QStringLiteral("the focused field is protected.");
const QString secureInputOn = QStringLiteral("secure keyboard input is enabled.");
const QString invalidMetadata = QStringLiteral("the app returned invalid field metadata.");
const QString notTrusted = QStringLiteral("insertion into other apps needs the desktop's accessibility switch. Turn it "
                                          "on in Quenmar's window; apps that were already open may need a restart.");
const QString manualDelivery = QStringLiteral("this terminal or remote app requires deliberate copy and paste. "
                                              "Review commands before pasting.");
const QString editingUnverifiable =
    QStringLiteral("The app cannot verify editing changes. Choose Insert here or Copy when ready.");
const QString textReady = QStringLiteral("Text ready. Copy the transcript to your text field.");
// How long the delivery waits for the compositor to give the keyboard back from our window.
constexpr std::chrono::milliseconds keyboardReturnWait(3000);
const QString noKeyboardBackSentence =
    QStringLiteral("Text ready. The field you dictated into did not get the keyboard back, so nothing was typed. ");
// How long the field the dictation was spoken for has to get the keyboard back once our bubble or
// the desktop's dialog let it go (mutter gives it back about 0.15 s after either).
constexpr double focusReturnSeconds = 3.0;

// Carries a refusal out of the nested reads of FocusSearch; focused() catches it and returns it as
// an ordinary result, so no caller of focused() sees this exception.
struct RefusalThrown
{
    DesktopIntegration::Refusal refusal;
};

// The flags steer what follows. "secure" marks the target as protected; "unreadable" means the
// application failed to answer properly, which lengthens its answer bound and lets captureTarget()
// try again.
[[noreturn]] void refuse(const QString &message, bool secure = false, bool unreadable = false)
{
    throw RefusalThrown{{message, secure, unreadable}};
}

// The range 0x0A to 0x0D is LF, VT, FF and CR; the others are NEL and the Unicode line and
// paragraph separators.
bool isLineBreakCharacter(char32_t scalar)
{
    return (scalar >= 0x0A && scalar <= 0x0D) || scalar == 0x85 || scalar == 0x2028 || scalar == 0x2029;
}

// Every character starting with a line break counts, so a CR LF pair is caught by its CR.
bool containsLineBreak(const QString &text)
{
    bool found = false;
    forEachScalar(text, [&](char32_t scalar) { found = found || isLineBreakCharacter(scalar); });
    return found;
}

// Names in the order people expect: runs of digits compare by their number, so "Tool 2" comes
// before "Tool 10"; letters compare without case.
int naturalCompare(const QString &a, const QString &b)
{
    // Walks both names in step. Where both stand at a digit, whole digit runs are compared and
    // skipped together; elsewhere one UTF-16 unit of each is compared.
    qsizetype i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (a[i].isDigit() && b[j].isDigit()) {
            qsizetype ei = i, ej = j;
            while (ei < a.size() && a[ei].isDigit())
                ++ei;
            while (ej < b.size() && b[ej].isDigit())
                ++ej;
            QStringView x = QStringView(a).mid(i, ei - i), y = QStringView(b).mid(j, ej - j);
            // At least one digit is left, so "0" and "00" both become "0" and compare equal.
            while (x.size() > 1 && x.front() == u'0')
                x = x.mid(1);
            while (y.size() > 1 && y.front() == u'0')
                y = y.mid(1);
            // Without leading zeros the longer run is the larger number, so nothing is converted
            // and a run of any length works: "2" against "10" is decided by 1 < 2.
            if (x.size() != y.size())
                return x.size() < y.size() ? -1 : 1;
            if (const int c = x.compare(y))
                return c;
            i = ei;
            j = ej;
            continue;
        }
        if (const int c = QStringView(a).mid(i, 1).compare(QStringView(b).mid(j, 1), Qt::CaseInsensitive))
            return c;
        ++i;
        ++j;
    }
    // One name has run out: the one with text left sorts later. "Tool" against "Tool 2" gives 0 -
    // 1 = -1, and two names used up together give 0.
    return (a.size() - i > 0) - (b.size() - j > 0);
}

// A missing value, a value of another type and a negative range all become "no selection", which
// captureOnce() treats as editing that cannot be verified.
std::optional<TextRange64> selectionFrom(const std::optional<AccessibleValue> &value)
{
    if (!value)
        return std::nullopt;
    const auto *range = std::get_if<TextRange64>(&*value);
    if (!range || range->location < 0 || range->length < 0)
        return std::nullopt;
    return *range;
}

} // namespace

// One bounded search for the focused field of one application.
class DesktopIntegration::FocusSearch
{
public:
    // What one element said about itself. "enabled" holds the AXEditable answer, since an element
    // whose AXEnabled is false is refused before its metadata is complete.
    struct Metadata
    {
        std::optional<QString> role;
        std::optional<QString> subrole;
        bool enabled = true;
    };

    // The deadline is a point on the clock of Operations::now(), in seconds, shared by all reads
    // of the search. The operations are held by reference and have to outlive the search.
    FocusSearch(const Operations &operations, qint32 pid, double deadline, double perRead)
        : m_ops(operations)
        , m_pid(pid)
        , m_deadline(deadline)
        , m_perRead(perRead)
    {}

    // The single way this search reads an attribute. With "required" false, an attribute the
    // element lacks gives nothing; with it true, the same answer refuses. Other errors refuse in
    // both cases, marked unreadable.
    std::optional<AccessibleValue> read(const AccessibleElement &element, const QString &attribute, bool required)
    {
        const double remaining = m_deadline - m_ops.now();
        if (remaining <= 0)
            refuse(timedOut, false, true);
        // The read gets the smaller of its own bound and what is left of the search: with 0.08 s
        // per read and 0.03 s left it gets 0.03 s.
        if (m_ops.timeout(element, std::min(m_perRead, remaining)) != Err::success)
            refuse(QStringLiteral("the focused field's lookup timeout could not be set."), false, true);
        const AccessibleRead r = m_ops.read(element, attribute);
        // An answer that arrives at or after the deadline is dropped even if it succeeded, so a
        // search cannot succeed on late data.
        if (m_ops.now() >= m_deadline)
            refuse(timedOut, false, true);
        if (r.error == Err::success)
            return r.value;
        if (!required && (r.error == Err::noValue || r.error == Err::attributeUnsupported))
            return std::nullopt;
        const QString subject = attribute == QLatin1StringView("AXRole") ? QStringLiteral("the focused field's type")
                                                                         : QStringLiteral("the focused field");
        refuse(subject + QStringLiteral(" could not be read") + unreadableReason(r.error) + u'.', false, true);
    }

    // Why a read failed, in the user's words: the accessibility layer's status code stays out of
    // the sentence.
    static QString unreadableReason(int error)
    {
        switch (error) {
        case Err::invalidElement:
            return QStringLiteral(", since the app does not offer it to assistive technologies");
        case Err::cannotComplete:
            return QStringLiteral(", since the app did not answer");
        case Err::apiDisabled:
            return QStringLiteral(", since the desktop's accessibility switch is off");
        // The sentence then simply ends after "could not be read".
        default:
            return {};
        }
    }

    // The typed reads tell absence from nonsense: a missing attribute gives nothing, while a value
    // of the wrong type refuses. That refusal is not marked unreadable, so it does not start a
    // capture retry.
    std::optional<QString> string(const AccessibleElement &element, const QString &attribute)
    {
        const auto value = read(element, attribute, false);
        if (!value)
            return std::nullopt;
        if (const auto *s = std::get_if<QString>(&*value))
            return *s;
        refuse(invalidMetadata);
    }

    std::optional<bool> flag(const AccessibleElement &element, const QString &attribute)
    {
        const auto value = read(element, attribute, false);
        if (!value)
            return std::nullopt;
        if (const auto *b = std::get_if<bool>(&*value))
            return *b;
        refuse(invalidMetadata);
    }

    // Follows an attribute that names another element. The result may be the element itself, so
    // callers compare it before they walk on.
    std::optional<AccessibleElement> link(const AccessibleElement &element, const QString &attribute)
    {
        const auto value = read(element, attribute, false);
        if (!value)
            return std::nullopt;
        if (const auto *e = std::get_if<AccessibleElement>(&*value))
            return *e;
        refuse(QStringLiteral("the app returned an invalid focus or editable-field link."));
    }

    // Reads and checks one element, once per search: focused() and editableAncestor() can reach
    // the same elements, and the cache spares the second round of reads. Each read costs part of
    // the shared deadline.
    Metadata metadata(const AccessibleElement &element)
    {
        for (const auto &[cached, data] : m_cache) {
            if (cached == element)
                return data;
        }
        // Eight different elements are the most one search examines; a ninth refuses. This bounds
        // a long chain that has no cycle in it.
        if (m_cache.size() >= 8)
            refuse(QStringLiteral("the focused field has too many nested controls to verify safely."));
        if (m_ops.now() >= m_deadline)
            refuse(timedOut, false, true);
        // The element must belong to the process being searched, since the links come from the
        // application and may lead into another one.
        const auto [error, owner] = m_ops.pid(element);
        if (error != Err::success || owner != m_pid)
            refuse(QStringLiteral("the focused field belongs to a different or unavailable application."));
        Metadata m;
        // Protection is asked before role and state, so a password field that is also disabled is
        // still reported as protected.
        m.subrole = string(element, QStringLiteral("AXSubrole"));
        if (m.subrole == QStringLiteral("AXSecureTextField"))
            refuse(protectedField, true);
        // An absent answer compares unequal to true, so an application that does not offer this
        // attribute is not treated as protected.
        if (flag(element, QStringLiteral("AXProtectedContent")) == true)
            refuse(protectedField, true);
        m.role = string(element, QStringLiteral("AXRole"));
        if (flag(element, QStringLiteral("AXEnabled")) == false)
            refuse(QStringLiteral("the focused text field is disabled or read-only."));
        // No AXEditable answer counts as editable; an explicit false makes policy() refuse.
        const std::optional<bool> editable = flag(element, QStringLiteral("AXEditable"));
        m.enabled = !editable || *editable;
        // Stored after the checks above, so a cached element has passed the owner, protection and
        // AXEnabled checks.
        m_cache.append({element, m});
        return m;
    }

    // Gives the sentence that refuses the element, or nothing where it can take text. The order
    // decides what the user reads: a read-only element is reported as such before its role is
    // looked at.
    static std::optional<QString> policy(const Metadata &m)
    {
        if (m.subrole == QStringLiteral("AXSecureTextField"))
            return protectedField;
        if (!m.enabled)
            return QStringLiteral("the focused text field is disabled or read-only.");
        if (!m.role)
            return QStringLiteral("the app did not return a usable field type.");
        if (TargetPolicy::isAcceptedRole(m.role))
            return std::nullopt;
        return TargetPolicy::roleSentence(*m.role);
    }

    // Follows the editable-ancestor links to their end and returns the nearest element with an
    // accepted role. The walk goes on after that one is found, so a read-only accepted element
    // higher up still refuses. A link to the element itself ends the chain; a link to an earlier
    // member refuses, as the walk would not end.
    std::optional<AccessibleElement> editableAncestor(const AccessibleElement &element)
    {
        QList<AccessibleElement> chain{element};
        std::optional<AccessibleElement> result;
        AccessibleElement current = element;
        std::optional<AccessibleElement> next = link(current, QStringLiteral("AXEditableAncestor"));
        while (next && *next != current) {
            if (chain.contains(*next))
                refuse(QStringLiteral("the app returned a cyclic editable-field relationship."));
            chain.append(*next);
            const Metadata m = metadata(*next);
            if (TargetPolicy::isAcceptedRole(m.role)) {
                if (const auto sentence = policy(m))
                    refuse(*sentence);
                // The first match is kept: ancestors are met from the inside outwards.
                if (!result)
                    result = *next;
            }
            current = *next;
            next = link(current, QStringLiteral("AXEditableAncestor"));
        }
        return result;
    }

private:
    const Operations &m_ops;
    qint32 m_pid;
    double m_deadline;
    double m_perRead;
    QList<std::pair<AccessibleElement, Metadata>> m_cache;
};

DesktopIntegration::DesktopIntegration(Operations operations, WebsiteStyleRules websiteRules)
    : m_operations(std::move(operations))
    , m_websiteRules(std::move(websiteRules))
{
    // Every attribute read counts, for the diagnostics of an insertion.
    m_operations.read = [counter = m_readCounter, read = std::move(m_operations.read)](const AccessibleElement &e,
                                                                                      const QString &attribute) {
        // The supplied function was moved into this lambda before the member was assigned, so this
        // calls the original and does not recurse. The counter is read by beginPaste() and
        // finishPaste().
        ++counter->count;
        return read(e, attribute);
    };
}

// The shared self pointer is emptied first. The steps after it cancel tasks and complete a pending
// focus check, and whatever wakes up from that then finds null instead of a half-destroyed object.
DesktopIntegration::~DesktopIntegration()
{
    *m_self = nullptr;
    cancelCaptureRetry();
    clearTarget();
    if (auto stop = std::exchange(m_stopTerminationObserver, {}))
        stop();
}

const QString DesktopIntegration::typedSentence =
    QStringLiteral("Words typed. If the app did not take them, copy the transcript from History.");
const QString DesktopIntegration::waitingForDesktopSentence = QStringLiteral("Waiting for your desktop to allow typing…");

// Writes the clipboard as it builds the sentence, so it is called where the words were not
// delivered. The sentence admits when that write failed too.
QString DesktopIntegration::copiedInstead(const QString &text)
{
    return copy(text) ? QStringLiteral("Your words are on the clipboard and in History.")
                      : QStringLiteral("Your words are in History; choose Copy to put them on the clipboard.");
}

bool DesktopIntegration::requiresManualDelivery(const std::optional<QString> &identifier)
{
    return TargetPolicy::requiresManualDelivery(identifier);
}

// Starts at the element the application calls focused and follows nested focused and active
// elements inwards until one has a role that takes text; if the walk ends without one, the nearest
// editable ancestor is used. The result is a Target or a Refusal. budgetSeconds covers the whole
// search, perRead a single read.
DesktopIntegration::FocusResult DesktopIntegration::focused(const RunningApplication &application,
                                                            double budgetSeconds, double perRead)
{
    if (!m_operations.trusted())
        return Refusal{notTrusted};
    const double deadline = m_operations.now() + budgetSeconds;
    // Asked here and again after the walk, because secure input may be switched on while the
    // application is answering.
    if (m_operations.secureInput())
        return Refusal{secureInputOn, true};
    FocusSearch search(m_operations, application.pid, deadline, perRead);
    try {
        const AccessibleElement appElement = m_operations.applicationElement(application.pid);
        const auto firstValue = search.read(appElement, QStringLiteral("AXFocusedUIElement"), true);
        const AccessibleElement *first = firstValue ? std::get_if<AccessibleElement>(&*firstValue) : nullptr;
        if (!first)
            return Refusal{QStringLiteral("the app did not return a usable focused field."), false, true};

        QList<AccessibleElement> visited;
        AccessibleElement current = *first;
        AccessibleElement field;
        for (;;) {
            if (visited.contains(current))
                return Refusal{QStringLiteral("the app returned a cyclic focus relationship.")};
            visited.append(current);
            const FocusSearch::Metadata m = search.metadata(current);
            // A terminal inside any application runs what is pasted into it.
            if (m.role == TargetPolicy::terminalRole)
                return Refusal{manualDelivery, false, false, true};
            // Looked up even where the element itself accepts text: a read-only editable ancestor
            // or a cycle of links refuses by throwing here.
            const std::optional<AccessibleElement> ancestor = search.editableAncestor(current);
            if (TargetPolicy::isAcceptedRole(m.role)) {
                if (const auto sentence = FocusSearch::policy(m))
                    return Refusal{*sentence, m.subrole == QStringLiteral("AXSecureTextField")};
                field = current;
                break;
            }
            std::optional<AccessibleElement> child = search.link(current, QStringLiteral("AXFocusedUIElement"));
            std::optional<AccessibleElement> active = search.link(current, QStringLiteral("AXActiveElement"));
            // An element that names itself has nothing deeper to offer, so this is not a cycle.
            if (child == current)
                child.reset();
            if (active == current)
                active.reset();
            // With two different answers there is no telling where keys would go, so neither is
            // chosen.
            if (child && active && *child != *active)
                return Refusal{QStringLiteral("the app returned conflicting focused controls.")};
            // A deeper focused element is preferred to an editable ancestor; the ancestor is used
            // when the walk can go no further.
            if (child || active) {
                current = child ? *child : *active;
                continue;
            }
            if (ancestor) {
                field = *ancestor;
                break;
            }
            return Refusal{FocusSearch::policy(m).value_or(QStringLiteral("the app did not return a usable focused field."))};
        }

        // A missing window is tolerated and the later window checks are then skipped; a window
        // that is named has to belong to the same process.
        const std::optional<AccessibleElement> window = search.link(appElement, QStringLiteral("AXFocusedWindow"));
        if (window) {
            const auto [error, owner] = m_operations.pid(*window);
            if (error != Err::success || owner != application.pid)
                return Refusal{QStringLiteral("the focused window belongs to a different or unavailable application.")};
        }
        if (m_operations.secureInput())
            return Refusal{secureInputOn, true};
        if (m_operations.now() >= deadline)
            return Refusal{timedOut, false, true};
        const std::optional<TextRange64> selection =
            selectionFrom(search.read(field, QStringLiteral("AXSelectedTextRange"), false));
        // The first element is what the application itself named and what focusAnswer() compares
        // later. The field takes the text, and the last element visited is the focus; the two
        // differ when an editable ancestor was chosen.
        return Target{application.pid, *first, field, current, window, selection};
    } catch (const RefusalThrown &thrown) {
        return thrown.refusal;
    }
}

// Keeps the reason without the "Draft" prefix, because refuseLostCapture() puts it into sentences
// of its own. The prefixed form is what the capture returns.
QString DesktopIntegration::refuseCapture(const QString &message, InsertionFailure failure)
{
    const QString full = m_capturedApplicationName ? *m_capturedApplicationName + QStringLiteral(": ") + message : message;
    m_captureRefusal = full;
    m_captureFailure = failure;
    return QStringLiteral("Draft — ") + full;
}

// One capture attempt. It clears what the previous capture left, including m_targetChanged, which
// no other function resets. It returns the application's name when there is a target and a draft
// sentence otherwise.
QString DesktopIntegration::captureOnce(bool websiteStyles, bool cleanupContext)
{
    clearTarget();
    m_capturedPid.reset();
    m_pasteWasDispatched = false;
    m_targetChanged = false;
    m_captureRefusal.reset();
    m_captureFailure.reset();
    m_insertionFailure.reset();
    m_captureUnreadable = false;
    m_capturedApplicationName.reset();

    if (!m_operations.x11Session()) {
        m_targetApplicationID.reset();
        m_targetIsSecure = false;
        return refuseCapture(m_operations.insertionUnavailableSentence
                                 ? m_operations.insertionUnavailableSentence()
                                 : QStringLiteral("automatic insertion needs an X11 session. Choose Copy when ready."),
                             InsertionFailure::noEditableTarget);
    }
    // Read before the application is looked up, so the flag is right even when no application is
    // in front.
    m_targetIsSecure = m_operations.secureInput();
    const std::optional<RunningApplication> app = m_operations.frontmost();
    if (app)
        m_capturedApplicationName = m_operations.applicationName(*app);
    if (!app) {
        m_targetApplicationID.reset();
        return refuseCapture(QStringLiteral("no focused application was available."), InsertionFailure::noEditableTarget);
    }
    m_targetApplicationID = m_operations.applicationIdentifier(*app);
    if (m_targetIsSecure)
        return refuseCapture(secureInputOn, InsertionFailure::protectedTarget);
    // Set after the secure-input check; captureTarget() needs this process id before it starts a
    // retry.
    m_capturedPid = app->pid;
    const bool own = m_operations.isOwnApplication(*app);
    // Web accessibility is requested once per process. The termination observer removes the id
    // again, so a later process that gets the same number is asked too.
    if (!own && !m_accessibilityRequested.contains(app->pid)) {
        m_accessibilityRequested.insert(app->pid);
        if (!m_stopTerminationObserver) {
            std::weak_ptr<DesktopIntegration *> weak = m_self;
            m_stopTerminationObserver = m_operations.observeTermination([weak](qint32 pid) {
                if (auto self = weak.lock(); self && *self)
                    (*self)->m_accessibilityRequested.remove(pid);
            });
        }
        m_operations.enableWebAccessibility(app->pid);
    }
    // A terminal or remote-desktop client is known before its fields are read: most offer none to
    // read, and its own rule says why nothing is pasted.
    if (!own && requiresManualDelivery(m_targetApplicationID))
        return refuseCapture(manualDelivery, InsertionFailure::manualApplication);
    // An application that offers assistive technologies no tree at all (plain Xlib, Tk, Java,
    // Wine) still takes Ctrl+V: where the clipboard tells who fetched the words, its own fetch is
    // the evidence, and its window the target.
    if (!own && m_operations.trusted() && m_operations.pasteboard()->reportsFetches()
        && m_operations.applicationElement(app->pid).isNull()) {
        // A success without a field: m_target stays empty, so there is no selection, no observer
        // and no context, and paste() takes its window branch.
        m_windowTarget = *app;
        return m_capturedApplicationName.value_or(QStringLiteral("your app"));
    }
    // A slow app's field is looked for with its longer bound, three reads' worth at least.
    const double bound = answerBound(app->pid);
    const double searchStart = m_operations.now();
    // The default bound gives max(0.25, 0.24) = 0.25 s for the search; an application that has
    // reached 0.32 s per read gets 0.96 s.
    const FocusResult result = focused(*app, std::max(0.25, 3 * bound), bound);
    if (const auto *r = std::get_if<Refusal>(&result)) {
        m_targetIsSecure = m_targetIsSecure || r->secure;
        m_captureUnreadable = r->unreadable;
        if (r->unreadable) {
            noteAnswer(app->pid, false, m_operations.now() - searchStart);
            qCDebug(insertionLog) << "app" << app->pid << "did not give its focused field:" << r->message;
        }
        // The order matters: a protected field or a terminal is named as such, and a missing
        // accessibility permission is blamed when neither applies.
        const InsertionFailure kind = r->secure                ? InsertionFailure::protectedTarget
                                      : r->manual              ? InsertionFailure::manualApplication
                                      : m_operations.trusted() ? InsertionFailure::unverifiedTarget
                                                               : InsertionFailure::accessibilityPermission;
        return refuseCapture(r->message, kind);
    }
    const Target &t = std::get<Target>(result);
    noteAnswer(app->pid, true, m_operations.now() - searchStart);
    // The search runs for our own windows as well, so a protected field there is reported before
    // this draft answer.
    if (own)
        return refuseCapture(QStringLiteral("recording a draft in Quenmar. Choose Copy when ready."),
                             InsertionFailure::noEditableTarget);
    // Stored before observing starts, since targetDidChange() compares a reported change with
    // m_target.
    m_target = t;
    std::weak_ptr<DesktopIntegration *> weak = m_self;
    if (auto stop = m_operations.observeChanges(t.pid, t.field, [weak](DestinationObservation::Change change) {
            if (auto self = weak.lock(); self && *self)
                (*self)->targetDidChange(change);
        }))
        m_stopObservation = *stop;
    if (websiteStyles)
        m_targetWebsiteHost = websiteHost(t);
    // Comes after the observer is set up: context() gives nothing while m_stopObservation is
    // empty.
    if (cleanupContext)
        m_capturedCleanupContext = context(t);
    // The target is kept although a refusal is recorded. An automatic paste is then skipped by
    // refuseLostCapture(), while an explicit insertHere() may still use the field.
    if (!t.selection || !m_stopObservation) {
        m_captureRefusal = editingUnverifiable;
        m_captureFailure = InsertionFailure::editingMetadata;
    }
    return m_capturedApplicationName.value_or(QStringLiteral("your app"));
}

// Starts a fresh capture and answers at once. Where the application was too slow to be read, the
// draft sentence is returned, a retry goes on in the background, and a later success is told
// through the target refresh handler.
QString DesktopIntegration::captureTarget(bool websiteStyles, bool cleanupContext)
{
    cancelCaptureRetry();
    clearTarget();
    m_keyboardAway = false;
    const QString result = captureOnce(websiteStyles, cleanupContext);
    // Written as a negation; a retry needs no target, an unverified-target failure that was marked
    // unreadable, no protection, and a known process id. A field that answered and was refused is
    // not asked again.
    const bool retry = !(m_target || m_captureFailure != InsertionFailure::unverifiedTarget || !m_captureUnreadable
                         || m_targetIsSecure || !m_capturedPid);
    // Where the desktop asks before keys are pressed, it asks now, while the user speaks, never
    // first when the words are ready.
    if (m_operations.askInsertion && ((m_target && !m_targetIsSecure) || m_windowTarget || retry)) {
        m_operations.askInsertion();
        // Remembers that the question's dialog took the keyboard; later checks then wait for its
        // return and the failure sentence says so.
        m_keyboardAway = insertionQuestionOpen();
    }
    if (!retry)
        return result;
    std::weak_ptr<DesktopIntegration *> weak = m_self;
    const qint32 pid = *m_capturedPid;
    // The task gets the weak pointer and plain values, not "this", because it can outlive the
    // object.
    m_captureRetry.emplace([weak, pid, websiteStyles, cleanupContext](std::stop_token stop) {
        return retryCapture(weak, pid, websiteStyles, cleanupContext, stop);
    });
    return result;
}

QCoro::Task<> DesktopIntegration::retryCapture(std::weak_ptr<DesktopIntegration *> weak, qint32 pid,
                                               bool websiteStyles, bool cleanupContext, std::stop_token stop)
{
    // Asked again while the key is held: soon, then every half second for a few seconds.
    for (int attempt = 0; attempt < captureAttempts; ++attempt) {
        const Clock::Duration delay = attempt == 0 ? Clock::Duration(200ms)
                                      : attempt == 1 ? Clock::Duration(400ms)
                                                     : Clock::Duration(500ms);
        // Copied out before the await, since the object and its operations may be gone when the
        // pause ends.
        SleepFunction pause;
        {
            auto self = weak.lock();
            if (!self || !*self)
                co_return;
            pause = (*self)->m_operations.pause;
        }
        co_await pause(delay, stop);
        auto self = weak.lock();
        if (!self || !*self || stop.stop_requested())
            co_return;
        DesktopIntegration *d = *self;
        // Conditions may have changed during the pause: a target was found, the last attempt
        // failed for a reason that waiting does not cure, or the user moved to another
        // application.
        if (d->m_target || d->m_captureFailure != InsertionFailure::unverifiedTarget || !d->m_captureUnreadable
            || d->m_targetIsSecure || d->m_operations.frontmostPid() != pid)
            co_return;
        // captureTarget() would cancel this very task, so the single attempt is called directly.
        const QString r = d->captureOnce(websiteStyles, cleanupContext);
        if (d->m_target) {
            if (d->m_targetRefreshed)
                d->m_targetRefreshed(r);
            co_return;
        }
    }
}

void DesktopIntegration::cancelCaptureRetry()
{
    if (m_captureRetry) {
        m_captureRetry->cancel();
        m_captureRetry.reset();
    }
}

// Lets go of the target and of what depends on it. The refusal, its kind and m_targetChanged stay,
// so the outcome can still be explained afterwards.
void DesktopIntegration::clearTarget()
{
    // The member is emptied before the call, so a nested clearTarget() finds nothing to stop
    // twice.
    if (auto stop = std::exchange(m_stopObservation, {}))
        stop();
    if (m_focusCheckTask) {
        m_focusCheckTask->cancel();
        m_focusCheckTask.reset();
    }
    // The cancelled check returns without completing this event, so it is completed here;
    // otherwise settleFocus() would wait for ever.
    if (auto check = std::exchange(m_focusCheck, nullptr))
        check->complete();
    m_target.reset();
    m_windowTarget.reset();
    m_targetWebsiteHost.reset();
    m_capturedCleanupContext.reset();
}

// Marks the target instead of clearing it: paste() can then say that the focus changed rather than
// that nothing was captured.
void DesktopIntegration::invalidateTarget()
{
    m_targetChanged = true;
    m_capturedCleanupContext.reset();
}

void DesktopIntegration::releaseTarget()
{
    cancelCaptureRetry();
    clearTarget();
}

// Sorts the reports of the observer. A selection change is compared at once and ignored if the
// selection is as captured; a focus change waits until the focus settles; other kinds, such as a
// changed value, mark the target changed immediately. Once marked, further reports are ignored.
void DesktopIntegration::targetDidChange(DestinationObservation::Change change)
{
    if (m_targetChanged)
        return;
    if (change == DestinationObservation::Change::selection && m_target && m_target->selection) {
        const double t0 = m_operations.now();
        const FocusAnswer a = selectionAnswer(*m_target, t0 + answerBound(m_target->pid));
        if (a == FocusAnswer::same)
            return;
        // Not answered in time: asked again once the focus settles, as for a focus change.
        if (a == FocusAnswer::unanswered) {
            noteAnswer(m_target->pid, false, m_operations.now() - t0);
            checkFocusWhenSettled();
            return;
        }
    }
    if (change == DestinationObservation::Change::contentOrFocus && m_target) {
        checkFocusWhenSettled();
        return;
    }
    // Reached for a selection that really moved and for changes with nothing to compare. The
    // context is dropped because it described the old state.
    m_targetChanged = true;
    m_capturedCleanupContext.reset();
}

// A focus change counts once the focus has settled, compared with what was captured: our own
// shortcut's grab and our own menu take the keyboard from the field and give it back, which is
// not the user choosing another field. Each new change starts the wait again.
void DesktopIntegration::checkFocusWhenSettled()
{
    if (m_focusCheckTask)
        m_focusCheckTask->cancel();
    // A restarted check keeps the pending Completion, so a paste already waiting in settleFocus()
    // waits for the newest check and not for the one just cancelled.
    if (!m_focusCheck || m_focusCheck->isDone())
        m_focusCheck = std::make_shared<Completion>();
    std::weak_ptr<DesktopIntegration *> weak = m_self;
    m_focusCheckTask.emplace([weak, done = m_focusCheck](std::stop_token stop) { return checkFocus(weak, done, stop); });
}

// Waits out whatever of ours or the desktop's holds the keyboard, then decides whether the
// captured field still has the focus. A cancelled run returns without completing "done": either
// its successor carries the same event or clearTarget() completes it.
QCoro::Task<> DesktopIntegration::checkFocus(std::weak_ptr<DesktopIntegration *> weak, std::shared_ptr<Completion> done,
                                             std::stop_token stop)
{
    const auto alive = [&]() -> DesktopIntegration * {
        auto self = weak.lock();
        return self && *self && !stop.stop_requested() ? *self : nullptr;
    };
    // Settled: 150 ms without another change and our own grab let go (at most 10 s). Our own
    // window holding the keyboard gives it back only when it hides, at the end of the dictation.
    SleepFunction pause = (*weak.lock())->m_operations.pause;
    // Both functions are copied before the first await, as the object may not exist after it.
    const auto returned = (*weak.lock())->m_operations.keyboardReturned;
    co_await pause(150ms, stop);
    for (int i = 0; i < 200; ++i) {
        DesktopIntegration *d = alive();
        if (!d)
            co_return;
        if (!d->ownInputGrab())
            break;
        co_await pause(50ms, stop);
    }
    // The desktop's dialog holds the keyboard until the user answers it: no choice of another field.
    if (alive() && alive()->insertionQuestionOpen()) {
        // Set before the wait, so the confirmation below allows the field extra time and a refusal
        // can name the cause.
        alive()->m_keyboardAway = true;
        while (alive() && alive()->insertionQuestionOpen())
            co_await pause(100ms, stop);
    }
    if (returned && alive() && alive()->ownWindowKeyboard()) {
        alive()->m_keyboardAway = true;
        while (alive() && alive()->ownWindowKeyboard())
            co_await returned(10s);
        // The field hears of the keyboard's return a moment later.
        co_await pause(150ms, stop);
    }
    DesktopIntegration *d = alive();
    if (!d)
        co_return;
    if (d->m_target && !d->m_targetChanged) {
        // A grab that outlasted the loop's 200 turns of 50 ms counts as a lost focus, without
        // asking the application.
        bool same = !d->ownInputGrab();
        if (same) {
            // A field the keyboard left for our bubble or the dialog is given a moment to get it back.
            QCoro::Task<bool> confirming =
                confirmFocus(weak, *d->m_target, false, stop, d->m_keyboardAway ? focusReturnSeconds : 0.0);
            same = co_await confirming;
            d = alive();
            if (!d)
                co_return;
        }
        // Nothing to mark where the field is the same, the target was released during the wait, or
        // another report already marked it.
        if (same || !d->m_target || d->m_targetChanged) {
            done->complete();
            co_return;
        }
        d->m_targetChanged = true;
        d->m_capturedCleanupContext.reset();
    }
    done->complete();
}

// Before a paste: our own shortcut's grab let go (at most 2 s), and a focus change decided.
QCoro::Task<> DesktopIntegration::settleFocus()
{
    std::weak_ptr<DesktopIntegration *> weak = m_self;
    const SleepFunction pause = m_operations.pause;
    bool grabbed = false;
    // Forty turns of 50 ms make the 2 s limit.
    for (int i = 0; i < 40 && ownInputGrab(); ++i) {
        grabbed = true;
        co_await pause(50ms, {});
        if (!weak.lock() || !*weak.lock())
            co_return;
    }
    // The field hears of the grab's end a moment later; its focus change comes first.
    if (grabbed)
        co_await pause(150ms, {});
    auto self = weak.lock();
    if (!self || !*self)
        co_return;
    // The local copy keeps the event alive during the await, because clearTarget() may take it out
    // of the member.
    if (std::shared_ptr<Completion> check = m_focusCheck; check && !check->isDone())
        co_await check->wait();
}

// The first match wins: a changed target outranks a refusal, and a refusal outranks the note about
// selected text. A captured window without a field has no refusal and gets no notice.
std::optional<QString> DesktopIntegration::targetNotice() const
{
    if (m_targetChanged)
        return QStringLiteral("Text field changed. Your transcript will stay in Quenmar.");
    if (!m_target)
        return m_captureRefusal
                   ? std::optional<QString>(
                         QStringLiteral("Dictating a draft in Quenmar. Choose Copy or Insert here when ready."))
                   : std::nullopt;
    if (m_captureRefusal)
        return m_captureRefusal;
    if (m_target->selection && m_target->selection->length > 0)
        return QStringLiteral("Your selected text will be replaced.");
    return std::nullopt;
}

void DesktopIntegration::setTargetRefreshHandler(std::function<void(const QString &)> handler)
{
    m_targetRefreshed = std::move(handler);
}

void DesktopIntegration::setDeliveryStatusHandler(std::function<void(const QString &)> handler)
{
    m_deliveryStatus = std::move(handler);
}

// The flag is read by desktopConsent() once its wait ends. It is set when a wait was really
// stopped, so a cancel with nothing waiting leaves no trace for the next paste.
bool DesktopIntegration::stopWaitingForDesktop()
{
    if (!m_operations.stopInsertionWait || !m_operations.stopInsertionWait())
        return false;
    m_waitStopped = true;
    return true;
}

// The target is invalidated first, so a paste that has not reached its focus check is refused
// there. A waiting question and running typing are then stopped separately, each leaving its flag
// for the coroutine that is waiting.
void DesktopIntegration::interruptDelivery()
{
    invalidateTarget();
    if (m_operations.stopInsertionWait && m_operations.stopInsertionWait())
        m_waitStopped = true;
    if (m_operations.stopTyping && m_operations.stopTyping())
        m_typingStopped = true;
}

void DesktopIntegration::setPasteRestoreFailureHandler(std::function<void()> handler)
{
    m_pasteRestoreFailure = std::move(handler);
}

std::optional<qint32> DesktopIntegration::frontmostPidOf() const
{
    const auto app = m_operations.frontmost();
    return app ? std::optional<qint32>(app->pid) : std::nullopt;
}

// Reads the page address of the captured window for supported applications. It is optional: a
// refusal at any step gives no host and leaves the capture as it is.
std::optional<QString> DesktopIntegration::websiteHost(const Target &t)
{
    if (!m_websiteRules.supports(m_targetApplicationID))
        return std::nullopt;
    if (!t.window || m_targetIsSecure || m_targetChanged)
        return std::nullopt;
    if (frontmostPidOf() != t.pid)
        return std::nullopt;
    if (m_operations.timeout(*t.window, 0.006) != Err::success)
        return std::nullopt;
    const double t0 = m_operations.now();
    const AccessibleRead r = m_operations.read(*t.window, QStringLiteral("AXDocument"));
    if (r.error != Err::success)
        return std::nullopt;
    // The read may take 6 ms. A later answer is dropped, and the application in front is compared
    // again, so the host belongs to what the user still has before them.
    if (!(m_operations.now() < t0 + 0.006) || m_targetChanged)
        return std::nullopt;
    if (frontmostPidOf() != t.pid)
        return std::nullopt;
    if (!r.value)
        return std::nullopt;
    if (const auto *s = std::get_if<QString>(&*r.value))
        return m_websiteRules.hostFromDocumentURL(*s);
    if (const auto *u = std::get_if<QUrl>(&*r.value))
        return m_websiteRules.hostFromDocumentURL(u->toString(QUrl::FullyEncoded));
    return std::nullopt;
}

// Reads the text around the caret or selection, for the cleanup of the words. The field is
// verified before the count, before the text and after it; a failed step gives nothing, so text is
// returned only if focus, selection and window stayed as captured throughout.
std::optional<QString> DesktopIntegration::context(const Target &t)
{
    if (!m_stopObservation || m_targetChanged || m_targetIsSecure || m_operations.secureInput() || !t.selection)
        return std::nullopt;
    if (frontmostPidOf() != t.pid)
        return std::nullopt;
    const qint64 L = t.selection->location;
    const qint64 N = t.selection->length;
    // All reads and the three verifications share these 40 ms.
    const double deadline = m_operations.now() + 0.04;

    // Runs a full focus search with what is left of the budget and compares field, focus and
    // selection with the capture. The window is compared where one was captured.
    auto verify = [&]() -> bool {
        const double remaining = deadline - m_operations.now();
        if (remaining <= 0 || m_targetChanged || m_operations.secureInput())
            return false;
        const auto app = m_operations.frontmost();
        if (!app || app->pid != t.pid)
            return false;
        const FocusResult again = focused(*app, remaining, quickAnswer);
        const auto *ready = std::get_if<Target>(&again);
        if (!ready || ready->field != t.field || ready->focus != t.focus || ready->selection != t.selection)
            return false;
        return !t.window || ready->window == t.window;
    };

    if (!verify())
        return std::nullopt;
    if (!(m_operations.now() < deadline) || m_operations.timeout(t.field, 0.006) != Err::success)
        return std::nullopt;
    const AccessibleRead count = m_operations.read(t.field, QStringLiteral("AXNumberOfCharacters"));
    if (count.error != Err::success || !count.value)
        return std::nullopt;
    const auto *number = std::get_if<double>(&*count.value);
    // The count arrives as a double, so it has to be a finite, whole, non-negative number within
    // 32 bits before the conversion below.
    if (!number || !std::isfinite(*number) || *number < 0 || *number > 2147483647.0 || std::floor(*number) != *number)
        return std::nullopt;
    const qint64 C = qint64(*number);
    // The selection has to lie inside the text. Subtracting, after C < L is ruled out, avoids a
    // sum L + N that could overflow.
    if (C < L || C - L < N)
        return std::nullopt;
    if (!(m_operations.now() < deadline) || m_operations.timeout(t.field, 0.006) != Err::success)
        return std::nullopt;
    // Up to 600 units before the selection, 1000 of it and 400 beyond. With L = 1000, N = 50 and C
    // = 5000 this reads 400 to 1450; with N = 3000 it stops at 2400, inside the selection.
    const qint64 start = std::max<qint64>(L - 600, 0);
    const qint64 end = std::min<qint64>(L + std::min<qint64>(N, 1000) + 400, C);
    if (!(start < end))
        return std::nullopt;
    if (!verify())
        return std::nullopt;
    if (!(m_operations.now() < deadline) || m_operations.timeout(t.field, 0.006) != Err::success)
        return std::nullopt;
    const AccessibleRead text = m_operations.textInRange(t.field, {start, end - start});
    if (text.error != Err::success || !text.value)
        return std::nullopt;
    const auto *s = std::get_if<QString>(&*text.value);
    // An answer longer than the requested range did not respect the request and is refused, as is
    // a blank one.
    if (!s || s->size() > end - start || isBlank(*s))
        return std::nullopt;
    if (!verify() || !(m_operations.now() < deadline))
        return std::nullopt;
    return *s;
}

// The stored context is handed out while the target still stands. The first failed check drops it
// for good, so it does not come back when the user returns to the application.
std::optional<QString> DesktopIntegration::targetCleanupContext()
{
    if (!m_capturedCleanupContext)
        return std::nullopt;
    if (m_target && !m_targetChanged && !m_operations.secureInput() && m_operations.trusted()
        && frontmostPidOf() == m_target->pid)
        return m_capturedCleanupContext;
    m_capturedCleanupContext.reset();
    return std::nullopt;
}

// Decides from an AXEnabled or AXEditable read whether the field refuses text. An absent answer
// does not count as off; an explicit false, a value of another type and other errors do.
bool DesktopIntegration::turnedOff(const AccessibleRead &r)
{
    if (r.error == Err::success) {
        if (!r.value)
            return false;
        if (const auto *b = std::get_if<bool>(&*r.value))
            return !*b;
        return true;
    }
    return !(r.error == Err::noValue || r.error == Err::attributeUnsupported);
}

double DesktopIntegration::answerBound(qint32 pid) const
{
    return m_answerBounds.value(pid, quickAnswer);
}

// An app that did not answer in time gets longer for its next answer, up to a bound the GUI
// thread can afford; one that answers quickly again gets its short bound back.
void DesktopIntegration::noteAnswer(qint32 pid, bool answered, double elapsed)
{
    // Two missed answers raise the bound from 0.08 to 0.16 and then 0.32 s, where it stays. From
    // 0.32 s an answer within 0.08 s halves it, and the next has to come within 0.04 s to reach
    // 0.08 again; slower answers leave it alone.
    const double bound = answerBound(pid);
    if (!answered)
        m_answerBounds.insert(pid, std::min(bound * 2, slowestAnswer));
    else if (bound > quickAnswer && elapsed < bound / 4)
        m_answerBounds.insert(pid, std::max(bound / 2, quickAnswer));
}

// Keeps "too late" apart from "different": a timeout or a passed deadline may be asked again,
// while another error or another range means the capture no longer holds. A target without a
// selection cannot match.
DesktopIntegration::FocusAnswer DesktopIntegration::selectionAnswer(const Target &t, double deadline)
{
    if (!t.selection)
        return FocusAnswer::elsewhere;
    const double remaining = deadline - m_operations.now();
    if (remaining <= 0 || m_operations.timeout(t.field, remaining) != Err::success)
        return FocusAnswer::unanswered;
    const AccessibleRead r = m_operations.read(t.field, QStringLiteral("AXSelectedTextRange"));
    if (r.error == Err::cannotComplete || !(m_operations.now() < deadline))
        return FocusAnswer::unanswered;
    if (r.error != Err::success)
        return FocusAnswer::elsewhere;
    return selectionFrom(r.value) == t.selection ? FocusAnswer::same : FocusAnswer::elsewhere;
}

bool DesktopIntegration::selectionUnchanged(const Target &t)
{
    return selectionAnswer(t, m_operations.now() + answerBound(t.pid)) == FocusAnswer::same;
}

// The clipboard steps need a plain yes or no, so an unanswered check counts as no here. The
// repeated asking is done by confirmFocus() beforehand.
bool DesktopIntegration::stillFocused(const Target &t, bool beforeClipboard)
{
    return focusAnswer(t, beforeClipboard) == FocusAnswer::same;
}

// Whether the captured field still has the focus. An app that did not answer within its bound is
// told apart from one that answered "elsewhere": the first may be asked again, never typed into.
DesktopIntegration::FocusAnswer DesktopIntegration::focusAnswer(const Target &t, bool beforeClipboard, bool activeWindow)
{
    // With beforeClipboard the field's enabled and editable state is read; without it the focused
    // window and the selection are compared. activeWindow adds the window to the first kind. These
    // early answers cost the application no read.
    if (m_targetChanged || !m_operations.trusted() || m_operations.secureInput())
        return FocusAnswer::elsewhere;
    if (frontmostPidOf() != t.pid)
        return FocusAnswer::elsewhere;
    const double t0 = m_operations.now();
    const double deadline = t0 + answerBound(t.pid);
    // An "elsewhere" leaves the answer bound as it is; a full match or a missed answer adjusts it
    // for the next check.
    const auto answer = [&](FocusAnswer a) {
        if (a != FocusAnswer::elsewhere)
            noteAnswer(t.pid, a == FocusAnswer::same, m_operations.now() - t0);
        if (a == FocusAnswer::unanswered)
            qCDebug(insertionLog) << "app" << t.pid << "did not answer the focus check within" << answerBound(t.pid)
                                  << "s";
        return a;
    };
    // Hands the element the rest of the check's time, so several reads together stay near one
    // bound.
    const auto bounded = [&](const AccessibleElement &e) {
        const double remaining = deadline - m_operations.now();
        return remaining > 0 && m_operations.timeout(e, remaining) == Err::success;
    };
    const auto late = [&](const AccessibleRead &r) {
        return r.error == Err::cannotComplete || !(m_operations.now() < deadline);
    };
    const AccessibleElement app = m_operations.applicationElement(t.pid);
    if (!bounded(app))
        return answer(FocusAnswer::unanswered);
    const AccessibleRead focus = m_operations.read(app, QStringLiteral("AXFocusedUIElement"));
    if (late(focus))
        return answer(FocusAnswer::unanswered);
    if (focus.error != Err::success || !focus.value)
        return answer(FocusAnswer::elsewhere);
    const auto *focusElement = std::get_if<AccessibleElement>(&*focus.value);
    // Compared with the element the application named at the capture, not with the field, so the
    // nested walk need not be repeated here.
    if (!focusElement || *focusElement != t.root)
        return answer(FocusAnswer::elsewhere);
    if (beforeClipboard) {
        if (!bounded(t.field))
            return answer(FocusAnswer::unanswered);
        for (const QString &attribute : {QStringLiteral("AXEnabled"), QStringLiteral("AXEditable")}) {
            const AccessibleRead r = m_operations.read(t.field, attribute);
            if (late(r))
                return answer(FocusAnswer::unanswered);
            if (turnedOff(r))
                return answer(FocusAnswer::elsewhere);
        }
    }
    if (!beforeClipboard || activeWindow) {
        // Where the capture found no window, there is nothing to compare and the check goes on.
        if (t.window) {
            const AccessibleRead window = m_operations.read(app, QStringLiteral("AXFocusedWindow"));
            if (late(window))
                return answer(FocusAnswer::unanswered);
            if (window.error != Err::success || !window.value)
                return answer(FocusAnswer::elsewhere);
            const auto *w = std::get_if<AccessibleElement>(&*window.value);
            if (!w || *w != *t.window)
                return answer(FocusAnswer::elsewhere);
        }
    }
    if (!beforeClipboard) {
        if (t.selection) {
            if (const FocusAnswer a = selectionAnswer(t, deadline); a != FocusAnswer::same)
                return answer(a);
        }
    }
    if (!(m_operations.now() < deadline))
        return answer(FocusAnswer::unanswered);
    // Asked again, since either may have changed while the application was answering.
    if (m_targetChanged || m_operations.secureInput())
        return answer(FocusAnswer::elsewhere);
    return answer(FocusAnswer::same);
}

// Asks again while the app is merely slow: each ask is bounded, the wait between them is not spent
// on the GUI thread. Anything but a "same field" answer in the end refuses.
QCoro::Task<bool> DesktopIntegration::confirmFocus(std::weak_ptr<DesktopIntegration *> weak, Target t,
                                                   bool beforeClipboard, std::stop_token stop, double returnWait,
                                                   bool activeWindow)
{
    std::optional<double> until;
    for (int unanswered = 0;;) {
        auto self = weak.lock();
        if (!self || !*self || stop.stop_requested())
            co_return false;
        DesktopIntegration *d = *self;
        // Fixed on the first pass, so the time for the focus to return is counted once and not
        // renewed by each round.
        if (!until)
            until = d->m_operations.now() + returnWait;
        const FocusAnswer a = d->focusAnswer(t, beforeClipboard, activeWindow);
        if (a == FocusAnswer::same)
            co_return true;
        // Unanswered checks are counted over the whole loop and the fifth one ends it. An
        // "elsewhere" is asked again until returnWait has passed; with 0.0 the first one is final.
        const bool ask = a == FocusAnswer::unanswered ? ++unanswered < focusAttempts
                                                      : !d->m_targetChanged && d->m_operations.now() < *until;
        if (!ask)
            co_return false;
        const SleepFunction pause = d->m_operations.pause;
        self.reset();
        co_await pause(100ms, stop);
    }
}

// Without a field the window is all there is to compare. The process id alone may be 0 for an
// application the window system names by its client, so the client and the identifier have to
// match too.
bool DesktopIntegration::windowStillFocused(const RunningApplication &app)
{
    if (m_targetChanged || !m_operations.trusted() || m_operations.secureInput())
        return false;
    const std::optional<RunningApplication> now = m_operations.frontmost();
    return now && now->pid == app.pid && now->windowClient == app.windowClient && now->identifier == app.identifier;
}

QCoro::Task<QString> DesktopIntegration::paste(QString text)
{
    return paste(std::move(text), false, false, true);
}

namespace {

// Scripts written without spaces between words: no space is put between their characters.
bool unspacedScript(char32_t c)
{
    switch (QChar::script(c)) {
    case QChar::Script_Han:
    case QChar::Script_Hiragana:
    case QChar::Script_Katakana:
    case QChar::Script_Thai:
    case QChar::Script_Lao:
    case QChar::Script_Khmer:
    case QChar::Script_Myanmar:
    case QChar::Script_Tibetan:
        return true;
    default:
        return false;
    }
}

// Returns 0 for empty text and for half a surrogate pair, which followsWordOrSentence() takes as
// "no character".
char32_t lastScalar(QStringView text)
{
    if (text.isEmpty())
        return 0;
    const QChar last = text.back();
    if (last.isLowSurrogate())
        return text.size() >= 2 && text[text.size() - 2].isHighSurrogate()
                   ? QChar::surrogateToUcs4(text[text.size() - 2], last)
                   : 0;
    return last.isHighSurrogate() ? 0 : last.unicode();
}

} // namespace

// The text just before the caret (or the selection it replaces), read from the field: a letter,
// a digit or a sentence mark there asks for a space before new words. A field whose text cannot
// be read gets none.
bool DesktopIntegration::followsWordOrSentence(const Target &t)
{
    if (!t.selection || t.selection->location <= 0)
        return false;
    const qint64 end = t.selection->location;
    // Two UTF-16 units are enough for one character beyond U+FFFF; with the caret at 1 a single
    // unit is read.
    const qint64 start = std::max<qint64>(0, end - 2);
    const double t0 = m_operations.now();
    if (m_operations.timeout(t.field, 0.08) != Err::success)
        return false;
    const AccessibleRead r = m_operations.textInRange(t.field, {start, end - start});
    if (r.error != Err::success || !r.value || !(m_operations.now() < t0 + 0.08))
        return false;
    const auto *before = std::get_if<QString>(&*r.value);
    if (!before || before->size() > end - start)
        return false;
    const char32_t c = lastScalar(*before);
    if (!c || unspacedScript(c))
        return false;
    static const QString sentenceMarks = QStringLiteral(".!?…,;:");
    // "you" before the caret asks for a space, "you " does not. The size test keeps a large code
    // point from being cut to 16 bits: U+1002E would otherwise look like a full stop.
    return QChar::isLetterOrNumber(c) || (c < 0x10000 && sentenceMarks.contains(QChar(char16_t(c))));
}

namespace {

// Null once the object is destroyed. The plain pointer holds until the next await and has to be
// looked up again after it.
DesktopIntegration *living(const std::weak_ptr<DesktopIntegration *> &weak)
{
    auto self = weak.lock();
    return self ? *self : nullptr;
}

} // namespace

// A paste's steps in order: the words themselves, the keyboard back from what held it, the capture
// still standing, then the words into the captured window, or into the field once it has the
// keyboard again. A step that ends the paste gives its sentence, or none to go on.
QCoro::Task<QString> DesktopIntegration::paste(QString text, bool explicitly, bool allowNewlines, bool separate)
{
    std::weak_ptr<DesktopIntegration *> weak = m_self;
    // Taken before any wait, so the figures kept by finishPaste() include the time and the reads
    // spent on settling the focus.
    const PasteStart start = beginPaste();
    if (std::optional<QString> refused = refuseWords(start, text, allowNewlines))
        co_return *std::move(refused);
    QCoro::Task<std::optional<QString>> returning = awaitKeyboard(weak, start, text, explicitly);
    if (std::optional<QString> ended = co_await returning)
        co_return *std::move(ended);
    if (std::optional<QString> refused = refuseLostCapture(start, text, explicitly))
        co_return *std::move(refused);
    if (!m_target) {
        QCoro::Task<QString> sending = pasteIntoWindow(weak, start, std::move(text));
        co_return co_await sending;
    }
    // A copy, because the target may be cleared while the steps below are waiting.
    const Target t = *m_target;
    // Consecutive dictations do not run together: "…are you" and "Nice…" get one space between.
    if (separate) {
        const char32_t first = firstScalar(text);
        // The field is read last, when the new text starts with a letter or digit of a spaced
        // script; text that begins with punctuation costs no read and gets no space.
        if (QChar::isLetterOrNumber(first) && !unspacedScript(first) && followsWordOrSentence(t))
            text.prepend(u' ');
    }
    QCoro::Task<std::optional<QString>> confirming = awaitFieldKeyboard(weak, start, t, text);
    if (std::optional<QString> ended = co_await confirming)
        co_return *std::move(ended);
    // Where the platform can type, the words go out as keys and the clipboard is not used to
    // deliver them.
    if (m_operations.typeText) {
        QCoro::Task<QString> typing = typeWords(std::move(text));
        const QString sentence = co_await typing;
        co_return living(weak) ? finishPaste(start, sentence) : sentence;
    }
    QCoro::Task<QString> sending = pasteIntoField(weak, start, t, std::move(text));
    co_return co_await sending;
}

// Clears the outcome of the previous paste and notes the clock and the read count. The capture and
// its refusal are left alone, since the following steps judge them.
DesktopIntegration::PasteStart DesktopIntegration::beginPaste()
{
    m_pasteWasDispatched = false;
    m_pasteConfirmed.reset();
    m_insertionFailure.reset();
    const PasteStart start{m_operations.now(), m_readCounter->count};
    m_pasteDispatchedAt.reset();
    m_pasteDispatchMilliseconds.reset();
    return start;
}

// The paste's figures (its accessibility reads, how soon the words went out) are kept, and its
// capture let go.
QString DesktopIntegration::finishPaste(const PasteStart &start, QString sentence)
{
    m_pasteAccessibilityReads = m_readCounter->count - start.reads;
    // Rounded down and not below zero: a start at 10.0 and a dispatch at 10.2504 give 250 ms.
    // Without a dispatch the figure stays unset.
    if (m_pasteDispatchedAt)
        m_pasteDispatchMilliseconds = int(std::floor(std::max(0.0, *m_pasteDispatchedAt - start.at) * 1000.0));
    // The capture serves one paste; another one needs a new capture.
    cancelCaptureRetry();
    clearTarget();
    return sentence;
}

// No words, or lines that a command field would run.
std::optional<QString> DesktopIntegration::refuseWords(const PasteStart &start, const QString &text,
                                                       bool allowNewlines)
{
    if (text.isEmpty()) {
        m_insertionFailure = InsertionFailure::empty;
        return finishPaste(start, textReady);
    }
    // Callers let newlines through for a rewrite whose original selection already had them.
    if (!allowNewlines && containsLineBreak(text)) {
        m_insertionFailure = InsertionFailure::multiline;
        return finishPaste(start, QStringLiteral("Review multiline text in Quenmar and copy it deliberately. "
                                                 "Some command fields execute pasted lines."));
    }
    return std::nullopt;
}

// The keyboard goes back to the user's window before anything is typed.
QCoro::Task<std::optional<QString>> DesktopIntegration::awaitKeyboard(std::weak_ptr<DesktopIntegration *> weak,
                                                                      PasteStart start, QString text, bool explicitly)
{
    // A slow app's field may still be being looked for: its answer is awaited, not taken as "none".
    if (!m_target && !m_windowTarget && m_captureRetry && !m_captureRetry->isFinished()) {
        // This can take the rest of the retry's pauses. Afterwards the target members are read
        // afresh, as the retry may have filled them.
        QCoro::Task<> retrying = m_captureRetry->finished();
        co_await retrying;
        if (auto self = weak.lock(); !self || !*self)
            co_return textReady;
    }
    // The desktop's question asked at the press (or at start) is answered first: its dialog holds
    // the keyboard until then.
    if ((m_target || m_windowTarget) && !(m_captureRefusal && !explicitly) && m_operations.prepareInsertion) {
        // Skipped where an automatic paste will be refused anyway because of the capture's
        // refusal, so the user is not asked for nothing.
        QCoro::Task<std::optional<QString>> asking = desktopConsent(text);
        if (const std::optional<QString> ended = co_await asking)
            co_return living(weak) ? finishPaste(start, *ended) : *ended;
    }
    if ((m_target || m_windowTarget) && ownWindowKeyboard() && m_operations.keyboardReturned) {
        m_keyboardAway = true;
        // False after 3 s without the keyboard; the words then go to the clipboard instead of into
        // our own window.
        const bool returned = co_await m_operations.keyboardReturned(keyboardReturnWait);
        if (auto self = weak.lock(); !self || !*self)
            co_return textReady;
        if (!returned) {
            m_insertionFailure = InsertionFailure::focusChanged;
            co_return finishPaste(start, QStringLiteral("Text ready. The keyboard stayed with Quenmar's recording "
                                                        "bubble, so nothing was typed. ")
                                             + copiedInstead(text));
        }
    }
    if (m_target || m_windowTarget) {
        // Last of the waits, because the dialog or bubble letting go produces focus changes that
        // have to be judged before m_targetChanged is read.
        co_await settleFocus();
        if (auto self = weak.lock(); !self || !*self)
            co_return textReady;
    }
    co_return std::nullopt;
}

// No field or window was found, the focus left it, or the field's own rule refuses an automatic paste.
std::optional<QString> DesktopIntegration::refuseLostCapture(const PasteStart &start, const QString &text,
                                                             bool explicitly)
{
    // Three refusals in order of weight. A missing target and a changed one stop an explicit
    // insertion as well; the capture's own refusal stops only an automatic paste.
    if (!m_target && !m_windowTarget) {
        m_insertionFailure = m_captureFailure.value_or(InsertionFailure::noEditableTarget);
        return finishPaste(start, m_captureRefusal ? QStringLiteral("Text ready. Automatic paste was skipped: ")
                                                         + *m_captureRefusal
                                                         + QStringLiteral(" Copy the transcript to your text field.")
                                                   : textReady);
    }
    if (m_targetChanged) {
        m_insertionFailure = InsertionFailure::focusChanged;
        // The keyboard went to our bubble or the desktop's dialog, so the user did not pick
        // another field: the sentence says so and the words are put on the clipboard.
        if (m_keyboardAway)
            return finishPaste(start, noKeyboardBackSentence + copiedInstead(text));
        return finishPaste(start, QStringLiteral("Text ready. Focus changed; automatic insertion was skipped."));
    }
    if (m_captureRefusal && !explicitly) {
        m_insertionFailure = m_captureFailure.value_or(InsertionFailure::editingMetadata);
        return finishPaste(start, QStringLiteral("Automatic paste skipped. ") + *m_captureRefusal);
    }
    return std::nullopt;
}

// Without a field, the window of the captured application: only its own fetch counts.
QCoro::Task<QString> DesktopIntegration::pasteIntoWindow(std::weak_ptr<DesktopIntegration *> weak, PasteStart start,
                                                         QString text)
{
    // Copied like the field target: the capture can be cleared before the transaction ends.
    const RunningApplication app = *m_windowTarget;
    const auto sameWindow = [weak, app] {
        auto *d = living(weak);
        return d && d->windowStillFocused(app);
    };
    // Both checks are the same here, as a window has no selection or editable state to tell them
    // apart. The pair names the process and the X client whose fetch counts, and no field is
    // observed.
    QCoro::Task<QString> sending = pasteThroughClipboard(std::move(text), sameWindow, sameWindow,
                                                         {app.pid, app.windowClient}, std::nullopt);
    const QString sentence = co_await sending;
    co_return living(weak) ? finishPaste(start, sentence) : sentence;
}

// Keys typed through the desktop go wherever the keyboard is: only once the field the words were
// spoken for and its window have it again (never into a dialog), at most a moment after our bubble
// or the desktop's question let it go.
QCoro::Task<std::optional<QString>> DesktopIntegration::awaitFieldKeyboard(std::weak_ptr<DesktopIntegration *> weak,
                                                                           PasteStart start, Target t, QString text)
{
    const bool typing = bool(m_operations.typeText);
    const double returnWait = typing || m_keyboardAway ? focusReturnSeconds : 0.0;
    // Typing asks for an enabled, editable field in the same window and leaves the selection out;
    // the clipboard way compares window and selection. Typing gets 3 s for the focus to return,
    // the clipboard only if the keyboard was away.
    QCoro::Task<bool> confirming = confirmFocus(weak, t, typing, {}, returnWait, typing);
    const bool confirmed = co_await confirming;
    if (!living(weak))
        co_return textReady;
    if (confirmed)
        co_return std::nullopt;
    m_insertionFailure = InsertionFailure::focusChanged;
    // The long sentence fits a field that did not get the keyboard back. If the target was marked
    // changed and the keyboard had not been away, the short one below is given and the clipboard
    // stays untouched.
    if (returnWait > 0 && (!m_targetChanged || m_keyboardAway))
        co_return finishPaste(start, noKeyboardBackSentence + copiedInstead(text));
    co_return finishPaste(start, QStringLiteral("Text ready. Focus changed before insertion."));
}

QCoro::Task<QString> DesktopIntegration::pasteIntoField(std::weak_ptr<DesktopIntegration *> weak, PasteStart start,
                                                        Target t, QString text)
{
    // The first check compares the window and selection, the second the enabled and editable
    // state. Both look the object up again and answer no once it is destroyed.
    QCoro::Task<QString> sending = pasteThroughClipboard(
        std::move(text),
        [weak, t] {
            auto *d = living(weak);
            return d && d->stillFocused(t, false);
        },
        [weak, t] {
            auto *d = living(weak);
            return d && d->stillFocused(t, true);
        },
        {t.pid, 0}, t.field);
    const QString sentence = co_await sending;
    co_return living(weak) ? finishPaste(start, sentence) : sentence;
}

// Waits for the desktop's permission to press keys. Nothing means go on; a sentence ends the
// paste, and awaitKeyboard() passes it to finishPaste().
QCoro::Task<std::optional<QString>> DesktopIntegration::desktopConsent(QString text)
{
    std::weak_ptr<DesktopIntegration *> weak = m_self;
    if (insertionQuestionOpen()) {
        m_keyboardAway = true;
        if (m_deliveryStatus)
            m_deliveryStatus(waitingForDesktopSentence);
    }
    // Cleared just before the wait, so a cancel left over from an earlier delivery cannot end this
    // one.
    m_waitStopped = false;
    QCoro::Task<std::optional<QString>> asking = m_operations.prepareInsertion();
    const std::optional<QString> refused = co_await asking;
    if (auto self = weak.lock(); !self || !*self)
        co_return refused.value_or(textReady);
    // Looked at before the refusal, because a stopped wait may return one too. A user's cancel
    // leaves the clipboard alone; a refusal by the desktop copies the words.
    if (std::exchange(m_waitStopped, false)) {
        m_insertionFailure = InsertionFailure::shortcutUnavailable;
        co_return QStringLiteral("Cancelled. Nothing was typed; your words are in History.");
    }
    if (refused) {
        m_insertionFailure = InsertionFailure::shortcutUnavailable;
        co_return *refused + u' ' + copiedInstead(text);
    }
    co_return std::nullopt;
}

QCoro::Task<QString> DesktopIntegration::typeWords(QString text)
{
    std::weak_ptr<DesktopIntegration *> weak = m_self;
    // Marked before the first key: if typing fails half way, some of the words may already be in
    // the field.
    m_pasteWasDispatched = true;
    m_pasteDispatchedAt = m_operations.now();
    m_typingStopped = false;
    QCoro::Task<std::optional<QString>> typing = m_operations.typeText(text);
    const std::optional<QString> failed = co_await typing;
    if (auto self = weak.lock(); !self || !*self)
        co_return failed.value_or(typedSentence);
    // The session paused under the typing: what went in stays, nothing more goes after it.
    if (std::exchange(m_typingStopped, false)) {
        m_insertionFailure = InsertionFailure::focusChanged;
        co_return QStringLiteral("Cancelled. Typing stopped; your words are in History.");
    }
    co_return failed ? *failed + u' ' + copiedInstead(text) : typedSentence;
}

// Builds one clipboard transaction and runs it in the queue. "validate" and "preflight" are the
// caller's focus checks. The evidence object is shared by the transaction and the handlers below,
// which record whether the target fetched the words or its field changed.
QCoro::Task<QString> DesktopIntegration::pasteThroughClipboard(QString text, std::function<bool()> validate,
                                                               std::function<bool()> preflight,
                                                               std::pair<qint32, quint32> requester,
                                                               std::optional<AccessibleElement> field)
{
    std::weak_ptr<DesktopIntegration *> weak = m_self;
    auto evidence = std::make_shared<PasteEvidence>();
    auto alive = [weak]() -> DesktopIntegration * {
        auto self = weak.lock();
        return self ? *self : nullptr;
    };
    std::shared_ptr<Pasteboard> pasteboard = m_operations.pasteboard();
    // Where fetches are not reported, no request wait is set and the paste can be neither
    // confirmed nor denied.
    if (pasteboard->reportsFetches()) {
        evidence->requestWait = m_pasteRequestWait;
        evidence->quietTime = m_pasteQuietTime;
        evidence->now = m_operations.now;
    }
    PasteTransaction::Platform platform{pasteboard, m_operations.modifierFlags, m_operations.pasteShortcut,
                                        m_operations.postEvent};
    PasteTransaction transaction = PasteTransaction::make(
        platform, std::move(validate), std::move(preflight), m_pasteGracePeriod, evidence, m_operations.pause,
        [alive, requester, field, evidence, words = text] {
            auto *d = alive();
            if (!d)
                return;
            // Marks the paste as sent and sets up the observers that gather evidence about it.
            d->m_pasteWasDispatched = true;
            d->m_pasteDispatchedAt = d->m_operations.now();
            // The handlers hold the evidence weakly, since it will own the function that removes
            // them; strong references both ways would keep it alive.
            std::weak_ptr<PasteEvidence> weakEvidence = evidence;
            auto board = d->m_operations.pasteboard();
            const bool fetchesOnly = board->reportsFetches();
            // Where fetches are told, the field counts only once a manager holds the words.
            auto onChange = [weakEvidence, fetchesOnly](DestinationObservation::Change change) {
                if (auto e = weakEvidence.lock();
                    e && (!fetchesOnly || e->handedOver) && change == DestinationObservation::Change::value)
                    e->valueChanged();
            };
            std::function<void()> stopField;
            if (field) {
                if (auto stop = d->m_operations.observeChanges(requester.first, *field, onChange))
                    stopField = *stop;
            }
            // Remembered for the final sentence: without an observed field, a clipboard manager's
            // takeover is the last thing that can be known.
            evidence->fieldObserved = bool(stopField);
            // The target application's own requests are the evidence: a clipboard manager's are
            // answered and ignored. The target is its process, or its X client where it has none
            // the window system can name.
            board->setRequestHandler([weakEvidence, requester](const PasteboardRequest &request) {
                // A zero on our side matches nothing, so an unknown process or client is not
                // mistaken for the target. Field pastes pass client 0 and go by the process alone.
                const bool target = (requester.first > 0 && request.pid == requester.first)
                                    || (requester.second && request.client == requester.second);
                if (auto e = weakEvidence.lock(); e && target)
                    e->targetRequested(request.fetchedText);
            });
            board->setLossHandler([weakEvidence, board, words] {
                auto e = weakEvidence.lock();
                if (!e)
                    return;
                // Set before ownershipLost() is told, so whatever reacts to the loss already sees
                // whether the new owner holds the same words.
                e->handedOver = PasteboardTypes::holdsText(board->items(), words);
                e->ownershipLost();
            });
            // Undoes all three registrations. Clearing the handlers also drops the reference to
            // the board that the loss handler holds.
            evidence->stopObserving = [stopField, board] {
                board->setRequestHandler({});
                board->setLossHandler({});
                if (stopField)
                    stopField();
            };
        },
        [alive](InsertionFailure failure) {
            if (auto *d = alive())
                d->m_insertionFailure = failure;
        });

    // Named before the await: temporaries inside a co_await expression are not safe with this compiler.
    std::function<void(const QString &)> restored = [alive](const QString &restoreSentence) {
        // The notice is searched for inside the sentence, as other text may surround it.
        auto *d = alive();
        if (d && restoreSentence.contains(PasteTransaction::restoreFailedNotice) && d->m_pasteRestoreFailure)
            d->m_pasteRestoreFailure();
    };
    // Taking the function out first makes a second call harmless, and covers a transaction that
    // ended before it set up observers.
    std::function<void()> finally = [evidence] {
        if (auto stop = std::exchange(evidence->stopObserving, {}))
            stop();
    };
    QCoro::Task<QString> running = m_pasteQueue.run(std::move(transaction), text, std::move(restored), std::move(finally));
    const QString sentence = co_await running;
    if (!alive())
        co_return sentence;
    // Left unset when nothing was dispatched or fetches cannot be seen, which tells "unknown" from
    // "not taken".
    if (m_pasteWasDispatched && evidence->requestWait)
        m_pasteConfirmed = evidence->confirmed;
    // A manager took the words over and no field could show them landing: said as it is.
    if (sentence == PasteTransaction::unconfirmedSentence && evidence->handedOver && !evidence->fieldObserved)
        co_return PasteTransaction::handedOverSentence;
    co_return sentence;
}

QCoro::Task<> DesktopIntegration::settlePasteRestore()
{
    co_await m_pasteQueue.pending();
}

// Captures whatever has the focus now, without website or context reads, and pastes explicitly, so
// an unverifiable field is accepted. The capture's sentence is ignored: a failed capture comes
// back through paste().
QCoro::Task<QString> DesktopIntegration::insertHere(QString text)
{
    captureTarget(false, false);
    co_return co_await paste(std::move(text), true, false, true);
}

bool DesktopIntegration::copy(const QString &text)
{
    return m_operations.pasteboard()->writeText(text, false).has_value();
}

bool DesktopIntegration::copy(const QString &text, const QByteArray &rtf)
{
    // The item is built first; data that is not a rich-text document is refused before the user's
    // clipboard is touched.
    if (!rtf.startsWith("{\\rtf"))
        return false;
    // Both forms go into one item, so the receiving application can choose between plain and rich
    // text.
    PasteboardItem item;
    item.entries.append({PasteboardTypes::plainText, text.toUtf8()});
    item.entries.append({QStringLiteral("text/rtf"), rtf});
    return m_operations.pasteboard()->writeItems({item}).has_value();
}

void DesktopIntegration::openAccessibilitySettings()
{
    m_operations.openAccessibilitySettings();
}

// Several processes can stand for one known application; the first one seen is listed and the rest
// are skipped by their known id. Our own windows are left out.
QList<KnownApplication> DesktopIntegration::availableApplications()
{
    QList<KnownApplication> list;
    QSet<QString> seen;
    for (const RunningApplication &app : m_operations.runningApplications()) {
        if (m_operations.isOwnApplication(app))
            continue;
        const auto known = TargetPolicy::application(app.identifier, app.name);
        if (!known || seen.contains(known->id))
            continue;
        seen.insert(known->id);
        list.append(*known);
    }
    // A stable sort keeps applications with equal names in the order they were reported.
    std::stable_sort(list.begin(), list.end(), [](const KnownApplication &a, const KnownApplication &b) {
        return naturalCompare(a.name, b.name) < 0;
    });
    return list;
}

// Captures the focused field and reads its selected text for a rewrite. It is stricter than
// dictation: a capture with any refusal or without an observer is turned down. The text is kept as
// the original that replaceRewriteSelection() and undoRewrite() rely on.
RewriteSelectionResult DesktopIntegration::captureRewriteSelection()
{
    using Kind = RewriteSelectionError::Kind;
    m_rewriteOriginal.reset();
    m_rewriteUndo.reset();
    const QString name = captureTarget(false, false);
    // Asked first, since a protected field also leaves no target and would otherwise be reported
    // as merely unavailable.
    if (m_targetIsSecure)
        return RewriteSelectionError{Kind::protectedField, {}};
    if (!m_target || m_captureRefusal || !m_stopObservation)
        return RewriteSelectionError{Kind::unavailable,
                                     m_captureRefusal.value_or(QStringLiteral("the app did not allow a verified read."))};
    const std::optional<TextRange64> selection = m_target->selection;
    if (!selection || selection->length < 1)
        return RewriteSelectionError{Kind::noSelection, {}};
    if (selection->length > 12000)
        return RewriteSelectionError{Kind::tooLong, {}};
    if (m_operations.timeout(m_target->field, 0.08) != Err::success)
        return RewriteSelectionError{Kind::unavailable, QStringLiteral("the app answered too slowly.")};
    const AccessibleRead r = m_operations.read(m_target->field, QStringLiteral("AXSelectedText"));
    const QString *text = r.error == Err::success && r.value ? std::get_if<QString>(&*r.value) : nullptr;
    // Both lengths are in UTF-16 units, so a correct answer matches exactly; a difference means
    // the text is not the captured selection.
    if (!text || text->size() != selection->length)
        return RewriteSelectionError{Kind::unavailable,
                                     QStringLiteral("the app returned a different selection than it reported.")};
    if (isBlank(*text))
        return RewriteSelectionError{Kind::noSelection, {}};
    m_rewriteOriginal = *text;
    return RewriteSelection{*text, name};
}

// Tells whether replacing the selection would overwrite the entire field. Only multi-line
// originals are examined. If the length cannot be read the answer is true, so doubt prevents the
// replacement. A selection of 500 in a field of 500 counts, 499 does not.
bool DesktopIntegration::replacesWholeDocument(const Target &t, const QString &original)
{
    if (!containsLineBreak(original) || !t.selection)
        return false;
    if (m_operations.timeout(t.field, 0.08) != Err::success)
        return true;
    const AccessibleRead r = m_operations.read(t.field, QStringLiteral("AXNumberOfCharacters"));
    const double *n = r.error == Err::success && r.value ? std::get_if<double>(&*r.value) : nullptr;
    if (!n)
        return true;
    return double(t.selection->length) >= *n || *n < 0;
}

QCoro::Task<RewriteOutcome> DesktopIntegration::replaceRewriteSelection(QString text)
{
    if (!m_target || !m_rewriteOriginal || !m_target->selection || m_targetChanged) {
        cancelCaptureRetry();
        clearTarget();
        co_return RewriteOutcome::targetChanged;
    }
    const Target t = *m_target;
    const QString original = *m_rewriteOriginal;
    // This outcome and the multiline one below leave the capture and the original in place;
    // nothing has been written.
    if (replacesWholeDocument(t, original))
        co_return RewriteOutcome::wholeDocument;
    // New lines are allowed only where the original had some, as that field has shown that it
    // holds several lines.
    const bool allowNewlines = containsLineBreak(original);
    if (!allowNewlines && containsLineBreak(text))
        co_return RewriteOutcome::multiline;
    std::weak_ptr<DesktopIntegration *> weak = m_self;
    co_await paste(text, true, allowNewlines);
    auto self = weak.lock();
    if (!self || !*self)
        co_return RewriteOutcome::failed;
    if (m_pasteWasDispatched) {
        // Records where the new text should stand: a selection at 40 replaced by 25 units gives
        // the range 40, 25. undoRewrite() compares the field with it before changing anything.
        m_rewriteUndo = RewriteUndo{t.field, {t.selection->location, qint64(text.size())}, text, original, allowNewlines};
        m_rewriteOriginal.reset();
        co_return RewriteOutcome::replaced;
    }
    co_return m_insertionFailure == InsertionFailure::focusChanged ? RewriteOutcome::targetChanged
                                                                   : RewriteOutcome::failed;
}

// Puts the original back, provided the inserted text is still exactly where it was recorded. It
// captures the field, compares the text, selects it, captures again and pastes the original over
// it.
QCoro::Task<bool> DesktopIntegration::undoRewrite()
{
    if (!m_rewriteUndo)
        co_return false;
    // Taken out at once, so there is a single attempt, whether or not it succeeds.
    const RewriteUndo undo = *std::exchange(m_rewriteUndo, std::nullopt);
    std::weak_ptr<DesktopIntegration *> weak = m_self;
    // An earlier paste may still have the clipboard to restore; that finishes before a new capture
    // starts.
    co_await m_pasteQueue.pending();
    auto self = weak.lock();
    if (!self || !*self)
        co_return false;
    // Uses "this" directly, which holds here because it is called between two awaits, after the
    // object was found alive.
    auto fail = [this] {
        cancelCaptureRetry();
        clearTarget();
        return false;
    };
    captureTarget(false, false);
    if (!m_target || m_captureRefusal || m_target->field != undo.field)
        co_return fail();
    if (m_operations.timeout(m_target->field, 0.08) != Err::success)
        co_return fail();
    const AccessibleRead current = m_operations.textInRange(m_target->field, undo.range);
    const QString *text = current.error == Err::success && current.value ? std::get_if<QString>(&*current.value) : nullptr;
    // One edited character is enough to refuse, so the user's later changes are not overwritten.
    if (!text || *text != undo.inserted)
        co_return fail();
    if (m_operations.setSelection(m_target->field, undo.range) != Err::success)
        co_return fail();
    // The first capture holds the old selection. The second takes the new one as its reference and
    // proves that the application really selected the range.
    captureTarget(false, false);
    if (!m_target || m_target->field != undo.field || m_target->selection != undo.range)
        co_return fail();
    co_await paste(undo.original, true, undo.allowNewlines);
    self = weak.lock();
    co_return self && *self && m_pasteWasDispatched;
}

bool DesktopIntegration::rewriteTargetLost() const
{
    return !m_target || m_targetChanged;
}

// Ends the rewrite and forgets the undo as well, so undoRewrite() does nothing afterwards.
void DesktopIntegration::finishRewrite()
{
    m_rewriteOriginal.reset();
    m_rewriteUndo.reset();
    cancelCaptureRetry();
    clearTarget();
}

QString RewriteSelectionError::message() const
{
    switch (kind) {
    case Kind::unavailable:
        // The closing bracket follows the reason directly because the reasons end with their own
        // full stop.
        return QStringLiteral("Quenmar could not read the selection (") + reason + QStringLiteral(") Nothing was changed.");
    case Kind::noSelection:
        return QStringLiteral("Select the text you want to rewrite first. Quenmar did not change anything.");
    case Kind::protectedField:
        return QStringLiteral("Rewrite is off in protected fields and while secure keyboard input is on. Nothing was read.");
    case Kind::tooLong:
        return QStringLiteral("That selection is too long to rewrite. Select less text.");
    }
    Q_UNREACHABLE();
    return {};
}

} // namespace quenmar
