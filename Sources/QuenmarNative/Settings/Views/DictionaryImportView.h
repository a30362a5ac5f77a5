/*
 * Splits the word import into a rule object, which works on the draft owned by the model, and a
 * widget that draws snapshots of it. User actions go from widget to panel to draft, and the
 * draft's change signal brings the widget back to read a new snapshot.
 */
#pragma once

#include "QuenmarNative/Settings/DictionaryImportDraft.h"

#include <QWidget>

#include <functional>
#include <optional>

class QComboBox;
class QPlainTextEdit;
class QVBoxLayout;

namespace quenmar {

class SettingsPageHost;
class DialogService;
class KeptTask;
class WorkspaceButton;
class WorkspaceLabel;

// What the import panel shows of its draft.
struct DictionaryImportPanelState
{
    bool locked = false;
    bool busy = false;
    int format = 0;
    QString text;
    std::optional<QString> error;
    // Set only while the draft has a preview; the view shows the preview and the add button by it.
    std::optional<QString> summary;
    QList<Personalization::DictionaryImportEntry> entries;
    QString addTitle;
    bool addEnabled = false;

    friend bool operator==(const DictionaryImportPanelState &, const DictionaryImportPanelState &) = default;
};

// The panel's rules over the model's one draft; the file chooser's completion included.
class DictionaryImportPanel
{
public:
    // add: the page's import-add action.
    DictionaryImportPanel(SettingsPageHost &model, std::function<void()> add);
    ~DictionaryImportPanel();
    // A copy would share m_alive, so destroying one panel would mark the other as gone too.
    DictionaryImportPanel(const DictionaryImportPanel &) = delete;
    DictionaryImportPanel &operator=(const DictionaryImportPanel &) = delete;

    static QStringList formatLabels();
    // "12 new entries · 1 duplicate skipped".
    static QString summary(const DictionaryImportDraft::Preview &preview);

    DictionaryImportPanelState state() const;
    void paste();
    void chooseFile();
    void chooseFormat(int index);
    void edit(const QString &text);
    void review();
    void add();
    void cancel();
    // Completes when the chooser's answer and the read it started have been handled.
    QCoro::Task<> chooserFinished();
    // Holds a token from chooseFile until the chooser's answer is taken up.
    const std::optional<QUuid> &fileSelection() const { return m_fileSelection; }

private:
    static QCoro::Task<bool> runChooser(DictionaryImportPanel *panel, QUuid token, std::shared_ptr<bool> alive,
                                        std::shared_ptr<DialogService> dialogs);
    bool locked() const;

    SettingsPageHost &m_model;
    // A reference to the model's draft, so text and preview are not lost with the panel.
    DictionaryImportDraft &m_draft;
    std::function<void()> m_add;
    std::optional<QUuid> m_fileSelection;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true); // the chooser may answer after the panel went
    std::shared_ptr<KeptTask> m_chooser;
};

class DictionaryImportView : public QWidget
{
    Q_OBJECT
public:
    DictionaryImportView(SettingsPageHost &model, std::function<void()> add, QWidget *parent = nullptr);
    DictionaryImportPanel &panel() { return m_panel; }
    void renderNow();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void scheduleRender();

    // Declared before m_format, whose callback uses it; likewise m_preview comes before m_summary,
    // which is created as its child.
    DictionaryImportPanel m_panel;
    // Empty until the first draw, which therefore cannot be skipped as unchanged.
    std::optional<DictionaryImportPanelState> m_shown;
    // True while a redraw is queued.
    bool m_pending = false;
    WorkspaceButton *m_paste;
    WorkspaceButton *m_choose;
    QComboBox *m_format;
    QPlainTextEdit *m_editor;
    WorkspaceLabel *m_error;
    WorkspaceLabel *m_reading;
    QWidget *m_preview;
    WorkspaceLabel *m_summary;
    QVBoxLayout *m_previewRows;
    WorkspaceButton *m_review;
    WorkspaceButton *m_add;
};

} // namespace quenmar
