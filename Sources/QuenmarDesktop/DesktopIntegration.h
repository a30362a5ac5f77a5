#pragma once

#include "QuenmarDesktop/AccessibleElement.h"
#include "QuenmarDesktop/Completion.h"
#include "QuenmarDesktop/DesktopDriver.h"
#include "QuenmarDesktop/DestinationObservation.h"
#include "QuenmarDesktop/InsertionFailure.h"
#include "QuenmarDesktop/PasteTransaction.h"
#include "QuenmarDesktop/RewriteDesktopDriving.h"
#include "QuenmarDesktop/WebsiteStyleRules.h"

#include "QuenmarCore/Concurrency/TaskHandle.h"

#include <QHash>
#include <QSet>

#include <memory>

namespace quenmar {

// The destination of a dictation in another application: captures the focused text field,
// inserts by the clipboard and a synthetic paste, copies, and rewrites a selection. Main thread
// only; desktop operations never throw, a refusal is a sentence plus a failure kind.
class DesktopIntegration final : public DesktopDriver, public RewriteDesktopDriving
{
public:
    struct Operations
    {
        std::function<std::optional<RunningApplication>()> frontmost;
        std::function<std::optional<std::function<void()>>(qint32 pid, const AccessibleElement &element,
                                                           std::function<void(DestinationObservation::Change)>)>
            observeChanges;
        std::function<bool(const RunningApplication &)> isOwnApplication;
        std::function<std::optional<QString>(const RunningApplication &)> applicationIdentifier;
        std::function<std::optional<QString>(const RunningApplication &)> applicationName;
        std::function<bool()> trusted;
        std::function<bool()> secureInput;
        std::function<AccessibleRead(const AccessibleElement &, const QString &attribute)> read;
        std::function<AccessibleRead(const AccessibleElement &, TextRange64)> textInRange;
        std::function<int(const AccessibleElement &, TextRange64)> setSelection;
        std::function<int(const AccessibleElement &, double seconds)> timeout;
        std::function<std::pair<int, qint32>(const AccessibleElement &)> pid;
        std::function<double()> now; // uptime seconds
        std::function<std::shared_ptr<Pasteboard>()> pasteboard;
        std::function<void(SyntheticKey)> postEvent;
        std::function<std::optional<QList<SyntheticKey>>()> pasteShortcut;
        std::function<quint32()> modifierFlags;
        std::function<void(qint32 pid)> enableWebAccessibility;
        std::function<std::optional<qint32>()> frontmostPid;
        SleepFunction pause;
        std::function<std::function<void()>(std::function<void(qint32 pid)>)> observeTermination;
        // The application object of a process's accessibility tree.
        std::function<AccessibleElement(qint32 pid)> applicationElement;
        // Whether this session is X11, where other applications can be read and pasted into.
        std::function<bool()> x11Session;
        // What capture says where this session cannot paste into other applications; none: the
        // X11 sentence.
        std::function<QString()> insertionUnavailableSentence;
        std::function<void()> openAccessibilitySettings;
        // Applications with windows, this one included, in the window manager's order.
        std::function<QList<RunningApplication>()> runningApplications;
        // This process holds the keyboard for a moment: its own shortcut's key grab or its own
        // menu. The user's field loses the focus meanwhile without the user choosing another.
        std::function<bool()> ownInputGrab;
        // One of our windows that never asks for the keyboard holds it (the compositor gave it the
        // keyboard on showing it) and gives it back only as it hides: the user's field is not
        // left by the user's choice meanwhile.
        std::function<bool()> ownWindowKeyboard;
        // Waits on events, at most the limit, until that window no longer holds the keyboard; true
        // once it does not.
        std::function<QCoro::Task<bool>(std::chrono::milliseconds)> keyboardReturned;
        // Where the desktop presses the keys on the user's consent: the question asked at a
        // capture (answered later), whether it is open, and its answer awaited before the words go
        // in (none when it allows it, else the sentence).
        std::function<void()> askInsertion;
        std::function<bool()> insertionQuestionOpen;
        // Ends the wait for that answer at once; true when a delivery was waiting.
        std::function<bool()> stopInsertionWait;
        std::function<QCoro::Task<std::optional<QString>>()> prepareInsertion;
        // Where the clipboard cannot be set in the background: the words typed instead of pasted;
        // none when every key went out, else the sentence.
        std::function<QCoro::Task<std::optional<QString>>(QString)> typeText;
        // Stops the words being typed between two keys; true when some were being typed.
        std::function<bool()> stopTyping;
    };

