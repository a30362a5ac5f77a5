#pragma once

#include "QuenmarSync/SyncInstructions.h"

#include <QPointer>
#include <QWidget>

class QPlainTextEdit;
class QStackedLayout;

namespace quenmar {

class InstructionsStore;
class WorkspaceButton;
class WorkspaceLabel;

// The account's custom instructions, one per writing style and one for summaries: everything
// shown comes from the store, which loads, keeps the draft and saves it against its revision.
class InstructionsSettings : public QWidget
{
    Q_OBJECT
public:
    explicit InstructionsSettings(InstructionsStore *store, QWidget *parent = nullptr);

    // The text as it may enter the draft: at most 500 UTF-16 units, cut by whole characters.
    static QString limited(const QString &text);

protected:
    void showEvent(QShowEvent *event) override;

private:
    struct Field
    {
        InstructionTarget target;
        QPlainTextEdit *editor;
        WorkspaceLabel *counter;
    };
    void render();
    void load();

    QPointer<InstructionsStore> m_store;
    QWidget *m_loaded;
    QWidget *m_failed;
    WorkspaceLabel *m_failure;
    WorkspaceLabel *m_signedOut;
    QList<Field> m_fields;
    WorkspaceButton *m_save;
    WorkspaceButton *m_discard;
    WorkspaceLabel *m_status;
    WorkspaceLabel *m_error;
};

// The capture strip's line while the instructions could not be loaded.
class InstructionsNote : public QWidget
{
    Q_OBJECT
public:
    explicit InstructionsNote(InstructionsStore *store, QWidget *parent = nullptr);

private:
    QPointer<InstructionsStore> m_store;
};

} // namespace quenmar
