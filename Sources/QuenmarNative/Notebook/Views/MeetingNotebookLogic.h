#pragma once

#include "QuenmarNative/Notebook/NotebookConversation.h"

#include "QuenmarCore/Support/StringEnum.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QUuid>

#include <optional>

namespace quenmar {

class NotebookPageHost;

enum class MeetingNotebookTab { thoughts, transcript, summary };
template<>
struct EnumTable<MeetingNotebookTab>
{
    static constexpr std::array cases{
        EnumCase<MeetingNotebookTab>{MeetingNotebookTab::thoughts, "My thoughts"},
        EnumCase<MeetingNotebookTab>{MeetingNotebookTab::transcript, "Transcript"},
        EnumCase<MeetingNotebookTab>{MeetingNotebookTab::summary, "Summary"},
    };
};

// How a toolbar action is labelled: icon and title 6 points apart, or the icon alone, whose title
// stays its accessible name.
struct NotebookToolbarLabelStyle
{
    bool labeled = true;
    friend bool operator==(const NotebookToolbarLabelStyle &, const NotebookToolbarLabelStyle &) = default;
};

// What the notebook view holds of its own; none of it is kept across launches.
struct NotebookViewInput
{
    MeetingNotebookTab tab = MeetingNotebookTab::transcript;
    QString question;
    bool rawTranscript = false;
    bool following = true;
};

struct NotebookControl
{
    bool shown = true;
    bool enabled = true;
    QString title;
    QString help;
    friend bool operator==(const NotebookControl &, const NotebookControl &) = default;
};

// One raw transcript row: "Speaker · 00:05" over the words.
struct NotebookTranscriptRow
{
    QString heading;
    QString text;
    friend bool operator==(const NotebookTranscriptRow &, const NotebookTranscriptRow &) = default;
};

struct NotebookSummaryAction
{
    QString text;
    QString details; // assignee and due text, joined; empty when neither
    friend bool operator==(const NotebookSummaryAction &, const NotebookSummaryAction &) = default;
};

// Everything the notebook view shows, derived from the model and the view's own state.
struct NotebookViewState
{
    MeetingNotebookTab tab = MeetingNotebookTab::transcript;
    bool following = true;
    // Header, strip and tabs.
    QString statusLine;
    QString time;
    QStringList audioSources;
    std::optional<QString> audioWarning;
    std::optional<QString> deliveryNote;
    bool liveConversation = false;

    // Transcript tab.
    QString transcriptHeading;
    NotebookControl transcriptStyle;
    std::optional<QString> cleanupLine; // the cleanup header's sentence after the stop
    ConversationText conversation;
    bool offersSelectionActions = false;
    bool jumpToLatest = false;
    QString cleanupKey;
    QList<NotebookTranscriptRow> rows;
    std::optional<QString> emptySentence;
    std::optional<QString> interimLine;

    // Summary tab.
    bool hasReview = false;
    QStringList summary;
    QStringList decisions;
    QList<NotebookSummaryAction> actions;
    std::optional<QString> summaryProgress;
    std::optional<QString> summarySentence;
    std::optional<QString> summaryError;
    NotebookControl generateSummary;

    // Thoughts tab.
    QString thoughts;
    bool thoughtsEditable = false;
    NotebookControl dictateThoughts;
    bool dictationProminent = false;
    std::optional<QString> dictationStatus;
    bool microphoneNote = false;
    std::optional<QString> dictatedWords;
    std::optional<QString> dictationError;
    std::optional<QString> saveError;
    QString saveLine;

    // Notices.
    std::optional<QString> answer;
    std::optional<QString> questionError;
    std::optional<QString> error;
    NotebookControl identifySpeakers{false, true, {}, {}};
    std::optional<QString> identifyError;
    std::optional<QString> notice;

    // Bottom area.
    QString stateLabel;
    bool recordingSymbol = false;
    NotebookControl stop{false, true, {}, {}};
    NotebookControl resume{false, true, {}, {}};
    bool questionBusy = false;
    bool sendEnabled = false;
    QString footnote;

    // Toolbar.
    NotebookControl openInWorkspace;
    bool sideBySide = false;
    QString sideBySideHelp;
    std::optional<QUrl> calendarURL;
    NotebookControl share;
    NotebookControl copyLink;
    NotebookControl copyMarkdown;
    NotebookControl exportMeeting;
    NotebookControl audioSettings;
    std::optional<QUrl> reportURL;
    NotebookControl deleteMeeting;
    std::optional<QString> deleteTitle;

    // Share sheet: the sentence while there is no saved copy, else the meeting its card uploads.
    std::optional<QString> shareSentence;
    std::optional<QUuid> shareMeeting;

    friend bool operator==(const NotebookViewState &, const NotebookViewState &) = default;
};

namespace MeetingNotebookLogic {

NotebookViewState state(const NotebookPageHost &model, const NotebookViewInput &input);
// The confirmation's message for a meeting title, or for none.
QString deleteConfirmationMessage(const std::optional<QString> &title);

} // namespace MeetingNotebookLogic

} // namespace quenmar
