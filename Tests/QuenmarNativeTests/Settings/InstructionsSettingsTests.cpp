// The custom instructions card over a real store against the loopback account service.
#include "QuenmarNative/Settings/Views/InstructionsSettings.h"

#include "QuenmarSync/InstructionsStore.h"
#include "QuenmarSync/SyncClient.h"
#include "QuenmarSync/URLSessionSyncTransport.h"
#include "TestAccountService.h"
#include "TestSupport/RunUntilDone.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>

#include <gtest/gtest.h>

using namespace quenmar;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// Polls by running Qt events between checks, so work queued on this thread can finish while the
// test waits. The condition is tried before the deadline, so one that already holds passes even
// with a limit of zero.
bool eventually(const std::function<bool()> &condition, std::chrono::milliseconds limit)
{
    QDeadlineTimer deadline(limit);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        // The 10 is a cap in milliseconds on one round of event handling, not a sleep: with an
        // empty queue the call returns at once and the condition is tried again.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

} // namespace

TEST(InstructionsCard, SavesToTheAccountAndKeepsTheDraftWhenAnotherDeviceSavedFirst)
{
    // A proxy taken from the environment could carry the loopback requests away from the test
    // service, so these go before a client is built. The change holds for the whole process.
    for (const char *name : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
        qunsetenv(name);
    quenmar::testing::TestAccountService service;
    ASSERT_TRUE(service.listen());
    const auto account = service.addAccount(u"ada@example.com"_s, QString(12, u'p'), u"Ada"_s);
    const QString token = service.issueToken(account.id);
    // Two calls give two stores with separate clients and transports but the same token. They
    // share nothing except the account on the service, which is how one can fall behind the other.
    const auto device = [&] {
        auto client = std::make_shared<SyncClient>(SyncOrigin(service.origin()), std::make_shared<URLSessionSyncTransport>(),
                                                   SyncClient::Client::desktop, std::nullopt);
        // The closure holds the client and token by value, so both outlive this lambda for as long
        // as the store may ask for a connection.
        return std::make_unique<InstructionsStore>(
            [client, token] { return std::optional(InstructionsStore::Connection{client, token}); }, Clock::continuous());
    };
    const auto here = device();
    const auto there = device();
    // Reads the service's own copy, not a store's. A missing style comes back as an empty string.
    const auto stored = [&] {
        return service.library(account.id).instructions.value(u"styles"_s).toObject().value(u"formal"_s).toString();
    };

    // The card is not shown in this test, so isVisible() would be false throughout. isVisibleTo()
    // asks whether the label would appear if the card did.
    const auto shown = [](const QWidget &widget, const QString &text) {
        for (QLabel *label : widget.findChildren<QLabel *>())
            if (label->text() == text && label->isVisibleTo(&widget))
                return true;
        return false;
    };
    {
        // No account to load from: the card asks for a sign-in instead of showing fields.
        InstructionsSettings signedOut(nullptr);
        EXPECT_TRUE(shown(signedOut, u"Sign in to add your own wording for a style or for summaries."_s));
    }

    // The store is declared before the card, so the card, which holds a plain pointer to it, is
    // destroyed first.
    InstructionsSettings card(here.get());
    card.resize(600, 900);
    EXPECT_TRUE(card.findChild<QLabel *>()); // heading
    // Loading starts after the card exists, so the checks below also prove that it follows its
    // store.
    runUntilDone(here->load(), 10s);
    EXPECT_TRUE(shown(card, u"Add your own wording for a style or for summaries, for example \u201CKeep it warm and brief.\u201D "
                            u"Used by online cleanup only. Each use counts toward your cleanup allowance. If an instruction "
                            u"would change what you said, Quenmar keeps your words and tells you so."_s));
    EXPECT_FALSE(shown(card, u"Sign in to add your own wording for a style or for summaries."_s));
    auto *formal = card.findChild<QPlainTextEdit *>(u"instructions.formal"_s);
    auto *save = card.findChild<QPushButton *>(u"instructions.save"_s);
    auto *status = card.findChild<QLabel *>(u"instructions.status"_s);
    auto *error = card.findChild<QLabel *>(u"instructions.error"_s);
    ASSERT_TRUE(formal && save && status && error);
    ASSERT_TRUE(formal->isVisibleTo(&card)) << "the loaded state shows the fields";
    EXPECT_FALSE(save->isEnabled()) << "nothing to save yet";

    formal->setPlainText(QString(600, u'w')); // a long paste keeps its first 500 characters
    EXPECT_EQ(formal->toPlainText().size(), 500);
    // The cut has to reach the store's draft as well, since that is what a save sends.
    EXPECT_EQ(here->draft()->text(InstructionTarget::forStyle(WritingStyle::formal)).size(), 500);
    EXPECT_EQ(status->text(), u"Unsaved instructions"_s);
    formal->setPlainText(u"Write in full sentences — no contractions, 2 short paragraphs at most."_s);
    ASSERT_TRUE(save->isEnabled());
    save->click();
    // Not being busy is also true before a save begins, so the message is what marks the end of
    // it.
    ASSERT_TRUE(eventually([&] { return !here->busy() && here->message(); }, 10s));
    EXPECT_EQ(stored(), u"Write in full sentences — no contractions, 2 short paragraphs at most."_s);
    EXPECT_EQ(status->text(), u"Instructions saved to your account."_s);
    EXPECT_FALSE(save->isEnabled());

    // Another device saves first: this one's save is refused with 409 and its draft stays.
    runUntilDone(there->load(), 10s);
    // This store loaded after the first save, so it starts from the current text and its own save
    // is accepted. That leaves the card's store one save behind.
    there->set(u"Theirs."_s, InstructionTarget::forStyle(WritingStyle::formal));
    ASSERT_TRUE(runUntilDone(there->save(), 10s));
    formal->setPlainText(u"Mine, typed here."_s);
    save->click();
    ASSERT_TRUE(eventually([&] { return !here->busy() && here->error(); }, 10s));
    EXPECT_EQ(error->text(), u"Your instructions changed on another device. Reload to see them, then save again."_s);
    EXPECT_TRUE(error->isVisibleTo(&card));
    EXPECT_EQ(formal->toPlainText(), u"Mine, typed here."_s) << "the draft was lost";
    EXPECT_EQ(stored(), u"Theirs."_s) << "the other device's text was overwritten";
    if (const QString shots = qEnvironmentVariable("QUENMAR_SCREENSHOT_DIR"); !shots.isEmpty()) {
        card.setAutoFillBackground(true);
        card.grab().save(shots + u"/instructions-card-conflict.png"_s);
    }
}
