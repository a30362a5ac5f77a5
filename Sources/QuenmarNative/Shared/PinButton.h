#pragma once

#include "QuenmarCore/History/SavedTranscript.h"

#include <QAbstractButton>
#include <QUuid>

namespace quenmar {

class CloudSyncHost;

// The star of a saved item: shows the stored pin state and asks the model to change it.
class PinButton : public QAbstractButton
{
    Q_OBJECT
public:
    PinButton(CloudSyncHost *model, SavedTranscript item, QWidget *parent = nullptr);
    // The stored state when the history has the item, else the copy's own.
    bool pinned() const;
    QString symbolName() const { return pinned() ? QStringLiteral("star.fill") : QStringLiteral("star"); }
    QSize sizeHint() const override { return {32, 32}; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void render();

    CloudSyncHost *m_model;
    SavedTranscript m_item;
    bool m_drawn = false;
};

// Registers an editor of synced text with the model for as long as the editor lives, so that
// account changes, dictionary imports, continued dictations and updates hold back meanwhile.
class CloudSyncEditorGuard : public QObject
{
    Q_OBJECT
public:
    CloudSyncEditorGuard(CloudSyncHost *model, QWidget *editor);
    ~CloudSyncEditorGuard() override;
    const QUuid &owner() const { return m_owner; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void shown(bool onScreen);

    CloudSyncHost *m_model;
    QUuid m_owner = QUuid::createUuid();
    bool m_registered = false;
};

} // namespace quenmar
