#pragma once

#include "QuenmarNative/Base/SelectionAction.h"
#include "QuenmarNative/Account/CloudSyncHost.h"

#include "QuenmarCore/History/SavedTranscript.h"

#include <QCoroTask>
#include <QList>
#include <QString>
#include <QUuid>

#include <optional>

namespace quenmar {

class Clock;

// A correction made from words selected in a saved transcript: whether it was saved, and the text.
struct SelectionCorrection
{
    bool done = false;
    QString text;
};

// What the saved dictation's views (the document, its correction editor, the row menu, the
// selection sheet) see of the model: the records they show, why they are locked, and the
// operations their buttons start.
class HistoryPageHost : public virtual CloudSyncHost
{
public:
    // What they read besides the published records.
    virtual quint64 errorWrites() const = 0;
    // The account backup is applying changes from another computer; and its changes.
    virtual bool applyingRemoteChanges() const = 0;
    virtual QMetaObject::Connection onBackupChanged(QObject *context, std::function<void()> react) = 0;
    virtual const Clock *continuousClock() const = 0;

    // Why an entry is off.
    virtual bool rowMenuLocked() const = 0;
    virtual bool canContinueDictation() const = 0;
    virtual bool canRetranscribe() const = 0;
    virtual bool hasDictationClip(const SavedTranscript &record) const = 0;
    virtual std::optional<QString> deleteBlocker(const QUuid &meeting) const = 0;

    // What they start.
    virtual bool copy(const SavedTranscript &transcript, bool raw) = 0;
    virtual void continueDictation(const QUuid &transcriptID) = 0;
    virtual QCoro::Task<> exportTranscript(SavedTranscript transcript, bool includeOriginal, bool raw) = 0;
    virtual QCoro::Task<> exportAudio(QList<SavedTranscript> records) = 0;
    virtual void requestRetranscribe(const SavedTranscript &record) = 0;
    virtual QCoro::Task<> undoRetranscribe() = 0;
    virtual void summarizeDictation(const SavedTranscript &transcript) = 0;
    virtual void cancelDictationSummary() = 0;
    virtual QCoro::Task<bool> correctDictation(QUuid transcriptID, qint64 expectedSourceRevision, QString text,
                                               std::optional<TextFormatting> formatting) = 0;

    // Commands on selected words, and the sheet and notice they answer through.
    virtual void handleSelection(SelectionAction action, QString text, std::optional<QUuid> transcriptID) = 0;
    virtual QCoro::Task<std::optional<QString>> saveSelectionSnippet(QString trigger, QString text) = 0;
    virtual QCoro::Task<SelectionCorrection> correctSelection(QUuid transcriptID, QString heard, QString corrected) = 0;
    virtual const std::optional<QString> &selectionNotice() const = 0;
    virtual void setSelectionNotice(std::optional<QString> notice) = 0;
    virtual const std::optional<SelectionRequest> &selectionRequest() const = 0;
    virtual void setSelectionRequest(std::optional<SelectionRequest> request) = 0;
};

} // namespace quenmar
