#pragma once

#include "QuenmarCore/History/SavedTranscript.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QSet>
#include <QString>
#include <QUuid>

#include <optional>

namespace quenmar {

class MeetingsPageHost;

// The editing sheets of a saved meeting. Each copies what it edits when it appears, sends the
// value it started from as the expected one, and on a refusal keeps the user's input with the
// store's sentence, or its own when the refusal wrote none. `save()` answers true once the sheet
// may close.
class MeetingEditorLogic : public QObject
{
    Q_OBJECT
public:
    explicit MeetingEditorLogic(MeetingsPageHost &model, QObject *parent = nullptr);
    bool saving() const { return m_saving; }
    const std::optional<QString> &error() const { return m_error; }

Q_SIGNALS:
    void changed();

protected:
    // Busy rule of the rename and notes sheets.
    bool reviewBusy() const;
    void setSaving(bool saving);
    void setError(std::optional<QString> error);
    // The sentence for a refused save: the model's only when this save wrote it.
    QString refusal(quint64 writesBefore, const QString &own) const;

    MeetingsPageHost &m_model;

private:
    bool m_saving = false;
    std::optional<QString> m_error;
};

class MeetingSpeakerEditorLogic : public MeetingEditorLogic
{
    Q_OBJECT
public:
    MeetingSpeakerEditorLogic(MeetingsPageHost &model, QUuid transcriptID, MeetingSpeaker speaker, QObject *parent = nullptr);
    void appear();
    const MeetingSpeaker &speaker() const { return m_speaker; }
    const QString &label() const { return m_label; }
    void setLabel(const QString &label);
    const QString &baselineLabel() const { return m_baselineLabel; }
    QString explanation() const;
    bool locked() const;
    bool canSave() const;
    bool dismissible() const { return !saving() && m_label == m_initialText; }
    QCoro::Task<bool> save();

private:
    QUuid m_transcriptID;
    MeetingSpeaker m_speaker;
    QString m_label;
    QString m_baselineLabel;
    QString m_initialText;
};

class MeetingSpeakerLinkEditorLogic : public MeetingEditorLogic
{
    Q_OBJECT
public:
    MeetingSpeakerLinkEditorLogic(MeetingsPageHost &model, SavedTranscript transcript, QSet<QUuid> initialSelection,
                                  QString initialName, QObject *parent = nullptr);
    void appear();
    const SavedTranscript &transcript() const { return m_transcript; }
    const QSet<QUuid> &selected() const { return m_selected; }
    void setSelected(const QUuid &speaker, bool on);
    const QString &name() const { return m_name; }
    void setName(const QString &name);
    const QList<MeetingSpeaker> &baselineSpeakers() const { return m_baselineSpeakers; }
    bool locked() const;
    bool hidden() const;
    bool canSave() const;
    bool dismissible() const { return !saving(); }
    QCoro::Task<bool> save();

private:
    SavedTranscript m_transcript;
    QSet<QUuid> m_initialSelection;
    QString m_initialName;
    QSet<QUuid> m_selected;
    QString m_name;
    QList<MeetingSpeaker> m_baselineSpeakers;
};

class MeetingNotesEditorLogic : public MeetingEditorLogic
{
    Q_OBJECT
public:
    // Personal notes, counted in user-perceived characters.
    static constexpr qsizetype maximumCharacters = 100'000;

    MeetingNotesEditorLogic(MeetingsPageHost &model, QUuid transcriptID, QString initialNotes, QObject *parent = nullptr);
    void appear();
    const QString &draft() const { return m_draft; }
    void setDraft(const QString &draft);
    const QString &baselineNotes() const { return m_baselineNotes; }
    bool locked() const;
    bool canSave() const;
    bool dismissible() const { return !saving() && m_draft == m_initialNotes; }
    QCoro::Task<bool> save();

private:
    QUuid m_transcriptID;
    QString m_initialNotes;
    QString m_draft;
    QString m_baselineNotes;
};

} // namespace quenmar
