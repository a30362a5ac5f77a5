/*
 * Builds the settings page from a table of sections and keeps its cards locked or unlocked to
 * match the current session. The constructor walks the table once, in order: each row's factory
 * makes a card, which goes on the page itself or into the lower group, and a card with a lock of
 * its own gets a wrapper widget. Change signals from the model and the account are folded into one
 * deferred render, which reads the locks from the workspace state and touches widgets only when
 * they differ from those last shown. The model and the state are held by reference, so both must
 * outlive the page.
 */
#include "QuenmarNative/Workspace/Views/SettingsPage.h"

#include "QuenmarNative/Account/AccountController.h"
#include "QuenmarNative/Account/Views/AccountSettingsView.h"
#include "QuenmarNative/Meetings/Views/MeetingSettingsView.h"
#include "QuenmarNative/Model/AppModel.h"
#include "QuenmarNative/Settings/Views/CloudSettingsView.h"
#include "QuenmarNative/Settings/Views/DictionarySettings.h"
#include "QuenmarNative/Settings/Views/PrivacySettings.h"
#include "QuenmarNative/Settings/Views/SettingsFileCard.h"
#include "QuenmarNative/Settings/Views/SettingsSearchView.h"
#include "QuenmarNative/Shared/SettingsWidgets.h"
#include "QuenmarNative/Settings/Views/ShortcutSettings.h"
#include "QuenmarNative/Settings/Views/SpeechSettings.h"
#include "QuenmarNative/Settings/Views/WritingSettings.h"
#include "QuenmarNative/Updates/Views/AppUpdateSettings.h"
#include "QuenmarNative/Kit/WorkspaceButtons.h"
#include "QuenmarNative/Kit/WorkspaceLabel.h"
#include "QuenmarNative/Workspace/WorkspaceState.h"

#include <QHBoxLayout>
#include <QTimer>
#include <QVBoxLayout>

