#pragma once

#include "QuenmarNative/Dictation/EditorDictation.h"

#include <QObject>

namespace quenmar {

class CaptureDriver;
class RewriteDesktopDriving;

// Voice rewrite of the selection in another application.
class RewriteController : public QObject
{
    Q_OBJECT
public:
    enum class Phase { idle, listening, working, review, replacing, replaced };

    RewriteController(CaptureDriver *capture, RewriteDesktopDriving *desktop, QObject *parent = nullptr)
        : QObject(parent), m_capture(capture), m_desktop(desktop), m_dictation(capture) {}

    Phase phase() const { return m_phase; }
    EditorDictation &dictation() { return m_dictation; }
    int generation() const { return m_generation; }
    // The rewrite's own steps move it; owners' tests put it into a phase.
    void setPhase(Phase phase)
    {
        m_phase = phase;
        Q_EMIT changed();
    }

    void cancel()
    {
        if (m_phase == Phase::replacing)
            return;
        ++m_generation;
        m_dictation.cancel();
        m_phase = Phase::idle;
        Q_EMIT changed();
    }

Q_SIGNALS:
    void changed();

private:
    CaptureDriver *m_capture;
    RewriteDesktopDriving *m_desktop;
    EditorDictation m_dictation;
    Phase m_phase = Phase::idle;
    int m_generation = 0;
};

} // namespace quenmar
