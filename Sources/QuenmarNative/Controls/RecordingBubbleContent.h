#pragma once

#include "QuenmarNative/Dictation/RecordingBubblePresentation.h"

#include <QColor>
#include <QList>
#include <QString>
#include <QTextLayout>

#include <array>
#include <optional>

namespace quenmar {

// The shortcut's part of what the bubble says: the key's label and, when it cannot be used, why.
struct BubbleShortcutHint
{
    QString shortcut;
    bool shortcutAvailable = true;
    std::optional<QString> shortcutReason;

    friend bool operator==(const BubbleShortcutHint &, const BubbleShortcutHint &) = default;
};

// What the recording bubble shows for one presentation: the texts, the enabling and the action of
// every control, without drawing any of it.
class RecordingBubbleContent
{
public:
    enum class Body { recording, callEnded, failed, ready };
    enum class Action { none, finish, cancel, dismiss, copy, open, insert, toggleCaptions };
    enum class Indicator { paused, compactWaveform, fullWaveform, statusWord };

    struct Control
    {
        Action action = Action::none; // none: the indicator alone, not a button
        QString label;                // its accessible name
        QString identifier;
        bool enabled = true;
        QString help;
        QString value;
        friend bool operator==(const Control &, const Control &) = default;
    };
    struct StopButton
    {
        QString symbol;
        Action action = Action::none;
        QString label; // also its help text
        QString identifier;
        bool enabled = true;
        friend bool operator==(const StopButton &, const StopButton &) = default;
    };
    struct MenuItem
    {
        QString title;
        Action action = Action::none; // none: a plain line that does nothing
        bool enabled = true;
        friend bool operator==(const MenuItem &, const MenuItem &) = default;
    };
    struct IconAction
    {
        QString label;
        QString symbol;
        QString identifier;
        Action action = Action::none;
        QString help;
        friend bool operator==(const IconAction &, const IconAction &) = default;
    };

    RecordingBubbleContent(RecordingBubblePresentation presentation, BubbleShortcutHint hint);

    const RecordingBubblePresentation &presentation() const { return m_p; }
    Body body() const;
    QString statusWord() const;
    QString controlHelp() const;

    // The recording control.
    bool showsLiveText() const;
    double cornerRadius() const;
    Control firstElement() const;
    StopButton stopButton() const;
    Indicator indicator() const;
    QString indicatorText() const;
    bool warningMark() const;
    QList<MenuItem> contextMenu() const;

    // The notices.
    QString noticeTitle() const;
    QString noticeDismissIdentifier() const;
    QString noticeMessage() const;
    QList<IconAction> noticeButtons() const;

    // The live words as one text, with the colour and underline of each sentence laid over it.
    QString liveText() const;
    QList<QTextLayout::FormatRange> liveFormats(const QColor &text, const QColor &underline) const;

    // The waveform's nine bar heights at a moment (seconds since 1 January 2001).
    static std::array<double, 9> waveformHeights(double level, double time, bool reduceMotion);

private:
    RecordingBubblePresentation m_p;
    BubbleShortcutHint m_hint;
};

} // namespace quenmar
