#pragma once

#include <QWidget>

#include <optional>

class QHBoxLayout;

namespace quenmar {

class WorkspaceLabel;
class WorkspaceSymbolTile;

// A symbol tile beside a headline title and, when given, a wrapping secondary subtitle.
class WorkspaceSectionHeader : public QWidget
{
    Q_OBJECT
public:
    WorkspaceSectionHeader(const QString &title, const QString &symbol, const std::optional<QString> &subtitle = std::nullopt,
                           QWidget *parent = nullptr);
    WorkspaceSymbolTile *tile() const { return m_tile; }
    WorkspaceLabel *title() const { return m_title; }
    WorkspaceLabel *subtitle() const { return m_subtitle; }

private:
    WorkspaceSymbolTile *m_tile;
    WorkspaceLabel *m_title;
    WorkspaceLabel *m_subtitle = nullptr;
};

// One row of a settings card: a label with an optional wrapping detail, the control at the end.
class WorkspaceSettingRow : public QWidget
{
    Q_OBJECT
public:
    WorkspaceSettingRow(const QString &label, const std::optional<QString> &detail, QWidget *control,
                        QWidget *parent = nullptr);
    WorkspaceLabel *label() const { return m_label; }
    WorkspaceLabel *detail() const { return m_detail; }
    QWidget *control() const { return m_control; }

private:
    WorkspaceLabel *m_label;
    WorkspaceLabel *m_detail = nullptr;
    QWidget *m_control;
};

} // namespace quenmar
