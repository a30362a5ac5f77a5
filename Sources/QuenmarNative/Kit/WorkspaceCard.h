#pragma once

#include <QWidget>

class QVBoxLayout;

namespace quenmar {

// The card every workspace page is made of: the surface colour in a 16-pixel rounded rectangle,
// a hairline outline and a soft shadow, its content inset by `padding` and stretched to the
// width it is given.
class WorkspaceCard : public QWidget
{
    Q_OBJECT
public:
    explicit WorkspaceCard(qreal padding = 24, QWidget *parent = nullptr);
    QVBoxLayout *content() const { return m_content; }
    qreal padding() const { return m_padding; }

    static constexpr qreal cornerRadius = 16;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    qreal m_padding;
    QVBoxLayout *m_content;
};

} // namespace quenmar
