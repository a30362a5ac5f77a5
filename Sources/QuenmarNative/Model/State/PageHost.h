#pragma once

#include "QuenmarNative/Model/State/AppModelState.h"

#include "QuenmarCore/Settings/NativeSettings.h"

#include <QMetaObject>
#include <QObject>
#include <QPointer>

#include <functional>

namespace quenmar {

// What every page sees of the model whatever its family: the records the model publishes, their
// changes, and the model's object, which a page's work that outlives a call checks before it
// answers. Each family's host (its pages' view of the model) extends it with what those pages may
// ask for; the model implements them all.
class PageHost
{
public:
    virtual ~PageHost() = default;

    virtual QObject *modelObject() = 0;
    // Runs `react` in `context` after each change the model publishes, and each change of its
    // settings, until `context` goes.
    virtual QMetaObject::Connection onChanged(QObject *context, std::function<void()> react) = 0;
    virtual QMetaObject::Connection onSettingsChanged(QObject *context, std::function<void()> react) = 0;

    // The published records, by concern.
    virtual const SessionDisplayState &display() const = 0;
    virtual const SessionState &session() const = 0;
    virtual const SavedItemState &savedItems() const = 0;
    virtual const HistoryState &historyState() const = 0;
    virtual const AvailabilityState &availability() const = 0;
    virtual const MeetingWorkState &meetingWork() const = 0;
    virtual const NotebookState &notebook() const = 0;
    virtual const NativeSettings &settings() const = 0;
    virtual const std::optional<QString> &error() const = 0;
};

// A host that may go while a page's work waits: empty once the model's object has gone.
template<class Host>
class HostPointer
{
public:
    HostPointer() = default;
    HostPointer(Host *host) : m_host(host), m_object(host ? host->modelObject() : nullptr) {}
    Host *get() const { return m_object ? m_host : nullptr; }
    Host *operator->() const { return get(); }
    Host &operator*() const { return *get(); }
    explicit operator bool() const { return get() != nullptr; }

private:
    Host *m_host = nullptr;
    QPointer<QObject> m_object;
};

} // namespace quenmar