    struct Target
    {
        qint32 pid = 0;
        AccessibleElement root;
        AccessibleElement field;
        AccessibleElement focus;
        std::optional<AccessibleElement> window;
        std::optional<TextRange64> selection;
    };

    struct Refusal
    {
        QString message;
        bool secure = false;
        bool unreadable = false;
        // A terminal's rule: nothing is pasted without the user.
        bool manual = false;
    };

    using FocusResult = std::variant<Target, Refusal>;

    explicit DesktopIntegration(Operations operations, WebsiteStyleRules websiteRules = WebsiteStyleRules::standard());
    ~DesktopIntegration() override;

    // DesktopDriver
    std::optional<QString> targetCleanupContext() override;
    std::optional<QString> targetNotice() const override;
    bool pasteWasDispatched() const override { return m_pasteWasDispatched; }
    bool targetIsSecure() const override { return m_targetIsSecure; }
    std::optional<QString> targetApplicationID() const override { return m_targetApplicationID; }
    std::optional<QString> targetWebsiteHost() const override { return m_targetWebsiteHost; }
    Clock::Duration pasteGracePeriod() const override { return m_pasteGracePeriod; }
    void setPasteGracePeriod(Clock::Duration period) { m_pasteGracePeriod = period; }
    // Where the clipboard tells requests: how long a paste waits for the target's first request.
    Clock::Duration pasteRequestWait() const { return m_pasteRequestWait; }
    void setPasteRequestWait(Clock::Duration wait) { m_pasteRequestWait = wait; }
    // The pause in the target's requests after which its paste counts as finished.
    void setPasteQuietTime(Clock::Duration quiet) { m_pasteQuietTime = quiet; }
    std::optional<bool> pasteConfirmed() const override { return m_pasteConfirmed; }
    std::optional<int> pasteDispatchMilliseconds() const override { return m_pasteDispatchMilliseconds; }
    int pasteAccessibilityReads() const override { return m_pasteAccessibilityReads; }

    QString captureTarget(bool websiteStyles, bool cleanupContext) override;
    void releaseTarget() override;
    void invalidateTarget() override;
    bool copy(const QString &text) override;
    bool copy(const QString &text, const QByteArray &rtf) override;
    void openAccessibilitySettings() override;
    QList<KnownApplication> availableApplications() override;
    void setTargetRefreshHandler(std::function<void(const QString &)> handler) override;
    void setPasteRestoreFailureHandler(std::function<void()> handler) override;
    void setDeliveryStatusHandler(std::function<void(const QString &)> handler) override;
    bool stopWaitingForDesktop() override;
    void interruptDelivery() override;
    QCoro::Task<QString> paste(QString text) override;
    QCoro::Task<QString> insertHere(QString text) override;
    QCoro::Task<> settlePasteRestore() override;

    // RewriteDesktopDriving
    RewriteSelectionResult captureRewriteSelection() override;
    QCoro::Task<RewriteOutcome> replaceRewriteSelection(QString text) override;
    QCoro::Task<bool> undoRewrite() override;
    bool rewriteTargetLost() const override;
    void finishRewrite() override;
    bool rewriteCanUndo() const { return m_rewriteUndo.has_value(); }

