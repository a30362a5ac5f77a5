#pragma once

#include "QuenmarNative/Model/State/PageHost.h"
#include "QuenmarNative/Base/SelectionAction.h"

#include <QCoroTask>
#include <QDialog>
#include <QPointer>
#include <QWidget>

#include <optional>
#include <stop_token>

class QLineEdit;
class QPlainTextEdit;

namespace quenmar {

class HistoryPageHost;
class WorkspaceButton;
class WorkspaceLabel;

// The small sheet the snippet and correction commands ask through; refusals stay in it with the
// user's input.
class SelectionSheet final : public QDialog
{
    Q_OBJECT
public:
    SelectionSheet(HistoryPageHost &model, SelectionRequest request, QWidget *window);

    const SelectionRequest &request() const { return m_request; }
    bool isSaving() const { return m_saving; }
    const std::optional<QString> &error() const { return m_error; }
    void save();

private:
    QCoro::Task<> saving();
    void render();

    HostPointer<HistoryPageHost> m_model;
    SelectionRequest m_request;
    QLineEdit *m_trigger = nullptr;
    QPlainTextEdit *m_body = nullptr;
    QLineEdit *m_corrected = nullptr;
    WorkspaceLabel *m_errorLabel;
    WorkspaceButton *m_cancel;
    WorkspaceButton *m_save;
    std::optional<QString> m_error;
    bool m_saving = false;
};

// What the workspace window adds once over its content: the selection sheet for the model's
// request and the notice along the bottom, each sentence shown for 5 seconds.
class SelectionActionsHost final : public QWidget
{
    Q_OBJECT
public:
    SelectionActionsHost(HistoryPageHost &model, QWidget *window);
    ~SelectionActionsHost() override;

    SelectionSheet *sheet() const { return m_sheet; }
    QWidget *notice() const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void render();
    void place();
    QCoro::Task<> clearAfterWait(QString sentence, std::stop_token stop);

    HistoryPageHost &m_model;
    QPointer<SelectionSheet> m_sheet;
    WorkspaceLabel *m_notice;
    std::optional<QString> m_timedSentence;
    std::stop_source m_wait;
};

} // namespace quenmar
