#pragma once

// The floor of reading a store file: what any reader of it must at least do, measured beside our
// own reads so that a figure is never judged against the project's own slower path.
#include <QByteArray>
#include <QString>

namespace quenmar::StoreFloor {

// The file's bytes, read whole.
QByteArray read(const QString &path);

// The document parsed with simdjson and every key and string value made a QString; returns how
// many strings were made (zero for a document simdjson refuses).
qsizetype parseAndConvertStrings(const QByteArray &bytes);

// The bytes written to a fresh file in the folder, synced, renamed over `name` and the folder
// synced: what any crash-safe save of them costs. False when a step failed.
bool writeDurably(const QString &folder, const QString &name, const QByteArray &bytes);

} // namespace quenmar::StoreFloor