    bool accessibilityGranted() const override { return m_operations.trusted(); }
    bool canInsertHere() const { return m_target && !m_targetIsSecure; }
    std::optional<InsertionFailure> insertionFailure() const override { return m_insertionFailure; }
    std::optional<InsertionFailure> captureFailure() const { return m_captureFailure; }
    std::optional<QString> captureRefusal() const { return m_captureRefusal; }
    const std::optional<Target> &target() const { return m_target; }
    // An application that offers assistive technologies nothing: its window takes the words
    // through the clipboard and Ctrl+V, and only its own fetch says they landed.
    const std::optional<RunningApplication> &windowTarget() const { return m_windowTarget; }
    bool targetChanged() const { return m_targetChanged; }
    // A focus change that is being checked once the focus has settled.
    bool focusCheckPending() const { return m_focusCheck && !m_focusCheck->isDone(); }
    bool hasCaptureRetry() const { return m_captureRetry.has_value(); }
    int readCount() const { return m_readCounter->count; }

    static bool requiresManualDelivery(const std::optional<QString> &identifier);
    static const QString typedSentence;
    // What the dictation says while the desktop's question holds its words.
    static const QString waitingForDesktopSentence;

private:
    struct ReadCounter
    {
        int count = 0;
    };
    struct RewriteUndo
    {
        AccessibleElement field;
        TextRange64 range;
        QString inserted;
        QString original;
        bool allowNewlines = false;
    };
    class FocusSearch;

    enum class FocusAnswer { same, elsewhere, unanswered };

    FocusResult focused(const RunningApplication &application, double budgetSeconds, double perRead);
    QString captureOnce(bool websiteStyles, bool cleanupContext);
    QString refuseCapture(const QString &message, InsertionFailure failure);
    void clearTarget();
    void cancelCaptureRetry();
    void targetDidChange(DestinationObservation::Change change);
    std::optional<QString> websiteHost(const Target &t);
    std::optional<QString> context(const Target &t);
    bool stillFocused(const Target &t, bool beforeClipboard);
    // `activeWindow`: the captured window must be the application's active one as well.
    FocusAnswer focusAnswer(const Target &t, bool beforeClipboard, bool activeWindow = false);
    // `returnWait`: how long a field the keyboard left (for our bubble or the desktop's dialog) is
    // given to get it back before "elsewhere" counts.
    static QCoro::Task<bool> confirmFocus(std::weak_ptr<DesktopIntegration *> self, Target t, bool beforeClipboard,
                                          std::stop_token stop, double returnWait = 0, bool activeWindow = false);
    bool insertionQuestionOpen() const
    {
        return m_operations.insertionQuestionOpen && m_operations.insertionQuestionOpen();
    }
    double answerBound(qint32 pid) const;
    void noteAnswer(qint32 pid, bool answered, double elapsed);
    FocusAnswer selectionAnswer(const Target &t, double deadline);
    bool windowStillFocused(const RunningApplication &app);
    bool turnedOff(const AccessibleRead &r);
    bool selectionUnchanged(const Target &t);
    bool replacesWholeDocument(const Target &t, const QString &original);
    std::optional<qint32> frontmostPidOf() const;
    // `separate`: a dictation's words, which follow readable text before the caret after a space.
    QCoro::Task<QString> paste(QString text, bool explicitly, bool allowNewlines, bool separate = false);
    // The desktop's answer before the words go in; the sentence to end the paste with when they
    // do not (refused, cancelled, paused), none when they may.
    QCoro::Task<std::optional<QString>> desktopConsent(QString text);
    // The words typed through the desktop, and what that ended with.
    QCoro::Task<QString> typeWords(QString text);
    // A paste's other steps. Each that can end it gives the sentence it ends with (its figures kept
    // and its capture let go while this instance lives), or none to go on.
    struct PasteStart
    {
        double at = 0;
        int reads = 0;
    };
    PasteStart beginPaste();
    QString finishPaste(const PasteStart &start, QString sentence);
    std::optional<QString> refuseWords(const PasteStart &start, const QString &text, bool allowNewlines);
    QCoro::Task<std::optional<QString>> awaitKeyboard(std::weak_ptr<DesktopIntegration *> weak, PasteStart start,
                                                      QString text, bool explicitly);
    std::optional<QString> refuseLostCapture(const PasteStart &start, const QString &text, bool explicitly);
    QCoro::Task<QString> pasteIntoWindow(std::weak_ptr<DesktopIntegration *> weak, PasteStart start, QString text);
    QCoro::Task<std::optional<QString>> awaitFieldKeyboard(std::weak_ptr<DesktopIntegration *> weak, PasteStart start,
                                                           Target t, QString text);
    QCoro::Task<QString> pasteIntoField(std::weak_ptr<DesktopIntegration *> weak, PasteStart start, Target t,
                                        QString text);
    bool followsWordOrSentence(const Target &t);
    // Copies words the desktop did not take, and says where they are.
    QString copiedInstead(const QString &text);
    // The clipboard, the paste shortcut and the restore, with the evidence of the requester
    // (its pid, else its window-system client) and of the field where there is one.
    QCoro::Task<QString> pasteThroughClipboard(QString text, std::function<bool()> validate,
                                               std::function<bool()> preflight, std::pair<qint32, quint32> requester,
                                               std::optional<AccessibleElement> field);
    bool ownInputGrab() const { return m_operations.ownInputGrab && m_operations.ownInputGrab(); }
    bool ownWindowKeyboard() const { return m_operations.ownWindowKeyboard && m_operations.ownWindowKeyboard(); }
    void checkFocusWhenSettled();
    QCoro::Task<> settleFocus();
    static QCoro::Task<> checkFocus(std::weak_ptr<DesktopIntegration *> self, std::shared_ptr<Completion> done,
                                    std::stop_token stop);
    static QCoro::Task<> retryCapture(std::weak_ptr<DesktopIntegration *> self, qint32 pid, bool websiteStyles,
                                      bool cleanupContext, std::stop_token stop);

