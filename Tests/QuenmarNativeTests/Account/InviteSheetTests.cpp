// The invite sheet and card offscreen, over a controller signed in to a scripted account service.
#include "AccountFixture.h"

#include "QuenmarNative/Account/AccountController.h"
#include "QuenmarNative/Account/CloudCredentialStore.h"
#include "QuenmarNative/Account/InviteController.h"
#include "QuenmarNative/Workspace/Views/InviteSheet.h"
#include "QuenmarNative/Kit/Palette/WorkspaceAppearance.h"
#include "QuenmarNative/Kit/WorkspaceButtons.h"

#include "QuenmarSyncTests/EmptyAccountClient.h"
#include "TestSupport/RunUntilDone.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTest>

#include <gtest/gtest.h>

using namespace quenmar;
using namespace quenmar::testing;

namespace {

// Unset, the variable reads as an empty string and shoot does nothing, so ordinary runs write no
// files.
QString screenshots()
{
    return QString::fromLocal8Bit(qgetenv("QUENMAR_SCREENSHOT_DIR"));
}

// Layout requests are posted events, and handling one can post another for a parent or child.
// Several rounds let nested layouts come to rest before sizes, texts or pictures are looked at.
void settle()
{
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QCoreApplication::processEvents();
    }
}

// Answers at once with a finished batch, so the sheet shows its result without any polling.
struct Service : quenmar::testing::EmptyAccountClient
{
    QCoro::Task<bool> invitationsEnabled(QString, std::stop_token) override { co_return true; }
    QCoro::Task<SyncInviteBatch> sendInvitations(QUuid, QStringList to, std::optional<QString>, QString, std::stop_token) override
    {
        SyncInviteBatch b;
        b.id = QStringLiteral("batch-7f3a");
        b.createdAt = QStringLiteral("2026-12-29T10:00:00Z");
        for (const QString &email : to) {
            // Tested before the append, so it is true for the second address only. Three addresses
            // give sent, failed, sent, with counts of 2 sent and 1 failed.
            const bool failed = b.recipients.size() == 1;
            b.recipients.append({QStringLiteral("r-") + QString::number(b.recipients.size()), email,
                                 failed ? SyncInviteState::failed : SyncInviteState::sent});
            (failed ? b.counts.failed : b.counts.sent) += 1;
        }
        co_return b;
    }
};

// Signs a controller in for the widget tests. The widgets hold the controller by pointer, so a
// test's card lives inside the test body and is gone before these members.
struct Sheet : ::testing::Test
{
    std::shared_ptr<Service> service = std::make_shared<Service>();
    std::unique_ptr<AccountController> account;
    std::unique_ptr<InviteController> invites;

    void SetUp() override
    {
        account = accountOver(service);
        invites = std::make_unique<InviteController>(account.get());
    }
    // Saves the widget once in each scheme, for example invite-card-light.png and
    // invite-card-dark.png.
    void shoot(QWidget *widget, const QString &name)
    {
        if (screenshots().isEmpty())
            return;
        settle();
        for (const WorkspaceScheme scheme : {WorkspaceScheme::light, WorkspaceScheme::dark}) {
            widget->setPalette(WorkspaceAppearance::palette(scheme));
            settle();
            widget->grab().save(screenshots() + u'/' + name + (scheme == WorkspaceScheme::dark ? QStringLiteral("-dark") : QStringLiteral("-light"))
                                + QStringLiteral(".png"));
        }
        // Puts the shared palette back, so the rest of the test does not carry on in the dark one.
        widget->setPalette(WorkspaceAppearance::shared()->palette());
    }
};

