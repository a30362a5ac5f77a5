#pragma once

#include "QuenmarNative/Model/State/PageHost.h"

#include "QuenmarDesktop/GlobalHotkeys.h"

#include <QCoroTask>
#include <QList>
#include <QString>
#include <QUuid>

#include <memory>
#include <optional>

namespace quenmar {

class AccountController;
class DesktopDriver;
class DictionaryImportDraft;
class KeptTask;
class TextRefining;
struct QuitState;
struct Services;
struct SpeechSetupNotice;

// What the settings cards see of the model besides the published records: the settings they
// write, why they are locked, the shortcut's and the speech set-up's sentences, the dictionary
// import, the kept audio, and the desktop and services their buttons reach.
class SettingsPageHost : public virtual PageHost
{
public:
    virtual const ShortcutState &shortcuts() const = 0;
    virtual const SettingsState &settingsState() const = 0;
    virtual const QuitState &quitState() const = 0;
    virtual const Services &services() const = 0;
    virtual DesktopDriver &desktop() const = 0;
    virtual AccountController &account() const = 0;
    virtual TextRefining &refiner() const = 0;
    virtual void setSettings(NativeSettings settings) = 0;

    // The dictation shortcut, as the cards say it.
    virtual std::optional<ShortcutReadiness> dictationShortcutReason() const = 0;
    virtual QString dictationShortcutHint() const = 0;
    virtual QString dictationShortcutDescription() const = 0;
    virtual QString dictationShortcutInstructions() const = 0;
    // The dictation key the views name: ours on X11, the one the desktop gave on Wayland, empty
    // where no key reaches the program.
    virtual QString dictationKeyLabel() const = 0;
    // The hide key and the voice rewrite key as the views name them, in the same way: empty where
    // that key does not reach the program (Off, or not given by the desktop).
    virtual QString hideKeyLabel() const = 0;
    virtual QString rewriteKeyLabel() const = 0;
    // Words would go into other apps here but the desktop's accessibility switch is off.
    virtual bool accessibilitySwitchNeeded() const = 0;
    // Turns the switch on, and the window's notice says how that went.
    virtual void turnOnAccessibility() = 0;

    // Speech: what on-device speech still needs, a fresh check, the desktop's sound settings.
    virtual SpeechSetupNotice speechSetupNotice() const = 0;
    virtual void refreshAvailability() = 0;
    virtual void openSoundSettings() = 0;

    // Cloud speech, the dictionary and its import, the vocabulary the history suggests.
    virtual void removeCloudKey() = 0;
    virtual DictionaryImportDraft &dictionaryImport() const = 0;
    virtual bool dictionaryImportLocked() const = 0;
    virtual bool beginDictionaryImport(bool fromClipboard) = 0;
    virtual void acceptVocabularySuggestion(QUuid id) = 0;
    virtual void dismissVocabularySuggestion(QUuid id) = 0;

    // Kept dictation audio.
    virtual QString keptAudioDirectory() const = 0;
    virtual int dictationClipsOverBudget(qint64 megabytes) const = 0;
    virtual const std::shared_ptr<KeptTask> &audioExportWork() const = 0;
    virtual QCoro::Task<> exportAudio(QList<SavedTranscript> records) = 0;
    virtual void deleteKeptAudio() = 0;
};

} // namespace quenmar
