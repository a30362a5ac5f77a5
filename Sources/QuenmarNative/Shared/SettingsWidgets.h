#pragma once

#include "QuenmarNative/Kit/WorkspaceCard.h"
#include "QuenmarNative/Kit/WorkspaceStyle.h"

#include "QuenmarCore/Support/StringEnum.h"

#include <QStringList>

#include <functional>
#include <optional>

class QCheckBox;
class QComboBox;
class QHBoxLayout;

namespace quenmar {

class SettingsPageHost;
struct NativeSettings;
class WorkspaceLabel;
class WorkspaceSettingRow;

// A card of the settings page: it redraws from its logic once per event-loop turn after the
// model or the account changed, however many changes the turn brought.
class SettingsCard : public WorkspaceCard
{
    Q_OBJECT
public:
    SettingsCard(SettingsPageHost &model, QWidget *parent);
    // Draws the current state now (tests and the first show).
    void renderNow();
    int renders() const { return m_renders; }

protected:
    void scheduleRender();
    virtual void render() = 0;

private:
    bool m_pending = false;
    int m_renders = 0;
};

// A switch row: the title names the switch for assistive tools; the switch writes through
// `write` only when the user turns it.
struct SettingToggle
{
    WorkspaceSettingRow *row;
    QCheckBox *box;
};
SettingToggle settingToggle(const QString &title, const QString &detail, std::function<void(bool)> write, QWidget *parent);

// A picker over fixed labels; `write` gets the index the user chose.
QComboBox *settingPicker(const QString &title, const QStringList &labels, std::function<void(int)> write, QWidget *parent);

// Texts of the settings cards: callout, secondary (or warning), wrapping, plain text.
WorkspaceLabel *settingsNote(const QString &text, QWidget *parent, bool warning = false);
// A label with a leading symbol, as the warnings and the lock notice show.
QWidget *symbolLabel(const QString &symbol, WorkspaceLabel *label, QWidget *parent);
QWidget *settingsDivider(QWidget *parent);
QHBoxLayout *buttonRow(int spacing = 12);

// One in-place change of the model's settings; the workspace saves it.
void editSettings(SettingsPageHost &model, const std::function<void(NativeSettings &)> &edit);

// Sets what a control shows without calling back into the logic.
void showChecked(QCheckBox *box, bool checked);
void showIndex(QComboBox *picker, int index);
void showText(WorkspaceLabel *label, const QString &text);

// A picker over an enumeration lists its cases' titles in case order.
template<StringEnum E>
QStringList caseTitles()
{
    QStringList out;
    for (const E value : allCases<E>())
        out.append(title(value));
    return out;
}
template<StringEnum E>
int caseIndex(E value)
{
    return int(allCases<E>().indexOf(value));
}
template<StringEnum E>
std::optional<E> caseAt(int index)
{
    const QList<E> cases = allCases<E>();
    if (index < 0 || index >= cases.size())
        return std::nullopt;
    return cases[index];
}

} // namespace quenmar
