#pragma once

#include <QObject>

#include <functional>

namespace quenmar {

// Short dictation into one of the application's own editors.
class EditorDictation : public QObject
{
    Q_OBJECT
public:
    enum class State { idle, preparing, listening, finishing };

    EditorDictation(QObject *parent = nullptr) : QObject(parent) {}

    State state() const { return m_state; }
    std::function<void()> onStateChange;

    void finish() { setState(State::idle); }
    void cancel() { setState(State::idle); }
    void setState(State state)
    {
        m_state = state;
        if (onStateChange)
            onStateChange();
        Q_EMIT changed();
    }

Q_SIGNALS:
    void changed();

private:
    State m_state = State::idle;
};

} // namespace quenmar
