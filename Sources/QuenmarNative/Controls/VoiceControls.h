#pragma once

#include "QuenmarNative/Dictation/EditorDictation.h"

#include <QObject>

namespace quenmar {

class CaptureDriver;

// The applications the voice controls can open.
class VoiceApplicationDriving
{
public:
    virtual ~VoiceApplicationDriving() = default;
};

class SystemVoiceApplications final : public VoiceApplicationDriving
{
};

// Spoken commands that open an application.
class VoiceControls : public QObject
{
    Q_OBJECT
public:
    VoiceControls(CaptureDriver *capture, VoiceApplicationDriving *applications, QObject *parent = nullptr)
        : QObject(parent), m_capture(capture), m_applications(applications), m_dictation(capture)
    {
        connect(&m_dictation, &EditorDictation::changed, this, &VoiceControls::changed);
    }

    EditorDictation &dictation() { return m_dictation; }
    bool busy() const { return m_opening || m_dictation.state() != EditorDictation::State::idle; }
    int generation() const { return m_generation; }

    void invalidate()
    {
        ++m_generation;
        m_dictation.cancel();
    }

Q_SIGNALS:
    void changed();

private:
    CaptureDriver *m_capture;
    VoiceApplicationDriving *m_applications;
    EditorDictation m_dictation;
    bool m_opening = false;
    int m_generation = 0;
};

} // namespace quenmar
