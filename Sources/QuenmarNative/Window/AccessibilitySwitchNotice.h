#pragma once

#include <QFrame>

class QLabel;
class QPushButton;

namespace quenmar {

class AppModel;

// The window's line about the desktop's accessibility switch, which insertion into other apps
// needs: the model's notice, wrapped, and its one button while the switch can be turned on here.
class AccessibilitySwitchNotice final : public QFrame
{
    Q_OBJECT
public:
    explicit AccessibilitySwitchNotice(AppModel *model, QWidget *parent = nullptr);

private:
    void render();

    AppModel *m_model;
    QLabel *m_text;
    QPushButton *m_turnOn;
};

} // namespace quenmar
