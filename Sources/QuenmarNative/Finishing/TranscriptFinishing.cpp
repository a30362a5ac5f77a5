/*
 * Supplies fixed sentences about a finished session, a dated meeting title, a one-line test for
 * text and a reduced form of an exception for diagnostics. The functions share no state and do not
 * call one another, so no call order matters.
 */
#include "QuenmarNative/Finishing/TranscriptFinishing.h"

#include "QuenmarCore/Support/Errors.h"
#include "QuenmarCore/Support/LocaleDates.h"
#include "QuenmarCore/Support/TextUnits.h"

namespace quenmar {

namespace TranscriptFinishing {

QString nothingSaidSentence() { return QStringLiteral("No speech detected. Start a new recording to try again."); }
QString historyOffDelivery()
{
    return QStringLiteral("History is off. This transcript remains available only until Quenmar quits.");
}
QString historyOffReadySentence() { return QStringLiteral("Not saved to history. Copy or export before quitting Quenmar."); }
QString storeUnavailableSentence()
{
    return QStringLiteral("Local history is unavailable. Copy your transcript before restarting.");
}
QString audioNotKeptNotice()
{
    return QStringLiteral("Audio was not kept for this dictation (disk space or a write problem). The transcript is saved.");
}
QString recoveryStatus() { return QStringLiteral("Recording stopped. Your visible words remain available to copy."); }

bool insertable(QStringView text)
{
    // A grapheme that starts with a line break makes the text several lines.
    const QList<qsizetype> bounds = Text::graphemeBoundaries(text);
    // Neighbouring bounds frame one grapheme, so with fewer than two bounds the loop is skipped
    // and the text counts as insertable. A trailing break also refuses the text: "ok\n" fails at
    // its third grapheme.
    for (qsizetype i = 0; i + 1 < bounds.size(); ++i) {
        const QStringView cluster = text.mid(bounds[i], bounds[i + 1] - bounds[i]);
        const char32_t first = cluster.isEmpty() ? 0 : cluster.toUcs4().value(0);
        if (Text::isLineBreak(first))
            return false;
    }
    return true;
}

QString meetingTitle(const QDateTime &when)
{
    return QStringLiteral("Meeting ")
        + LocaleDates::format(when, LocaleDates::Style::abbreviated, LocaleDates::Style::shortened);
}

DiagnosticsError diagnosticsError(std::exception_ptr error)
{
    // Rethrowing recovers the concrete type, so the pointer must not be null. Only a kind and a
    // code are returned, never the message text; 0 fills in where no system code exists.
    try {
        std::rethrow_exception(error);
    } catch (const SystemError &e) {
        return {QStringLiteral("SystemError"), e.code()};
    } catch (const NativeIssue &) {
        return {QStringLiteral("NativeIssue"), 0};
    } catch (...) {
        return {QStringLiteral("Error"), 0};
    }
}

} // namespace TranscriptFinishing

} // namespace quenmar
