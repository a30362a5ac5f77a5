#pragma once

#include <QElapsedTimer>
#include <QWidget>

class QTimer;
class QVariantAnimation;

namespace quenmar {

// The capture page's input level: 56 bars in a wave that follows the level while listening and
// rests while not; changes ease over 0.12 s unless the desktop asks for reduced motion.
class AudioLevelView : public QWidget
{
    Q_OBJECT
public:
    explicit AudioLevelView(QWidget *parent = nullptr);
    void setLevel(double level);
    void setListening(bool listening);
    // The level the bars are drawn at this moment.
    double shownLevel() const { return m_shown; }
    QSize sizeHint() const override { return {480, 64}; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void refreshAccessibility();

    double m_level = 0;
    double m_shown = 0;
    bool m_listening = false;
    QVariantAnimation *m_animation;
    static constexpr qint64 announceInterval = 500; // ms
    QTimer *m_announceLater;
    QElapsedTimer m_announced;
};

} // namespace quenmar
