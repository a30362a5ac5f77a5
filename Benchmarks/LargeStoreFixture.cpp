/*
 * Builds the benchmark records from integer seeds, so the same index gives the same identifiers
 * and prose in every run. Record content flows from the two seeded generators into a dictation,
 * which a meeting then extends with segments, and the document collects 500 of them. Writing is
 * separate: the caller encodes a document and passes the bytes in. No state is shared between
 * calls except the constant word list.
 */
#include "LargeStoreFixture.h"

#include <TestSupport/RecordFixtures.h>

#include <QDir>
#include <QFile>
#include <QStringList>

#include <random>

#include <sys/stat.h>

using namespace Qt::StringLiterals;

namespace quenmar::LargeStore {

QUuid randomUuid(quint64 seed)
{
    // The multiplier is odd, so different seeds stay different after wrapping at 64 bits.
    std::mt19937_64 random(seed * 0x9E3779B97F4A7C15ull + 0x2545F4914F6CDD1Dull);
    const quint64 high = random(), low = random();
    QUuid uuid;
    uuid.data1 = uint(high >> 32);
    uuid.data2 = ushort(high >> 16);
    uuid.data3 = ushort((high & 0x0FFF) | 0x4000); // version 4
    // Takes the bytes from the most significant down: i = 0 shifts by 56, i = 7 by 0.
    for (int i = 0; i < 8; ++i)
        uuid.data4[i] = uchar(low >> (56 - 8 * i));
    uuid.data4[0] = uchar((uuid.data4[0] & 0x3F) | 0x80); // RFC 4122 variant
    return uuid;
}

QString prose(int seed, qsizetype units)
{
    static const QStringList words = {u"the"_s, u"release"_s, u"draft"_s, u"is"_s, u"ready"_s, u"for"_s, u"review"_s,
                                      u"on"_s, u"Friday,"_s, u"and"_s, u"we"_s, u"should"_s, u"check"_s, u"numbers"_s,
                                      u"before"_s, u"sending"_s, u"it"_s, u"to"_s, u"finance."_s, u"it’s"_s, u"café"_s,
                                      u"\"budget\""_s, u"and/or"_s, u"team \U0001F44D"_s, u"won"_s, u"2-0"_s,
                                      u"today,"_s, u"-0.5"_s, u"dB"_s, u"3.25%"_s, u"2026-03-20"_s, u"14:30"_s,
                                      u"$1,240"_s, u"Q3-2026"_s, u"score"_s, u"7–3"_s, u"follow-up"_s, u"#42"_s};
    QString text;
    // The loop can overshoot by at most 10 units, the longest word plus its separator less one, so
    // 16 spare units avoid a reallocation.
    text.reserve(units + 16);
    quint32 state = quint32(seed) * 2654435761u + 1;
    while (text.size() < units) {
        state = state * 1664525u + 1013904223u;
        // The low bits of such a generator repeat quickly, so the word is chosen from the upper
        // 16.
        text.append(words[(state >> 16) % words.size()]);
        text.append((state >> 4) % 40 == 0 ? u'\n' : u' ');
    }
    return text;
}

SavedTranscript dictation(int i)
{
    SavedTranscript t = RecordFixtures::dictationTranscript();
    t.id = randomUuid(quint64(i));
    t.text = prose(i, 44000);
    // Prose depends only on its seed, so record 0's raw text equals record 7's text.
    t.rawText = prose(i + 7, 44000);
    t.title = t.text.left(70);
    // Anything the base fixture carries here would belong to its own text, not to this prose.
    t.formatting.reset();
    t.dictationSummary.reset();
    t.learningBaseline.reset();
    return t;
}

SavedTranscript meeting(int i)
{
    SavedTranscript t = dictation(i);
    t.mode = CaptureMode::meeting;
    t.segments.clear();
    for (int s = 0; s < 3; ++s)
        t.segments.append(TranscriptSegment{randomUuid(quint64(i) << 8 | quint64(s + 1)),
                                            prose(i * 10 + s, 10000), s * 4.5, 4, AudioChannel::microphone,
                                            std::nullopt, std::nullopt, std::nullopt});
    return t;
}

StoreDocument document()
{
    StoreDocument document = StoreDocument::makeDefault(Date::now());
    // Indexes 0, 10, up to 490 become meetings: 50 of them beside 450 dictations.
    for (int i = 0; i < 500; ++i)
        document.history.append(i % 10 == 0 ? meeting(i) : dictation(i));
    return document;
}

void writeProfile(const QString &path, const QByteArray &bytes)
{
    // The folder must exist before its mode can be set, and mkpath alone leaves the mode to the
    // process's umask.
    QDir().mkpath(path);
    ::chmod(QFile::encodeName(path).constData(), 0700);
    StoreFile::writeAtomically(path, bytes);
}

} // namespace quenmar::LargeStore
