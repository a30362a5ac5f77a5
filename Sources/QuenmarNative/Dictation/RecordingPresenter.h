#pragma once

#include "QuenmarNative/Dictation/RecordingBubblePresentation.h"
#include "QuenmarNative/Dictation/RecordingPresenterHost.h"

#include <QCoroTask>
#include <QObject>

#include <functional>
#include <memory>
#include <optional>
#include <tuple>
#include <utility>

namespace quenmar {

// The floating recording bubble's side of the session: the presentation it draws, rebuilt from the
// model's records, and what its buttons do. It sees the model only through the host.
class RecordingPresenter : public QObject
{
    Q_OBJECT
public:
    explicit RecordingPresenter(std::unique_ptr<RecordingPresenterHost> host, QObject *parent = nullptr);
    ~RecordingPresenter() override;

    // The presentation, rebuilt on every change of its inputs; counted for its readers.
    const std::optional<RecordingBubblePresentation> &presentation() const { return m_presentation; }
    int refreshes() const { return m_refreshes; }
    void refresh();
    void clear();

    // What the bubble says.
    std::optional<QString> modeCopy(const QUuid &session) const;
    QString dictatingStatus() const;
    bool accountAlertsSuppressed() const;
    QString meetingInterimText() const;
    QString deliveryMessage() const;

    // The bubble's buttons.
    void finish(const QUuid &session);
    void cancel(const QUuid &session);
    void dismiss(const QUuid &session);
    void copyReady(const QUuid &session);
    void openReady(const QUuid &session, const std::function<void()> &reveal);
    void insertReady(const QUuid &session);
    void pasteRestoreFailed();
    // No editor may dictate while hidden, quitting or updating.
    bool editorsBlocked() const;

private:
    QCoro::Task<> runInsert(SavedTranscript transcript, QUuid session);
    void publish(std::optional<RecordingBubblePresentation> value, char rule);
    // The mode line of that session; none when it has none.
    const QString *modeLine(const QUuid &session) const;

    std::unique_ptr<RecordingPresenterHost> m_host;
    int m_refreshes = 0;
    std::optional<RecordingBubblePresentation> m_presentation;
    mutable std::pair<QString, QString> m_holdLine;                           // key name, hold-to-talk line
    mutable std::tuple<qint64, QString, QString> m_handsFreeLine{-1, {}, {}}; // second, key name, line
};

} // namespace quenmar
