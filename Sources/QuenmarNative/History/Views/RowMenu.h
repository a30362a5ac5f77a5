#pragma once

#include "QuenmarCore/History/CaptureMode.h"
#include "QuenmarCore/History/SavedTranscript.h"

#include <QList>
#include <QPointer>
#include <QString>

#include <functional>
#include <optional>

class QMenu;
class QWidget;

namespace quenmar {

class HistoryPageHost;

// The context menu of one saved record in the workspace's lists: which actions it has and when
// they are enabled, as plain values the lists' views turn into a menu.
enum class RowMenuAction { open, copy, pin, unpin, continueDictation, exportTranscript, retranscribe, exportAudio, remove };

struct RowMenuEntry
{
    RowMenuAction action = RowMenuAction::open;
    bool enabled = true;
    bool dividerBefore = false;

    QString title(CaptureMode mode) const;
    QString symbol() const;
    // "row.menu." and the action's name, as assistive tools and tests find the entry.
    QString identifier() const;
    friend bool operator==(const RowMenuEntry &, const RowMenuEntry &) = default;
};

struct RowMenuState
{
    bool locked = false;
    bool canContinueDictation = false;
    bool deleteBlocked = false;
    bool hasDictationClip = false;
    bool canRetranscribe = false;
    friend bool operator==(const RowMenuState &, const RowMenuState &) = default;
};

QList<RowMenuEntry> rowMenuItems(const SavedTranscript &record, bool pinned, const RowMenuState &state);

// What the menu's host supplies: how it opens the record and takes a meeting for deletion.
struct RowMenuHost
{
    std::function<void()> open;
    std::function<void(const SavedTranscript &)> deleting;
};

// The state of the menu as it opens, read from the model; a meeting's delete from the model's
// own reason why it cannot be deleted now.
RowMenuState rowMenuState(const HistoryPageHost &model, const SavedTranscript &record);
// Fills `menu` with the record's entries; each calls the model's operation or the host's. A
// meeting that cannot be deleted now says why under its disabled delete.
void fillRowMenu(QMenu &menu, HistoryPageHost &model, const SavedTranscript &record, const RowMenuHost &host);
// The page's one row menu, emptied for the next record. Linux's accessibility bridge holds each
// key until the screen reader's registry answers and drops it unfreed if its menu is gone by then,
// so the menu a key chose lives as long as its page rather than closing with its click.
QMenu &reusedRowMenu(QPointer<QMenu> &menu, QWidget *page);

} // namespace quenmar
