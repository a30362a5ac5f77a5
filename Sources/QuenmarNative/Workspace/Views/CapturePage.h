#pragma once

#include "QuenmarNative/Workspace/CaptureHistoryHooks.h"
#include "QuenmarNative/Workspace/Views/CaptureRules.h"

#include <QPointer>
#include <QWidget>

#include <functional>

class QHBoxLayout;
class QMenu;
class QVBoxLayout;

namespace quenmar {

class AppModel;
class AudioLevelView;
class CaptureControls;
class DictationDocumentView;
class LiveDictationView;
class SymbolLabel;
class TranscriptSegmentList;
class WorkspaceButton;
class WorkspaceCard;
class WorkspaceChip;
class WorkspaceHistoryPager;
class WorkspaceKeyCaps;
class WorkspaceLabel;
class WorkspaceSectionHeader;
class WorkspaceState;
class WorkspaceSymbolTile;

// The capture page of the Dictation and Meeting notes pages: the speech set-up card, the hero with
// the phase, the meter and the controls, the current transcript with the language suggestion, the
// record-now details and the recent items. It reads the model and the window's state on every
// render and keeps nothing of its own but what it drew last.
class CapturePage : public QWidget
{
    Q_OBJECT
public:
    // `changed` asks the window to render after a control changed its state.
    CapturePage(AppModel &model, WorkspaceState &state, const CaptureHistoryHooks &hooks, std::function<void()> changed,
                QWidget *parent = nullptr);
    ~CapturePage() override;

    void render();
    // The hero's meter alone, for readers that watch it.
    AudioLevelView *meter() const { return m_meter; }

private:
    void buildSetup(QVBoxLayout *column);
    void buildHero(QVBoxLayout *column);
    void buildTranscript(QVBoxLayout *column);
    void buildProcessingDetails(QVBoxLayout *column);
    void buildRecent(QVBoxLayout *column);
    void renderHero(const CaptureInputs &in);
    void renderTranscript(const CaptureInputs &in);
    void renderRecent(const CaptureInputs &in);
    void renderLanguage(const CaptureInputs &in);
    void renderDocument(const SavedTranscript &last);
    void rebuildRecentRows(const QList<SavedTranscript> &items);
    void openItem(const SavedTranscript &item);

    AppModel &m_model;
    WorkspaceState &m_state;
    const CaptureHistoryHooks &m_hooks;
    std::function<void()> m_changed;
    QPointer<QMenu> m_rowMenu;
    QVBoxLayout *m_column = nullptr;

    // Set-up card.
    WorkspaceCard *m_setup = nullptr;
    WorkspaceSectionHeader *m_setupHeader = nullptr;
    WorkspaceButton *m_tryAgain = nullptr;
    WorkspaceButton *m_soundSettings = nullptr;
    WorkspaceButton *m_openSpeech = nullptr;

    // Hero.
    WorkspaceCard *m_hero = nullptr;
    QHBoxLayout *m_topRow = nullptr;
    WorkspaceChip *m_chip = nullptr;
    CaptureRules::Chip m_chipShown;
    QWidget *m_source = nullptr;
    QWidget *m_sourceSymbol = nullptr;
    WorkspaceLabel *m_sourceText = nullptr;
    WorkspaceLabel *m_elapsed = nullptr;
    WorkspaceLabel *m_title = nullptr;
    WorkspaceLabel *m_description = nullptr;
    QWidget *m_idleControls = nullptr;
    QVBoxLayout *m_idleControlsColumn = nullptr;
    QWidget *m_busyControls = nullptr;
    CaptureControls *m_controls = nullptr;
    QWidget *m_keyHint = nullptr;
    WorkspaceKeyCaps *m_keyCaps = nullptr;
    WorkspaceLabel *m_keyHintText = nullptr;
    WorkspaceButton *m_shortcutSetup = nullptr;
    AudioLevelView *m_meter = nullptr;
    WorkspaceLabel *m_status = nullptr;
    WorkspaceLabel *m_countdown = nullptr;
    bool m_countdownWarning = false;
    WorkspaceLabel *m_allowanceLine = nullptr;
    SymbolLabel *m_delivery = nullptr;

    // Current transcript.
    WorkspaceCard *m_transcript = nullptr;
    WorkspaceButton *m_copy = nullptr;
    QWidget *m_documentSlot = nullptr;
    DictationDocumentView *m_document = nullptr;
    TranscriptSegmentList *m_segments = nullptr;
    QWidget *m_liveLine = nullptr;
    WorkspaceLabel *m_liveLineText = nullptr;
    LiveDictationView *m_live = nullptr;
    QWidget *m_liveBottom = nullptr;
    WorkspaceLabel *m_text = nullptr;
    WorkspaceLabel *m_placeholder = nullptr;
    QWidget *m_historyOff = nullptr;
    QWidget *m_language = nullptr;
    WorkspaceLabel *m_languageText = nullptr;
    WorkspaceButton *m_languageSwitch = nullptr;

    // Record-now details.
    WorkspaceButton *m_detailsToggle = nullptr;
    WorkspaceCard *m_details = nullptr;
    WorkspaceSectionHeader *m_detailsHeader = nullptr;
    WorkspaceChip *m_limitChip = nullptr;
    double m_limitShown = -1;

    // Recent items.
    QWidget *m_recent = nullptr;
    WorkspaceLabel *m_recentTitle = nullptr;
    WorkspaceButton *m_search = nullptr;
    WorkspaceButton *m_import = nullptr;
    QWidget *m_recentEmpty = nullptr;
    WorkspaceSymbolTile *m_recentEmptyTile = nullptr;
    WorkspaceLabel *m_recentEmptyTitle = nullptr;
    WorkspaceLabel *m_recentEmptyDetail = nullptr;
    QWidget *m_recentList = nullptr;
    QVBoxLayout *m_recentRows = nullptr;
    WorkspaceHistoryPager *m_recentPager = nullptr;
    QList<SavedTranscript> m_recentShown;
    bool m_recentMenus = false;
    QWidget *m_recordings = nullptr;
};

} // namespace quenmar