    std::optional<Target> m_target;
    std::optional<RunningApplication> m_windowTarget;
    std::function<void()> m_stopObservation;
    bool m_targetChanged = false;
    bool m_captureUnreadable = false;
    std::function<void(const QString &)> m_targetRefreshed;
    std::optional<QString> m_capturedCleanupContext;
    bool m_pasteWasDispatched = false;
    std::optional<TaskHandle> m_captureRetry;
    // How long each app has needed to answer a focus check lately.
    QHash<qint32, double> m_answerBounds;
    std::optional<TaskHandle> m_focusCheckTask;
    std::shared_ptr<Completion> m_focusCheck;
    std::function<void()> m_stopTerminationObserver;
    std::optional<QString> m_capturedApplicationName;
    std::optional<qint32> m_capturedPid;
    QSet<qint32> m_accessibilityRequested;
    std::optional<QString> m_captureRefusal;
    std::optional<InsertionFailure> m_captureFailure;
    std::optional<InsertionFailure> m_insertionFailure;
    Operations m_operations;
    WebsiteStyleRules m_websiteRules;
    bool m_targetIsSecure = false;
    std::optional<QString> m_targetApplicationID;
    std::optional<QString> m_targetWebsiteHost;
    Clock::Duration m_pasteGracePeriod = std::chrono::milliseconds(1500);
    Clock::Duration m_pasteRequestWait = std::chrono::milliseconds(5000);
    Clock::Duration m_pasteQuietTime = std::chrono::milliseconds(1000);
    std::optional<bool> m_pasteConfirmed;
    PasteQueue m_pasteQueue;
    std::shared_ptr<ReadCounter> m_readCounter = std::make_shared<ReadCounter>();
    std::optional<double> m_pasteDispatchedAt;
    std::optional<int> m_pasteDispatchMilliseconds;
    int m_pasteAccessibilityReads = 0;
    std::optional<QString> m_rewriteOriginal;
    std::optional<RewriteUndo> m_rewriteUndo;
    std::function<void()> m_pasteRestoreFailure;
    std::function<void(const QString &)> m_deliveryStatus;
    // Since the capture the keyboard left the field for a moment not of the user's choosing (our
    // bubble, the desktop's question).
    bool m_keyboardAway = false;
    // The user cancelled while the words waited on the desktop's question.
    bool m_waitStopped = false;
    bool m_typingStopped = false;
    // Handlers hold this weakly: it is reset when the instance goes.
    std::shared_ptr<DesktopIntegration *> m_self = std::make_shared<DesktopIntegration *>(this);
};

} // namespace quenmar
