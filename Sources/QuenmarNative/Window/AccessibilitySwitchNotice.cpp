/*
 * Keeps a strip of text and one button in step with the model's accessibilitySwitch state. The
 * constructor builds the row once, subscribes to the model and renders; each later
 * AppModel::changed runs render() again. A click goes straight to the model, so the widget keeps
 * no state of its own to fall out of date.
 */
#include "QuenmarNative/Window/AccessibilitySwitchNotice.h"

#include "QuenmarNative/Model/AppModel.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

namespace quenmar {

AccessibilitySwitchNotice::AccessibilitySwitchNotice(AppModel *model, QWidget *parent)
    : QFrame(parent)
    , m_model(model)
{
    setObjectName(QStringLiteral("workspace.accessibilitySwitch"));
    setFrameShape(QFrame::StyledPanel);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(12, 10, 12, 10);
    row->setSpacing(12);
    m_text = new QLabel(this);
    m_text->setObjectName(QStringLiteral("workspace.accessibilitySwitch.text"));
    m_text->setTextFormat(Qt::PlainText);
    m_text->setWordWrap(true);
    row->addWidget(m_text, 1);
    const QString title = QStringLiteral("Turn on accessibility");
    m_turnOn = new QPushButton(title, this);
    m_turnOn->setObjectName(QStringLiteral("workspace.accessibilitySwitch.turnOn"));
    m_turnOn->setAccessibleName(title);
    m_turnOn->setToolTip(QStringLiteral("Turns on the desktop's accessibility switch for this session and later ones."));
    row->addWidget(m_turnOn, 0, Qt::AlignVCenter);
    connect(m_turnOn, &QPushButton::clicked, m_model, &AppModel::turnOnAccessibility);
    connect(m_model, &AppModel::changed, this, &AccessibilitySwitchNotice::render);
    // The signal reports only later changes, so the state at construction has to be drawn here.
    render();
}

void AccessibilitySwitchNotice::render()
{
    const AccessibilitySwitchState &state = m_model->availability().accessibilitySwitch;
    const QString text = state.notice.value_or(QString());
    m_text->setText(text);
    m_text->setAccessibleName(text);
    m_turnOn->setVisible(state.canTurnOn);
    // A missing notice has become an empty string above and hides the whole frame, button
    // included, even when canTurnOn is true.
    setVisible(!text.isEmpty());
}

} // namespace quenmar
