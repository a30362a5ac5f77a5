#pragma once

#include <QPushButton>
#include <QVariant>

class QMenu;

namespace quenmar {

// A titled menu picker: a button that shows the chosen entry and opens a menu of the others.
// Its menu exists only while it is open, so assistive tools never meet a stale list.
class MenuPicker : public QPushButton
{
    Q_OBJECT
public:
    explicit MenuPicker(const QString &title, QWidget *parent = nullptr);

    void setEntries(QList<std::pair<QString, QVariant>> entries);
    void setCurrent(const QVariant &value);
    QVariant current() const { return m_current; }
    const QList<std::pair<QString, QVariant>> &entries() const { return m_entries; }
    // What a click on an entry does, as the menu would.
    void choose(const QVariant &value);

Q_SIGNALS:
    void chosen(const QVariant &value);

private:
    void openMenu();
    void showCurrent();

    QString m_title;
    QList<std::pair<QString, QVariant>> m_entries;
    QVariant m_current;
};

} // namespace quenmar
