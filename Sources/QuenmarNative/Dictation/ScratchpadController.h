#pragma once

#include "QuenmarNative/Dictation/EditorDictation.h"
#include "QuenmarNative/Dictation/ScratchpadHost.h"

#include "QuenmarCore/Concurrency/Clock.h"
#include "QuenmarCore/History/TextFormatting.h"
#include "QuenmarCore/Settings/SettingsChoices.h"
#include "QuenmarCore/Store/NativeStore.h"

#include <QCoroTask>
#include <QObject>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

namespace quenmar {

class KeptTask;

// The Notepad's one draft while the program runs: every edit is saved after a short pause, never
// over a stored draft that changed behind it, and a rewrite of the whole draft is offered as a
// separate suggestion the user applies or discards.
class ScratchpadController : public QObject
{
    Q_OBJECT
public:
    static constexpr qsizetype draftLimit = FormattedText::maximumLength; // UTF-16 units
    using Rewrite = ScratchpadHost::Rewrite;

    explicit ScratchpadController(EditorDictation *dictation, const Clock &clock = Clock::continuous(),
                                  QObject *parent = nullptr);
    // With the model behind it, for the Notepad's dictation and rewrite commands.
    ScratchpadController(EditorDictation *dictation, std::unique_ptr<ScratchpadHost> host, const Clock &clock,
                         QObject *parent = nullptr);
    ~ScratchpadController() override;

    EditorDictation &dictation() const { return *m_dictation; }
    const FormattedText &document() const { return m_document; }
    const FormattedText &savedDocument() const { return m_savedDocument; }
    bool loaded() const { return m_loaded; }
    bool saving() const { return m_saving; }
    const std::optional<QString> &saveError() const { return m_saveError; }
    const std::optional<QString> &rewriteError() const { return m_rewriteError; }
    bool rewriting() const { return m_rewriting; }
    const std::optional<FormattedText> &suggestionDocument() const { return m_suggestion; }
    // Called after every write that reached the store.
    std::function<void()> onSaved;

    QCoro::Task<> load(std::shared_ptr<NativeStore> store);
    QCoro::Task<> reloadSaved();
    void update(FormattedText value);
    void save();
    void appendDictation(const QString &text);
    // Finishes the Notepad dictation and waits for the last write: true when nothing is left unsaved.
    QCoro::Task<bool> flush();
    void rewrite(WritingStyle style, Rewrite operation);
    void editSuggestion(FormattedText value);
    void applySuggestion();
    void cancelRewrite();
    // The Notepad's commands: dictation into the draft (a second press finishes it), and a rewrite
    // of the draft with the settings' engine. Both need the host.
    void toggleDictation();
    void rewriteDraft();
    // The running save, for those who wait on it.
    const std::shared_ptr<KeptTask> &saveTask() const { return m_saveTask; }

Q_SIGNALS:
    void changed();

private:
    QCoro::Task<bool> runSave(std::stop_token stop);
    QCoro::Task<bool> runRewrite(QUuid token, FormattedText source, WritingStyle style, Rewrite operation);
    // The sentence that refuses a document, or none when it may be stored.
    static std::optional<QString> refusal(const FormattedText &value);

    EditorDictation *m_dictation;
    std::unique_ptr<ScratchpadHost> m_host;
    const Clock &m_clock;
    std::shared_ptr<NativeStore> m_store;
    FormattedText m_document;
    FormattedText m_savedDocument;
    bool m_loaded = false;
    bool m_saving = false;
    std::optional<QString> m_saveError;
    std::optional<QString> m_rewriteError;
    bool m_rewriting = false;
    std::optional<FormattedText> m_suggestion;
    std::optional<FormattedText> m_suggestionSource;
    std::shared_ptr<KeptTask> m_saveTask;
    std::shared_ptr<KeptTask> m_rewriteTask;
    QUuid m_rewriteID = QUuid::createUuid();
};

} // namespace quenmar
