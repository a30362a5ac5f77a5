/*
 * Shows the name that belongs to the current value on a button and builds a menu from the entries
 * at each click. A picked entry goes through choose, which updates the button before emitting
 * chosen; setCurrent and setEntries change the display without emitting.
 */
#include "QuenmarNative/Kit/MenuPicker.h"

#include <QMenu>

namespace quenmar {

MenuPicker::MenuPicker(const QString &title, QWidget *parent) : QPushButton(parent), m_title(title)
{
    setMinimumHeight(36);
    setAccessibleName(title);
    connect(this, &QPushButton::clicked, this, &MenuPicker::openMenu);
    showCurrent();
}

void MenuPicker::setEntries(QList<std::pair<QString, QVariant>> entries)
{
    m_entries = std::move(entries);
    showCurrent();
}

void MenuPicker::setCurrent(const QVariant &value)
{
    m_current = value;
    showCurrent();
}

void MenuPicker::choose(const QVariant &value)
{
    setCurrent(value);
    Q_EMIT chosen(value);
}

void MenuPicker::showCurrent()
{
    QString shown;
    // With no matching entry only the arrow is shown; if several entries hold the value, the last
    // name wins.
    for (const auto &[name, value] : m_entries)
        if (value == m_current)
            shown = name;
    setText(shown + QStringLiteral("  ▾"));
    setAccessibleDescription(shown);
}

void MenuPicker::openMenu()
{
    auto *menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->setAccessibleName(m_title);
    for (const auto &[name, value] : m_entries) {
        QAction *action = menu->addAction(name);
        action->setCheckable(true);
        action->setChecked(value == m_current);
        // The value is copied, so the action does not depend on m_entries staying unchanged while
        // the menu is open.
        connect(action, &QAction::triggered, this, [this, value = value] { choose(value); });
    }
    menu->popup(mapToGlobal(QPoint(0, height())));
}

} // namespace quenmar
