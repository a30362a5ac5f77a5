/*
 * Two composite widgets that build their children and layouts once, in the constructor, and
 * afterwards only hand out pointers to them. The second line of text is created only when given,
 * so its pointer stays null otherwise and callers must check it.
 */
#include "QuenmarNative/Kit/WorkspaceRows.h"

#include "QuenmarNative/Kit/WorkspaceBadges.h"
#include "QuenmarNative/Kit/WorkspaceLabel.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace quenmar {

WorkspaceSectionHeader::WorkspaceSectionHeader(const QString &title, const QString &symbol,
                                               const std::optional<QString> &subtitle, QWidget *parent)
    : QWidget(parent), m_tile(new WorkspaceSymbolTile(symbol, 32, this)),
      m_title(new WorkspaceLabel(title, WorkspaceTextStyle::headline, {WorkspaceColor::ink}, this))
{
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    auto *column = new QVBoxLayout;
    column->setSpacing(3);
    column->addWidget(m_title);
    if (subtitle) {
        m_subtitle = (new WorkspaceLabel(*subtitle, WorkspaceTextStyle::callout, {WorkspaceColor::secondary}, this))->wrapping();
        column->addWidget(m_subtitle);
    }
    // With a subtitle the tile stays level with the title; a lone title is centred against it.
    const Qt::Alignment align = subtitle ? Qt::AlignTop : Qt::AlignVCenter;
    row->addWidget(m_tile, 0, align);
    row->addLayout(column, 1);
    // The row finds the column among its own items, so this has to follow addLayout.
    row->setAlignment(column, align);
}

WorkspaceSettingRow::WorkspaceSettingRow(const QString &label, const std::optional<QString> &detail, QWidget *control,
                                         QWidget *parent)
    : QWidget(parent), m_label(new WorkspaceLabel(label, WorkspaceTextStyle::body, {WorkspaceColor::ink}, this)),
      m_control(control)
{
    // The label's constructor takes no weight, so medium is set here.
    m_label->setTextStyle(WorkspaceTextStyle::body, QFont::Medium);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(16);
    auto *column = new QVBoxLayout;
    column->setSpacing(3);
    column->addWidget(m_label);
    if (detail) {
        m_detail = (new WorkspaceLabel(*detail, WorkspaceTextStyle::callout, {WorkspaceColor::secondary}, this))->wrapping();
        column->addWidget(m_detail);
    }
    row->addLayout(column, 1);
    // The control may be null; otherwise adding it makes this row its parent.
    if (control)
        row->addWidget(control, 0, Qt::AlignVCenter);
    setMinimumHeight(36);
    // A name the control already has is kept.
    if (control && control->accessibleName().isEmpty())
        control->setAccessibleName(label);
}

} // namespace quenmar
