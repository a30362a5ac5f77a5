/*
 * Declares the modal dialogs that edit a speaker's name, link speakers and edit the personal notes
 * of a saved meeting. Each sheet holds its logic object by value; that object keeps the draft,
 * decides what is locked and runs the save, while the sheet holds the widgets. The shared base
 * asks the sheet two things: dismissible(), answered from the logic, and render(), which each
 * sheet implements for its own input.
 */
#pragma once

#include "QuenmarNative/Meetings/Views/MeetingEditors.h"

#include <QDialog>

class QCheckBox;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QVBoxLayout;

namespace quenmar {

class CloudSyncEditorGuard;
class WorkspaceLabel;

// The shared frame of the editing sheets: window-modal, closed only by their buttons while a
// save runs or while the user has typed.
class MeetingEditorSheet : public QDialog
{
    Q_OBJECT
public:
    void reject() override;

protected:
    MeetingEditorSheet(MeetingsPageHost &model, int width, int spacing, const QString &title, const QString &explanation,
                       QWidget *parent);
    // Pure virtual, as is render(): neither may be called from the base constructor, because the
    // derived sheet and the logic it reads do not exist yet at that point.
    virtual bool dismissible() const = 0;
    virtual void render() = 0;
    // The error line and the bottom row under the sheet's input.
    void finish(const QString &saveLabel, const QString &saveIdentifier);
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    // Closes the sheet once the save it started succeeded.
    QCoro::Task<> settle(QCoro::Task<bool> saving);

    MeetingsPageHost &m_model;
    QVBoxLayout *m_column;
    WorkspaceLabel *m_explanation;
    // This pointer and the two buttons start null, so code that can run before they are assigned
    // must test them.
    WorkspaceLabel *m_error = nullptr;
    QPushButton *m_cancel = nullptr;
    QPushButton *m_save = nullptr;
    bool m_closing = false;

private:
    CloudSyncEditorGuard *m_guard;
};

class MeetingSpeakerEditor : public MeetingEditorSheet
{
    Q_OBJECT
public:
    MeetingSpeakerEditor(MeetingsPageHost &model, QUuid transcriptID, MeetingSpeaker speaker, QWidget *parent = nullptr);
    MeetingSpeakerEditorLogic &logic() { return m_logic; }
    void save();

protected:
    bool dismissible() const override { return m_logic.dismissible(); }
    void render() override;
    void showEvent(QShowEvent *event) override;

private:
    // Destroyed together with the sheet, even while a save is waiting. The save notices this
    // through its QPointer and then leaves the members alone.
    MeetingSpeakerEditorLogic m_logic;
    QLineEdit *m_name;
};

class MeetingSpeakerLinkEditor : public MeetingEditorSheet
{
    Q_OBJECT
public:
    MeetingSpeakerLinkEditor(MeetingsPageHost &model, SavedTranscript transcript, QSet<QUuid> initialSelection,
                             QString initialName, QWidget *parent = nullptr);
    MeetingSpeakerLinkEditorLogic &logic() { return m_logic; }
    void save();

protected:
    // Only a running save counts here: a changed selection or name leaves the sheet dismissible,
    // unlike in the name and notes sheets.
    bool dismissible() const override { return m_logic.dismissible(); }
    void render() override;
    void showEvent(QShowEvent *event) override;

private:
    MeetingSpeakerLinkEditorLogic m_logic;
    QList<QCheckBox *> m_boxes;
    QLineEdit *m_name;
    QWidget *m_content;
};

class MeetingNotesEditor : public MeetingEditorSheet
{
    Q_OBJECT
public:
    MeetingNotesEditor(MeetingsPageHost &model, QUuid transcriptID, QString initialNotes, QWidget *parent = nullptr);
    MeetingNotesEditorLogic &logic() { return m_logic; }
    void save();

protected:
    bool dismissible() const override { return m_logic.dismissible(); }
    void render() override;
    void showEvent(QShowEvent *event) override;

private:
    MeetingNotesEditorLogic m_logic;
    QPlainTextEdit *m_editor;
};

} // namespace quenmar
