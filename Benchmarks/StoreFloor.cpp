/*
 * Reads and parses a store file at close to its minimum cost, and saves bytes so that they survive
 * a crash. Parsing hands simdjson's tree to a recursive walk that makes a QString of each key and
 * string value and adds up how many it made. Saving never writes into the target itself: it fills
 * and syncs a new file, renames it over the target and then syncs the folder, in that order. The
 * functions share no state.
 */
#include "StoreFloor.h"

#include <QFile>
#include <QUuid>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include <simdjson.h>

namespace quenmar::StoreFloor {
namespace {

// Depth first: {"a":["b",1]} gives 2, one for the key and one for "b", as numbers, booleans and
// nulls count zero. The value_unsafe calls rely on the type already matched by the switch.
qsizetype convert(simdjson::dom::element element)
{
    switch (element.type()) {
    case simdjson::dom::element_type::OBJECT: {
        qsizetype count = 0;
        const simdjson::dom::object object = element.get_object().value_unsafe();
        for (const auto field : object) {
            const QString key = QString::fromUtf8(field.key.data(), qsizetype(field.key.size()));
            // A size is never negative, so this adds one per key, empty keys included, while
            // making the count depend on the QString.
            count += qsizetype(key.size() >= 0) + convert(field.value);
        }
        return count;
    }
    case simdjson::dom::element_type::ARRAY: {
        qsizetype count = 0;
        const simdjson::dom::array array = element.get_array().value_unsafe();
        for (const auto item : array)
            count += convert(item);
        return count;
    }
    case simdjson::dom::element_type::STRING: {
        const std::string_view text = element.get_string().value_unsafe();
        const QString string = QString::fromUtf8(text.data(), qsizetype(text.size()));
        return qsizetype(string.size() >= 0);
    }
    default:
        return 0;
    }
}

} // namespace

QByteArray read(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

qsizetype parseAndConvertStrings(const QByteArray &bytes)
{
    simdjson::dom::parser parser;
    simdjson::dom::element document;
    if (parser.parse(bytes.constData(), size_t(bytes.size())).get(document))
        return 0;
    return convert(document);
}

bool writeDurably(const QString &folder, const QString &name, const QByteArray &bytes)
{
    const QByteArray fresh = QFile::encodeName(folder + u'/' + QUuid::createUuid().toString(QUuid::WithoutBraces));
    const QByteArray target = QFile::encodeName(folder + u'/' + name);
    const int fd = ::open(fresh.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    qsizetype written = 0;
    // A single write may accept only part of the bytes, so the loop goes on from the offset
    // reached.
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + written, size_t(bytes.size() - written));
        if (n <= 0)
            break;
        written += n;
    }
    const bool synced = written == bytes.size() && ::fsync(fd) == 0;
    ::close(fd);
    // The rename waits for a full, synced write, so a failure before it leaves the old target as
    // it was.
    if (!synced || std::rename(fresh.constData(), target.constData()) != 0)
        return false;
    // The new directory entry is itself data of the folder, so it needs a sync of its own.
    const int dir = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const bool folderSynced = dir >= 0 && ::fsync(dir) == 0;
    if (dir >= 0)
        ::close(dir);
    return folderSynced;
}

} // namespace quenmar::StoreFloor
