/*
 * Builds saved-history records and writes them into a store file, so that the tests of the program
 * and of its commands work on the same data. dictation() makes one record from a number, a time
 * and a text, fixtureHistory() collects fourteen records, and writeProfile() encodes a list of
 * records into a folder that a started program can read. The PrintTo overloads let GoogleTest show
 * bytes, texts and command results as text when a comparison fails.
 */
#pragma once

#include <QuenmarCore/Store/StoreDocument.h>
#include <QuenmarCore/Support/JsonCoding.h>

#include <TestSupport/RecordFixtures.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <sys/stat.h>

#include <ostream>

// Readable failures: bytes and texts as text.
inline void PrintTo(const QByteArray &bytes, std::ostream *out)
{
    *out << '"' << bytes.left(600).toStdString() << (bytes.size() > 600 ? "...\"" : "\"");
}
inline void PrintTo(const QString &text, std::ostream *out)
{
    // Converting first makes the cut at 600 count UTF-8 bytes, not UTF-16 units.
    PrintTo(text.toUtf8(), out);
}

namespace quenmar::MCPTesting {

using namespace Qt::StringLiterals;

// A dictation saved at `createdAt` with its own identifier and text.
inline SavedTranscript dictation(int n, double createdAt, const QString &text)
{
    SavedTranscript t = RecordFixtures::dictationTranscript();
    t.id = RecordFixtures::uuid(0x1000 + n);
    t.createdAt = Date{createdAt};
    t.text = text;
    t.title = text.left(70);
    t.rawText = u"original " + QString::number(n);
    // The template's formatting and summary would not belong to the new text.
    t.formatting.reset();
    t.dictationSummary.reset();
    t.learningBaseline = text;
    return t;
}

// Writes a private profile folder holding a store with these records.
inline bool writeProfile(const QString &folder, const QList<SavedTranscript> &history, bool assistantAccess = true)
{
    StoreDocument document = StoreDocument::makeDefault(Date{790000000});
    document.settings.learnWordsAutomatically = false;
    document.history = history;
    document.assistantAccess = assistantAccess;
    const QByteArray bytes = document.encode();
    // mkpath also succeeds on an existing folder, so a test can write the same profile again;
    // chmod sets the mode whatever the umask is.
    if (!QDir().mkpath(folder) || ::chmod(QFile::encodeName(folder).constData(), 0700) != 0)
        return false;
    QFile file(folder + u"/store.json");
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        return false;
    file.close();
    return ::chmod(QFile::encodeName(file.fileName()).constData(), 0600) == 0;
}

// The shared fixture: the two full records of the test support, and twelve dictations.
inline QList<SavedTranscript> fixtureHistory()
{
    SavedTranscript meeting;
    meeting.id = RecordFixtures::uuid(1);
    meeting.createdAt = Date{789912000.25};
    meeting.mode = CaptureMode::meeting;
    meeting.title = u"Meeting 12 Jan 2026 at 10:00"_s;
    meeting.text = u"Ada: Let\u2019s ship on Friday / the 16th.\n\nGrace: Agreed \U0001F44D"_s;
    meeting.rawText = u"lets ship on friday the 16th agreed"_s;
    meeting.notes = u"Follow up with finance."_s;
    meeting.delivery = u"Saved"_s;
    meeting.sourceRevision = 3;
    QList<SavedTranscript> history{meeting, RecordFixtures::dictationTranscript()};
    // The times run a minute apart from 789000000 to 789000660, before the meeting. Tests count on
    // exactly these twelve matching "weekly".
    for (int n = 0; n < 12; ++n)
        history.append(dictation(n, 789000000 + n * 60, u"Dictated note number " + QString::number(n) + u" about the weekly sync."));
    return history;
}

} // namespace quenmar::MCPTesting

#include <QuenmarMCP/QuenmarCommand.h>

namespace quenmar::QuenmarCommand {
// Stands in Output's own namespace because GoogleTest finds printers by argument-dependent lookup.
inline void PrintTo(const Output &output, std::ostream *out)
{
    *out << "status " << output.status << ", out ";
    ::PrintTo(output.standardOutput, out);
    *out << ", error ";
    ::PrintTo(output.standardError, out);
}
} // namespace quenmar::QuenmarCommand
