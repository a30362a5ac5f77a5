/*
 * Sets up a model whose store already holds one meeting, and lets tests read that meeting back
 * from the model's history, from the store or from the JSON file on disk. The constructor loads
 * the model, appends the meeting and applies a fresh snapshot, in that order. The free helpers
 * find child widgets by name, pump events and save pictures.
 */
#pragma once

#include "../MeetingFakes.h"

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

// A model over a real profile holding one saved meeting.
struct MeetingRig
{
    ModelRig rig;
    SavedTranscript saved;

    explicit MeetingRig(SavedTranscript meeting = twoVoiceMeeting()) : saved(std::move(meeting))
    {
        rig.load();
        // The append goes straight to the store, so the snapshot is then applied by hand to put
        // the meeting in the model's history.
        runUntilDone(model().store()->append(saved, true));
        model().applyStoreSnapshot(runUntilDone(model().store()->snapshot()), false);
    }
    AppModel &model() { return *rig.model; }
    SavedTranscript current()
    {
        for (const SavedTranscript &t : model().historyState().history)
            if (t.id == saved.id)
                return t;
        // With the id gone from history this returns the original copy, so a result here does not
        // prove the meeting is still listed.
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
        // QUuid writes lower-case hex and the comparison below is case-sensitive, so the id is
        // raised to the file's upper case.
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
    // Several passes, so that a handler which queues another event sees that one run too.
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
