#pragma once

#include "../NativeFakes.h"

#include "QuenmarCore/History/SavedTranscript.h"
#include "QuenmarNative/Account/AccountController.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QWidget>

namespace quenmar::testing {

// A saved meeting of two voices, one on each source.
inline SavedTranscript twoVoiceMeeting()
{
    using namespace Qt::StringLiterals;
    SavedTranscript t;
    t.id = QUuid::createUuid();
    t.createdAt = Date::fromUnixSeconds(1767225600); // 2026-01-01 00:00 UTC
    t.mode = CaptureMode::meeting;
    t.title = u"Launch review"_s;
    MeetingSpeaker a{QUuid::createUuid(), u"Microphone · Speaker 0"_s, AudioChannel::microphone, std::nullopt,
                     std::nullopt, std::nullopt};
    MeetingSpeaker b{QUuid::createUuid(), u"Meeting audio · Speaker 1"_s, AudioChannel::system, std::nullopt,
                     std::nullopt, std::nullopt};
    t.speakers = {a, b};
    for (int i = 0; i < 2; ++i) {
        TranscriptSegment s;
        s.id = QUuid::createUuid();
        s.text = i == 0 ? u"The launch moves to 2026-03-02."_s : u"Budget stays at 4,200 euros."_s;
        s.start = i * 5;
        s.duration = 4;
        s.channel = i == 0 ? AudioChannel::microphone : AudioChannel::system;
        s.speakerID = i == 0 ? a.id : b.id;
        t.segments.append(s);
    }
    t.text = t.segments[0].text + u"\n\n"_s + t.segments[1].text;
    t.rawText = t.text;
    t.delivery = u"Saved"_s;
    return t;
}

// A model over a real profile holding one saved meeting.
struct MeetingRig
{
    ModelRig rig;
    SavedTranscript saved;

    explicit MeetingRig(SavedTranscript meeting = twoVoiceMeeting()) : saved(std::move(meeting))
    {
        rig.load();
        runUntilDone(model().store()->append(saved, true));
        model().applyStoreSnapshot(runUntilDone(model().store()->snapshot()), false);
    }
    AppModel &model() { return *rig.model; }
    SavedTranscript current()
    {
        for (const SavedTranscript &t : model().historyState().history)
            if (t.id == saved.id)
                return t;
        return saved;
    }
    std::optional<SavedTranscript> stored() { return runUntilDone(model().store()->persistedMeeting(saved.id)); }
    // The meeting as store.json has it on disk.
    QJsonObject onDisk()
    {
        QFile file(rig.profile() + QStringLiteral("/store.json"));
        if (!file.open(QIODevice::ReadOnly))
            return {};
        const QJsonObject root = QJsonDocument::fromJson(file.readAll()).object();
        const QString id = saved.id.toString(QUuid::WithoutBraces).toUpper();
        for (const QJsonValue &v : root.value(QStringLiteral("history")).toArray())
            if (v.toObject().value(QStringLiteral("id")).toString() == id)
                return v.toObject();
        return {};
    }
    void signIn()
    {
        SyncSession session;
        session.user.id = QUuid::createUuid();
        session.user.email = QStringLiteral("ada@example.com");
        session.token = QStringLiteral("token_0123456789abcdefghijklmnopqrstuv");
        model().account().setSession(session);
    }
};

template<typename T = QWidget>
T *named(QWidget *root, const QString &name)
{
    return root->findChild<T *>(name);
}

inline void drain()
{
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
}

// A picture of the widget for the notes, under the build's screenshot folder.
inline QString screenshot(QWidget *widget, const QString &name)
{
    const QString dir = QStringLiteral(QUENMAR_SCREENSHOT_DIR);
    QDir().mkpath(dir);
    const QString path = dir + u'/' + name + QStringLiteral(".png");
    drain();
    widget->grab().save(path);
    return path;
}

} // namespace quenmar::testing