TEST(InviteTexts, SentencesFollowTheCounts)
{
    EXPECT_EQ(InviteTexts::invalidLine(1), u"1 address is not valid. Fix or remove it to send.");
    EXPECT_EQ(InviteTexts::invalidLine(3), u"3 addresses are not valid. Fix or remove them to send.");
    EXPECT_EQ(InviteTexts::overLimitLine(2), u"You can invite up to 20 people at a time. Remove 2 to send.");
    EXPECT_EQ(InviteTexts::sendLabel(false, 1), u"Send 1 invitation");
    // Only exactly one is singular; zero takes the plural.
    EXPECT_EQ(InviteTexts::sendLabel(false, 0), u"Send 0 invitations");
    // While sending, the count plays no part in the label.
    EXPECT_EQ(InviteTexts::sendLabel(true, 4), u"Sending\u2026");
    EXPECT_EQ(InviteTexts::previewBody(QStringLiteral("Ada"), QString()),
              u"Ada thought Quenmar could be useful for your dictation and meeting notes.");
    // The closing words about a note appear only when there is one; the line above passes an empty
    // note and ends with the sentence.
    EXPECT_TRUE(InviteTexts::previewBody(QStringLiteral("Ada"), QStringLiteral("hi")).endsWith(u" Their note:"));
    EXPECT_EQ(InviteTexts::chipAccessibleName(QStringLiteral("grace@example.com")), u"grace@example.com");
    EXPECT_EQ(InviteTexts::chipAccessibleName(QStringLiteral("grace@")), u"grace@, not a valid email address");
    // 281 characters, each a letter and a combining accent, keep 280 whole.
    QString accented;
    // Each round adds one visible character but two UTF-16 units, 562 in all. Keeping 280
    // characters therefore means 560 units, where a cut by units would stop at 140.
    for (int n = 0; n < 281; ++n)
        accented += QStringLiteral("e\u0301");
    EXPECT_EQ(InviteTexts::cappedNote(accented), accented.left(560));
    EXPECT_EQ(InviteTexts::cappedNote(QStringLiteral("short")), u"short");
    // A comma, space, semicolon or line break at the end is what lets the field commit while
    // someone types.
    for (const char *separated : {"a@b.co,", "a@b.co ", "a@b.co;", "a@b.co\n"})
        EXPECT_TRUE(InviteTexts::endsInSeparator(QString::fromUtf8(separated))) << separated;
    EXPECT_FALSE(InviteTexts::endsInSeparator(QStringLiteral("a@b.co")));
    EXPECT_FALSE(InviteTexts::endsInSeparator(QString()));
}

TEST(InviteFlow, WrapsChipsButNeverMovesARowsFirst)
{
    // Chips are 30 high and gaps 8. In the second row 100 + 8 + 200 = 308 fits in 400, but 8 + 300
    // more would make 616, so the third chip starts a new line at y = 30 + 8 = 38 and the height
    // is 68. Without a width, 250 + 8 + 250 = 508 fits in 520 and a third chip does not.
    const struct
    {
        QList<int> widths;
        std::optional<int> available;
        QList<QPoint> origins;
        QSize size;
    } rows[] = {
        {{}, 400, {}, {0, 0}},
        {{100, 200, 300}, 400, {{0, 0}, {108, 0}, {0, 38}}, {308, 68}},
        {{500, 50}, 400, {{0, 0}, {0, 38}}, {400, 68}}, // the wide first chip stays, cut to the width
        {{250, 250, 250}, std::nullopt, {{0, 0}, {258, 0}, {0, 38}}, {508, 68}}, // 520 without a width
    };
    for (const auto &row : rows) {
        // A new host for each row; it owns the flow and the chips, so nothing carries over to the
        // next.
        QWidget host;
        auto *flow = new InviteFlow(8, &host);
        for (const int width : row.widths) {
            auto *chip = new QWidget(&host);
            chip->setFixedSize(width, 30);
            flow->addWidget(chip);
        }
        const InviteFlow::Placement placement = flow->layout(row.available);
        EXPECT_EQ(placement.origins, row.origins);
        EXPECT_EQ(placement.size, row.size);
    }
}