namespace quenmar {

namespace {

// Upper cards are children of the page itself, so the account lock does not reach them; lower
// cards share one parent that is disabled as a whole.
enum class Group { upper, lower };

using Make = QWidget *(*)(AppModel &, WorkspaceState &, QWidget *parent);

struct SectionRow
{
    const char *name;
    Group group;
    Make make;                                         // none: the place stays empty for now
    bool (*locked)(const SettingsLocks &) = nullptr; // a page lock of its own, inside the group's
};

QWidget *search(AppModel &model, WorkspaceState &, QWidget *parent) { return new SettingsSearchView(model, parent); }

QWidget *updates(AppModel &model, WorkspaceState &, QWidget *parent)
{
    auto *card = new AppUpdateSettings(&model, &model.updates(), AppModel::buildInfo(), parent);
    // Maximum makes the size hint's height a ceiling, so spare height on the page goes to the
    // stretch at its end and not to this card.
    card->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    return card;
}

QWidget *shortcuts(AppModel &, WorkspaceState &state, QWidget *parent) { return new ShortcutSettings(state, parent); }
QWidget *account(AppModel &model, WorkspaceState &, QWidget *parent)
{
    return new AccountSettingsView(model, model.account(), parent);
}
QWidget *cloud(AppModel &, WorkspaceState &state, QWidget *parent) { return new CloudSettingsView(state, parent); }
QWidget *speech(AppModel &, WorkspaceState &state, QWidget *parent) { return new SpeechSettings(state, parent); }
QWidget *writing(AppModel &, WorkspaceState &state, QWidget *parent) { return new WritingSettings(state, false, parent); }
QWidget *dictionary(AppModel &, WorkspaceState &state, QWidget *parent) { return new DictionarySettings(state, false, parent); }
QWidget *privacy(AppModel &, WorkspaceState &state, QWidget *parent) { return new PrivacySettings(state, parent); }

QWidget *quickLinks(AppModel &model, WorkspaceState &, QWidget *parent)
{
    auto *links = new QWidget(parent);
    auto *row = new QHBoxLayout(links);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    for (const auto &[text, page] : {std::pair{QStringLiteral("Writing Style"), WorkspacePage::style},
                                     std::pair{QStringLiteral("Snippets"), WorkspacePage::snippets}}) {
        auto *button = new WorkspaceButton(text, links);
        // The page value is copied because the loop variable is gone by the time of a click. With
        // the links widget as context, the connection ends when that widget is destroyed.
        QObject::connect(button, &QPushButton::clicked, links, [&model, page] { model.selectWorkspacePage(page); });
        row->addWidget(button);
    }
    row->addStretch(1);
    return links;
}

QWidget *settingsFile(AppModel &model, WorkspaceState &, QWidget *parent) { return new SettingsFileCard(&model, parent); }

QWidget *meeting(AppModel &model, WorkspaceState &, QWidget *parent) { return new MeetingSettingsView(model, parent); }

// The cloud card's own lock follows cloudSpeech alone. The account lock reaches the card through
// its parent group, so it is usable only while both are off.
bool cloudLocked(const SettingsLocks &locks) { return locks.cloudSpeech; }

// The page's order, top to bottom.
constexpr SectionRow sections[] = {
    {"settings.search-card", Group::upper, &search},
    {"updates.card", Group::upper, &updates},
    {"settings.shortcuts", Group::upper, &shortcuts},
    {"settings.account", Group::upper, &account},
    {"settings.cloud", Group::lower, &cloud, &cloudLocked},
    {"settings.meeting", Group::lower, &meeting},
    {"settings.speech", Group::lower, &speech},
    {"settings.writing", Group::lower, &writing},
    {"settings.quick-links", Group::lower, &quickLinks},
    {"settings.dictionary", Group::lower, &dictionary},
    {"settings.privacy", Group::lower, &privacy},
    {"settings.file", Group::lower, &settingsFile},
};

// Zero margins let the nested columns (page, lower group, wrapper) line up without adding insets,
// and both groups get the same 24 between cards.
QVBoxLayout *column(QWidget *widget)
{
    auto *layout = new QVBoxLayout(widget);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(24);
    return layout;
}

} // namespace

SettingsPage::SettingsPage(AppModel &model, WorkspaceState &state, QWidget *parent) : QWidget(parent), m_state(state)
{
    setObjectName(QStringLiteral("page.settings"));
    setAccessibleName(title(WorkspacePage::settings));
    QVBoxLayout *page = column(this);

    auto *noticeText = new WorkspaceLabel(
        QStringLiteral("Recording settings are locked until this session finishes. You can still review them here."),
        WorkspaceTextStyle::callout, {WorkspaceColor::secondary}, this);
    noticeText->wrapping();
    m_notice = symbolLabel(QStringLiteral("lock"), noticeText, this);
    m_notice->setObjectName(QStringLiteral("settings.lock-notice"));
    m_notice->setAccessibleName(noticeText->text());
    m_lower = new QWidget(this);
    m_lower->setObjectName(QStringLiteral("settings.lower-group"));
    QVBoxLayout *lower = column(m_lower);

    // The notice and the lower group go in just before the first lower row, so upper rows have to
    // come first in the table: one listed later would land beneath the whole lower group.
    bool lowerPlaced = false;
    for (const SectionRow &row : sections) {
        if (row.group == Group::lower && !lowerPlaced) {
            page->addWidget(m_notice);
            page->addWidget(m_lower);
            lowerPlaced = true;
        }
        if (!row.make)
            continue;
        QWidget *host = row.group == Group::upper ? this : m_lower;
        QWidget *place = host;
        if (row.locked) {
            // Disabling a wrapper leaves the card's own enabled state alone. Qt keeps a child
            // disabled while an ancestor is, so this lock and the group's add up without being
            // merged.
            place = new QWidget(host);
            column(place);
            m_locked.append({place, row.locked});
        }
        QWidget *card = row.make(model, state, place);
        // A name the card gave itself is kept; section() finds the card by the table's name either
        // way.
        if (card->objectName().isEmpty())
            card->setObjectName(QString::fromLatin1(row.name));
        m_sections.insert(QString::fromLatin1(row.name), card);
        if (place != host) {
            place->layout()->addWidget(card);
            lower->addWidget(place);
        } else {
            (host == this ? page : lower)->addWidget(card);
        }
    }
    page->addStretch(1);

    connect(&model, &AppModel::changed, this, &SettingsPage::scheduleRender);
    connect(&model.account(), &AccountController::changed, this, &SettingsPage::scheduleRender);
    // Called directly so that the locks are applied before the page is first shown. m_shown is
    // still empty here, so the comparison cannot skip the work.
    renderNow();
}

// Gives null for a name that is not in the table.
QWidget *SettingsPage::section(const QString &name) const
{
    return m_sections.value(name);
}

// A burst of signals costs one render: the first sets m_pending and queues the call, the others
// return. The page is the timer's context, so a page destroyed in the meantime gets no call.
void SettingsPage::scheduleRender()
{
    if (m_pending)
        return;
    m_pending = true;
    QTimer::singleShot(0, this, &SettingsPage::renderNow);
}

void SettingsPage::renderNow()
{
    // Cleared before the early return below; otherwise the first render that found nothing new
    // would stop the page from following later changes.
    m_pending = false;
    const SettingsLocks locks = SettingsLocks::of(m_state);
    if (m_shown == locks)
        return;
    m_notice->setVisible(locks.busy);
    m_lower->setEnabled(!locks.account);
    for (const Locked &place : std::as_const(m_locked))
        place.place->setEnabled(!place.locked(locks));
    m_shown = locks;
}

} // namespace quenmar
