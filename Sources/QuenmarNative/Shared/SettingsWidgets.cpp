/*
 * Provides the base class of the settings cards and the builders and helpers for their controls.
 * Changes in the model, account or dictionary import reach SettingsCard, which gathers them into
 * one queued call of the subclass's render(). The show functions put values into controls without
 * echoing them as input. In the other direction, the builders pass user input to a write callback,
 * and editSettings() hands the model a complete changed copy.
 */
#include "QuenmarNative/Shared/SettingsWidgets.h"

#include "QuenmarNative/Account/AccountController.h"
#include "QuenmarNative/Settings/SettingsPageHost.h"
#include "QuenmarNative/Settings/DictionaryImportDraft.h"
#include "QuenmarNative/Kit/WorkspaceLabel.h"
#include "QuenmarNative/Kit/WorkspaceRows.h"
#include "QuenmarNative/Kit/WorkspaceSymbols.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QSignalBlocker>
#include <QTimer>

namespace quenmar {

// Only connects the sources of change. The first drawing has to come from outside, because
// render() is pure virtual and the subclass does not exist yet at this point.
SettingsCard::SettingsCard(SettingsPageHost &model, QWidget *parent) : WorkspaceCard(24, parent)
{
    content()->setSpacing(18);
    model.onChanged(this, [this] { scheduleRender(); });
    connect(&model.account(), &AccountController::changed, this, &SettingsCard::scheduleRender);
    connect(&model.dictionaryImport(), &DictionaryImportDraft::changed, this, &SettingsCard::scheduleRender);
}

void SettingsCard::scheduleRender()
{
    if (m_pending)
        return;
    m_pending = true;
    // A zero timer fires once control is back in the event loop, so further changes in this turn
    // find m_pending set. With the card as its context, it does not fire after the card is
    // destroyed.
    QTimer::singleShot(0, this, &SettingsCard::renderNow);
}

void SettingsCard::renderNow()
{
    // Cleared before render(), so that a change raised while drawing schedules another pass
    // instead of being lost.
    m_pending = false;
    ++m_renders;
    render();
}

SettingToggle settingToggle(const QString &title, const QString &detail, std::function<void(bool)> write, QWidget *parent)
{
    auto *box = new QCheckBox;
    box->setAccessibleName(title);
    // clicked comes from the user's action and not from setChecked(), so drawing a stored value
    // does not write it back.
    QObject::connect(box, &QCheckBox::clicked, box, [write = std::move(write)](bool on) { write(on); });
    auto *row = new WorkspaceSettingRow(title, detail, box, parent);
    return {row, box};
}

QComboBox *settingPicker(const QString &title, const QStringList &labels, std::function<void(int)> write, QWidget *parent)
{
    auto *picker = new QComboBox(parent);
    picker->addItems(labels);
    picker->setAccessibleName(title);
    picker->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    // activated comes from the user's choice, including a repeated choice of the current entry,
    // and not from setCurrentIndex().
    QObject::connect(picker, &QComboBox::activated, picker, [write = std::move(write)](int index) { write(index); });
    return picker;
}

WorkspaceLabel *settingsNote(const QString &text, QWidget *parent, bool warning)
{
    return (new WorkspaceLabel(text, WorkspaceTextStyle::callout, {warning ? WorkspaceColor::warning : WorkspaceColor::secondary},
                               parent))
        ->wrapping();
}

namespace {

// Resolves its colour while painting, so a repaint is enough to follow a change of scheme.
class SymbolView : public QWidget
{
public:
    SymbolView(QString symbol, WorkspaceAdaptiveColor color, QWidget *parent)
        : QWidget(parent), m_symbol(std::move(symbol)), m_color(color)
    {
        setFixedSize(16, 16);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.drawPixmap(rect(), WorkspaceSymbols::pixmap(m_symbol, size(), m_color.resolve(workspaceScheme(this)),
                                                            devicePixelRatioF()));
    }

private:
    QString m_symbol;
    WorkspaceAdaptiveColor m_color;
};

class Divider : public QWidget
{
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent *) override { QPainter(this).fillRect(rect(), WorkspaceColor::line.resolve(workspaceScheme(this))); }
};

} // namespace

// The returned box takes over the label as its child. The symbol is aligned to the top so that it
// stays beside the first line when the label wraps.
QWidget *symbolLabel(const QString &symbol, WorkspaceLabel *label, QWidget *parent)
{
    auto *box = new QWidget(parent);
    auto *row = new QHBoxLayout(box);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    row->addWidget(new SymbolView(symbol, WorkspaceColor::secondary, box), 0, Qt::AlignTop);
    label->setParent(box);
    row->addWidget(label, 1);
    return box;
}

QWidget *settingsDivider(QWidget *parent)
{
    auto *line = new Divider(parent);
    line->setFixedHeight(1);
    return line;
}

// The row has no parent; the caller has to add it to a layout or widget, which then owns it.
QHBoxLayout *buttonRow(int spacing)
{
    auto *row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(spacing);
    return row;
}

// The edit works on a local copy, so the model receives one finished change however many fields
// are touched. The reference must not be kept beyond the call.
void editSettings(SettingsPageHost &model, const std::function<void(NativeSettings &)> &edit)
{
    NativeSettings settings = model.settings();
    edit(settings);
    model.setSettings(std::move(settings));
}

void showChecked(QCheckBox *box, bool checked)
{
    if (box->isChecked() != checked) {
        // Silences handlers of toggled for this one change; signals resume at the end of the
        // block.
        const QSignalBlocker quiet(box);
        box->setChecked(checked);
    }
}

// An index of -1, as caseIndex() gives for a value not found, leaves the picker without a
// selection.
void showIndex(QComboBox *picker, int index)
{
    if (picker->currentIndex() != index) {
        const QSignalBlocker quiet(picker);
        picker->setCurrentIndex(index);
    }
}

void showText(WorkspaceLabel *label, const QString &text)
{
    if (label->text() != text)
        label->setText(text);
}

} // namespace quenmar