TEST_F(Sheet, TypingMakesChipsWarnsAndSends)
{
    WorkspaceInviteEmailCard card(invites.get());
    EXPECT_TRUE(card.isHidden()) << "invitations are not known to be available";
    // The card appears only once the service has said that invitations are enabled.
    settled(invites->loadConfig());
    card.resize(640, 260);
    card.show();
    EXPECT_FALSE(card.isHidden());
    shoot(&card, QStringLiteral("invite-card"));

    card.findChild<WorkspaceButton *>(QStringLiteral("invite.open"))->click();
    InviteSheet *sheet = card.sheet();
    ASSERT_NE(sheet, nullptr);
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_EQ(sheet->size(), QSize(600, 640));
    EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
    shoot(sheet, QStringLiteral("invite-sheet-empty"));

    auto *field = sheet->findChild<QLineEdit *>(QStringLiteral("invite.recipients"));
    auto *send = sheet->findChild<WorkspaceButton *>(QStringLiteral("invite.send"));
    ASSERT_TRUE(field && send);
    // The trailing space is the separator: the address becomes a chip on that keystroke and the
    // field empties.
    QTest::keyClicks(field, QStringLiteral("grace@example.com "));
    EXPECT_EQ(invites->chips().size(), 1) << "a separator commits";
    EXPECT_TRUE(field->text().isEmpty());
    QTest::keyClicks(field, QStringLiteral("linus@example.org"));
    EXPECT_EQ(invites->chips().size(), 1) << "no separator yet";
    // One chip and one address still in the field make 2.
    EXPECT_EQ(send->text(), u"Send 2 invitations") << "the draft's addresses count";
    // Return commits the draft without a separator.
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_EQ(invites->chips().size(), 2);

    // Addresses with markup, right-to-left marks and 300 characters show as they are.
    const QString markup = QStringLiteral("<b>bold</b>@example.com");
    const QString rtl = QStringLiteral("\u200Fsara@example.com");
    // 288 letters and the 12 characters of the domain part make 300.
    const QString longOne = QString(288, u'a') + QStringLiteral("@example.com");
    // Set on the controller instead of typed, so the sheet has to follow changes it did not make
    // itself.
    invites->setDraft(markup + u' ' + rtl + u' ' + longOne + QStringLiteral(" grace@"));
    invites->commit();
    settle();
    QStringList names;
    for (QWidget *w : sheet->findChildren<QWidget *>())
        if (w->accessibleName().contains(u"example.com") || w->accessibleName().startsWith(u"grace@"))
            names.append(w->accessibleName());
    // Committing lower-cases addresses, hence toLower. Either form of the name will do: what
    // matters is that the markup is shown as text, not whether it counts as valid.
    EXPECT_TRUE(names.contains(markup.toLower() + QStringLiteral(", not a valid email address")) || names.contains(markup.toLower()));
    EXPECT_TRUE(names.contains(QStringLiteral("grace@, not a valid email address")));
    const QList<QLabel *> invalid = sheet->findChildren<QLabel *>();
    bool warned = false;
    // Looks for the plural sentence, so at least two of the chips must count as invalid.
    for (QLabel *label : invalid)
        warned = warned || (label->isVisibleTo(sheet) && label->text().endsWith(QStringLiteral("not valid. Fix or remove them to send.")));
    EXPECT_TRUE(warned);
    EXPECT_FALSE(send->isEnabled());
    shoot(sheet, QStringLiteral("invite-sheet-chips"));

    // A note cut at 280 characters.
    auto *note = sheet->findChild<QPlainTextEdit *>(QStringLiteral("invite.note"));
    // One too many. The cut must reach both the controller's note and the editor, or the two would
    // disagree.
    note->setPlainText(QString(281, u'n'));
    EXPECT_EQ(invites->note().size(), 280);
    EXPECT_EQ(note->toPlainText().size(), 280);

    // Walks a copy, because remove changes the controller's own list during the loop.
    for (const InviteChip &chip : QList<InviteChip>(invites->chips()))
        if (!SyncInvitations::isValid(chip.email))
            invites->remove(chip.email);
    invites->setNote(QStringLiteral("We use it for our stand-ups – try it."));
    settle();
    ASSERT_TRUE(send->isEnabled());
    send->click();
    // A click returns no task to wait for, so events are processed until the batch arrives, for at
    // most 100 rounds.
    ASSERT_TRUE(settled([&]() -> QCoro::Task<bool> {
        for (int i = 0; i < 100 && !invites->batch(); ++i)
            QCoreApplication::processEvents();
        co_return invites->batch().has_value();
    }()));
    settle();
    EXPECT_EQ(sheet->findChild<QLabel *>(QStringLiteral("invite.result"))->text(), invites->resultLine());
    auto *retry = sheet->findChild<WorkspaceButton *>(QStringLiteral("invite.retry"));
    // Linus is the second chip, and the service fails the second address.
    EXPECT_TRUE(retry->isVisibleTo(sheet)) << "one delivery failed";
    EXPECT_EQ(card.findChild<QLabel *>(QStringLiteral("invite.result.summary"))->text(), invites->resultLine());
    // Brings up an error after a result exists, so both have a place in the same sheet.
    invites->setDraft(QStringLiteral("not-an-address"));
    settled(invites->send());
    settle();
    EXPECT_EQ(sheet->findChild<QLabel *>(QStringLiteral("invite.error"))->text(), InviteController::fixAddressesSentence);
    shoot(sheet, QStringLiteral("invite-sheet-result"));

    QTest::keyClick(sheet, Qt::Key_Escape);
    EXPECT_FALSE(sheet->isVisible());
}

} // namespace

int main(int argc, char **argv)
{
    // Qt picks its platform when the application object is made, so this must come first. It
    // replaces a value already set, and no display is needed.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    ::testing::InitGoogleTest(&argc, argv);
    // The widget tests need an application object, hence a main of their own. GoogleTest has by
    // now taken its own options out of the arguments.
    QApplication application(argc, argv);
    return RUN_ALL_TESTS();
}
