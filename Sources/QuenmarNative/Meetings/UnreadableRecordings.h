#pragma once

#include <QHash>
#include <QSet>
#include <QString>
#include <QUuid>

namespace quenmar {

// The saved recordings found unreadable, kept in one small file beside the recordings' folders so
// that a restart offers no reading that is known to fail again. A mark holds only while the
// recording's tracks are as they were when it was marked: tracks restored or replaced since are
// offered again. Main thread; never throws: a mark that cannot be kept costs one more try.
namespace UnreadableRecordings {

inline constexpr auto fileName = "unreadable.json";

// Marks `id`, a recording in `folder`, with the sentence that says why it cannot be read.
void mark(const QString &folder, const QUuid &id, const QString &sentence);
// The marks of the recordings in `present` whose tracks have not changed; the others are
// forgotten.
QHash<QUuid, QString> load(const QString &folder, const QSet<QUuid> &present);

} // namespace UnreadableRecordings

} // namespace quenmar
