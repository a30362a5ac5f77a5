#include "LargeStoreFixture.h"

#include <TestSupport/RecordFixtures.h>

#include <QDir>
#include <QFile>
#include <QStringList>

#include <sys/stat.h>

using namespace Qt::StringLiterals;

namespace quenmar::LargeStore {

QString prose(int seed, qsizetype units)
{
    static const QStringList words = {u"the"_s, u"release"_s, u"draft"_s, u"is"_s, u"ready"_s, u"for"_s, u"review"_s,
                                      u"on"_s, u"Friday,"_s, u"and"_s, u"we"_s, u"should"_s, u"check"_s, u"numbers"_s,
                                      u"before"_s, u"sending"_s, u"it"_s, u"to"_s, u"finance."_s, u"it’s"_s, u"café"_s,
                                      u"\"budget\""_s, u"and/or"_s, u"team \U0001F44D"_s};
    QString text;
    text.reserve(units + 16);
    quint32 state = quint32(seed) * 2654435761u + 1;
    while (text.size() < units) {
        state = state * 1664525u + 1013904223u;
        text.append(words[(state >> 16) % words.size()]);
        text.append((state >> 4) % 40 == 0 ? u'\n' : u' ');
    }
    return text;
}

SavedTranscript dictation(int i)
{
    SavedTranscript t = RecordFixtures::dictationTranscript();
    t.id = QUuid(uint(i), 0x5eed, 0x4a11, 0x9b, 0, 0xc0, 0xff, 0xee, 0, 0, 1);
    t.text = prose(i, 44000);
    t.rawText = prose(i + 7, 44000);
    t.title = t.text.left(70);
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
        t.segments.append(TranscriptSegment{QUuid(uint(i), 0x5eed, 0x4a11, 0x9b, 0, 0xc0, 0xff, 0xee, 0, uchar(s), 2),
                                            prose(i * 10 + s, 10000), s * 4.5, 4, AudioChannel::microphone,
                                            std::nullopt, std::nullopt, std::nullopt});
    return t;
}

StoreDocument document()
{
    StoreDocument document = StoreDocument::makeDefault(Date::now());
    for (int i = 0; i < 500; ++i)
        document.history.append(i % 10 == 0 ? meeting(i) : dictation(i));
    return document;
}

void writeProfile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(path);
    ::chmod(QFile::encodeName(path).constData(), 0700);
    StoreFile::writeAtomically(path, bytes);
}

} // namespace quenmar::LargeStore
