/*
 * Checks the Notepad page in layers, from a pure state function up to a working page. The first
 * tests hand made-up facts, editors and clipboards to the page's logic. The next ones run the
 * rewrite engines against a relay or refiner that puts text in sentence case. The last ones use a
 * fixture with a model, a store, a scripted microphone and a loopback account service, where edits
 * go from the editor to the draft and then to the store. Writes wait on the fixture's own clock,
 * so a test must advance it and turn the event loop before it looks for a saved draft.
 */
#include "../NativeFakes.h"
#include "../ScriptedCapture.h"

#include "QuenmarNative/Account/AccountController.h"
#include "QuenmarNative/Account/CloudCredentialStore.h"
#include "QuenmarNative/Dictation/ScratchpadController.h"
#include "QuenmarNative/Finishing/ScratchpadRewrite.h"
#include "QuenmarNative/History/Views/DictationTextView.h"
#include "QuenmarNative/Kit/WorkspaceLabel.h"
#include "QuenmarNative/Workspace/Views/WorkspaceScratchpad.h"

#include "QuenmarCore/Support/Errors.h"
#include "QuenmarSync/SyncClient.h"
#include "QuenmarSync/URLSessionSyncTransport.h"
#include "TestAccountService.h"

#include "../Workspace/Eventually.h"

#include <QCoroTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageBox>
#include <QPushButton>

#include <gtest/gtest.h>

using namespace quenmar;
using namespace quenmar::testing;
using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

namespace {

using Logic = WorkspaceScratchpadLogic;
using Facts = ScratchpadPageFacts;
using DState = EditorDictation::State;

// Compared whole with the model's error when a cloud rewrite is asked for without a session, so a
// change of wording has to be made here too.
const QString signInSentence = u"Sign in to Quenmar to use cloud sentence improvement, summaries and questions."_s;

// The starting point for the state cases: an open, unlocked draft with text and an on-device
// model. Fields not set here keep their defaults, and the cases lean on those, for example on
// dictation being idle and nothing being unsaved.
Facts loadedDraft(const QString &text = u"A thought"_s)
{
    Facts f;
    f.loaded = true;
    f.text = text;
    f.onDeviceAvailable = true;
    // Fixes the digit grouping, so that 1234 characters read as "1,234 / 100,000" whatever the
    // locale of the machine running the tests.
    f.locale = QLocale(QLocale::English, QLocale::UnitedStates);
    return f;
}

// The page's locks, texts and enabling, one case per situation that changes them.
TEST(ScratchpadPage, StateFollowsTheDraftTheDictationAndTheModel)
{
    // One situation: arrange changes a fresh set of facts, and check reads the state worked out
    // from them. A case need only name the facts that matter to it.
    struct Case
    {
        const char *name;
        std::function<void(Facts &)> arrange;
        std::function<void(const ScratchpadPageState &)> check;
    };
    const QList<Case> cases{
        {"empty draft", [](Facts &f) { f.text.clear(); },
         [](const ScratchpadPageState &s) {
             EXPECT_FALSE(s.locked);
             EXPECT_FALSE(s.copyEnabled);
             EXPECT_FALSE(s.rewriteEnabled);
             EXPECT_EQ(s.count, u"0 / 100,000"_s);
             EXPECT_EQ(s.title, u"Room for a thought"_s);
             EXPECT_EQ(s.symbol, u"note.text"_s);
         }},
        {"count groups digits", [](Facts &f) { f.text = QString(1234, u'a'); },
         [](const ScratchpadPageState &s) { EXPECT_EQ(s.count, u"1,234 / 100,000"_s); }},
        {"blank draft copies but is not cleaned up", [](Facts &f) { f.text = u" \n\u00A0\u2028"_s; },
         [](const ScratchpadPageState &s) {
             // The draft is not empty, so it can be copied, but it holds just a space, a line
             // feed, a no-break space and a line separator. The test for something to clean up
             // must therefore treat Unicode spaces as blank, not only the ASCII ones.
             EXPECT_TRUE(s.copyEnabled);
             EXPECT_FALSE(s.rewriteEnabled);
         }},
        {"store not open", [](Facts &f) { f.loaded = false; },
         [](const ScratchpadPageState &s) {
             EXPECT_TRUE(s.locked);
             EXPECT_FALSE(s.dictationEnabled);
             EXPECT_FALSE(s.rewriteEnabled);
             // The save status looks only at saving and unsaved, both false here, so a page still
             // locked for loading reads "Saved" and shows no pending work.
             EXPECT_EQ(s.saveStatus, u"Saved"_s);
             EXPECT_EQ(s.saveSymbol, u"checkmark"_s);
         }},
        {"hidden", [](Facts &f) { f.hidden = true; }, [](const ScratchpadPageState &s) { EXPECT_TRUE(s.locked); }},
        {"quitting", [](Facts &f) { f.shutdownRequested = true; },
         [](const ScratchpadPageState &s) { EXPECT_TRUE(s.locked); }},
        {"update pending", [](Facts &f) { f.updateInstallationPending = true; },
         [](const ScratchpadPageState &s) { EXPECT_TRUE(s.locked); }},
        {"saving", [](Facts &f) { f.saving = f.unsaved = true; },
         [](const ScratchpadPageState &s) {
             // Both saving and unsaved are set, and saving wins. Reloading is off while the write
             // runs and comes back in the next case, where the changes are merely unsaved.
             EXPECT_EQ(s.saveStatus, u"Saving\u2026"_s);
             EXPECT_EQ(s.saveSymbol, u"clock"_s);
             EXPECT_FALSE(s.reloadEnabled);
         }},
        {"unsaved", [](Facts &f) { f.unsaved = true; },
         [](const ScratchpadPageState &s) {
             EXPECT_EQ(s.saveStatus, u"Unsaved changes"_s);
             EXPECT_EQ(s.saveSymbol, u"clock"_s);
             EXPECT_TRUE(s.reloadEnabled);
         }},
        {"transforms page", [](Facts &f) { f.actionsFirst = true; },
         [](const ScratchpadPageState &s) {
             EXPECT_EQ(s.title, u"Shape your draft"_s);
             EXPECT_EQ(s.symbol, u"wand.and.stars"_s);
             EXPECT_TRUE(s.rewriteEnabled);
         }},
        {"recording refused while idle", [](Facts &f) { f.canStartDictation = false; },
         [](const ScratchpadPageState &s) {
             EXPECT_FALSE(s.dictationEnabled);
             EXPECT_EQ(s.dictationLabel, u"Start dictation"_s);
             EXPECT_EQ(s.dictationSymbol, u"mic"_s);
             EXPECT_EQ(s.dictationHelp, u"Add spoken words to the end of your draft"_s);
         }},
        {"a running dictation can always be stopped",
         [](Facts &f) {
             f.dictation = DState::listening;
             f.canStartDictation = false;
         },
         [](const ScratchpadPageState &s) {
             // canStartDictation guards the start only. If it also guarded the stop, a recording
             // under way could not be ended from the page once new recordings were refused.
             EXPECT_TRUE(s.dictationEnabled);
             EXPECT_EQ(s.dictationLabel, u"Stop dictation"_s);
             EXPECT_EQ(s.dictationSymbol, u"stop.fill"_s);
             EXPECT_EQ(s.dictationHelp, u"Stop recording and add the spoken words to your draft"_s);
             EXPECT_TRUE(s.suppressPlaceholder);
             EXPECT_FALSE(s.rewriteEnabled);
             EXPECT_FALSE(s.reloadEnabled);
         }},
        {"but not on a locked page",
         [](Facts &f) {
             f.dictation = DState::listening;
             // The lock outranks the rule of the case before: with the page hidden, even a running
             // dictation has no enabled button.
             f.hidden = true;
         },
         [](const ScratchpadPageState &s) { EXPECT_FALSE(s.dictationEnabled); }},
        {"another capture suppresses the placeholder", [](Facts &f) { f.idlePhase = false; },
         [](const ScratchpadPageState &s) { EXPECT_TRUE(s.suppressPlaceholder); }},
        {"rewriting", [](Facts &f) { f.rewriting = true; },
         [](const ScratchpadPageState &s) {
             EXPECT_EQ(s.rewriteLabel, u"Cleaning up\u2026"_s);
             EXPECT_TRUE(s.cancelVisible);
             EXPECT_FALSE(s.rewriteEnabled);
         }},
        {"online cleanup", [](Facts &f) { f.cleanupProvider = SpeechProvider::openAI; },
         [](const ScratchpadPageState &s) {
             EXPECT_EQ(s.processing, u"Processed online with your Quenmar account."_s);
             EXPECT_FALSE(s.engineNote);
             EXPECT_EQ(s.rewriteLabel, u"Clean up text"_s);
             EXPECT_FALSE(s.cancelVisible);
         }},
        {"on this computer with a model", [](Facts &) {},
         [](const ScratchpadPageState &s) {
             EXPECT_EQ(s.processing, u"Processed on this computer."_s);
             // With a model present there is nothing to explain, so the note is absent. The next
             // case takes the model away and gets the same processing line plus the note.
             EXPECT_FALSE(s.engineNote);
         }},
        {"on this computer without a model", [](Facts &f) { f.onDeviceAvailable = false; },
         [](const ScratchpadPageState &s) {
             EXPECT_EQ(s.processing, u"Processed on this computer."_s);
             EXPECT_EQ(s.engineNote, u"The on-device language model is not available on this computer, so cleaning up "
                                     "needs your Quenmar account. Choose online sentence cleanup in Settings."_s);
         }},
        {"style and sentences pass through",
         [](Facts &f) {
             f.style = WritingStyle::concise;
             f.saveError = u"The saved scratchpad changed. Copy your draft before reopening it."_s;
             f.rewriteError = u"Cloud AI is busy."_s;
             f.suggestion = true;
         },
         [](const ScratchpadPageState &s) {
             EXPECT_EQ(s.styleLabel, u"Writing style: Concise"_s);
             EXPECT_EQ(s.saveError, u"The saved scratchpad changed. Copy your draft before reopening it."_s);
             EXPECT_EQ(s.rewriteError, u"Cloud AI is busy."_s);
             EXPECT_TRUE(s.suggestionVisible);
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Facts are rebuilt for each case, so what one case arranges cannot leak into the next and
        // the order of the list does not matter.
        Facts f = loadedDraft();
        c.arrange(f);
        c.check(Logic::state(f));
    }
}

TEST(ScratchpadPage, EditorsAreReplacedOnlyWhenTextOrFormattingDiffer)
{
    DictationEditorState editor;
    int replaced = 0;
    // Counts the change signals, so the test can tell a refresh that left the editor alone from
    // one that set an equal value again. The return value alone would not show that.
    QObject::connect(&editor, &DictationEditorState::valueChanged, [&] { ++replaced; });
    TextFormatting bold;
    // One run over the first four characters, "Dear". The two values below share their text and
    // differ in this run alone, so a comparison by text only would miss the change.
    bold.runs = {TextFormatting::Run{0, 4, true, false, false, 0}};
    const FormattedText plain{u"Dear team"_s, std::nullopt};
    const FormattedText formatted{u"Dear team"_s, bold};

    EXPECT_TRUE(Logic::refresh(editor, plain));
    EXPECT_EQ(editor.value().text(), plain.text);
    // The count is taken after the first replacement and compared later, because how many signals
    // one replacement sends is not the point; a refresh with equal content must add none.
    const int afterFirst = replaced;
    EXPECT_FALSE(Logic::refresh(editor, plain)) << "same text, no runs either side";
    EXPECT_EQ(replaced, afterFirst);
    EXPECT_TRUE(Logic::refresh(editor, formatted)) << "same text, new runs";
    EXPECT_EQ(Logic::formatted(editor.value()), formatted);
    EXPECT_FALSE(Logic::refresh(editor, formatted));
    EXPECT_TRUE(Logic::refresh(editor, plain)) << "runs removed";
    EXPECT_FALSE(Logic::formatted(editor.value()).formatting);
    // Here neither side has runs and the text differs by one comma, which is enough to replace the
    // editor's value.
    EXPECT_TRUE(Logic::refresh(editor, FormattedText{u"Dear team,"_s, std::nullopt}));
}

TEST(ScratchpadPage, CopyPutsTextAndRtfTogetherOrSaysWhyNot)
{
    const FormattedText draft{u"Caf\u00E9 notes"_s, std::nullopt};
    QString copiedText;
    QByteArray copiedRtf;
    const auto accept = [&](const QString &text, const QByteArray &rtf) {
        copiedText = text;
        copiedRtf = rtf;
        return true;
    };
    EXPECT_EQ(Logic::copyDraft(draft, &Logic::rtf, accept), u"Draft copied."_s);
    EXPECT_EQ(copiedText, draft.text);
    EXPECT_TRUE(copiedRtf.startsWith("{\\rtf1"));
    EXPECT_TRUE(copiedRtf.contains("\\u233")) << copiedRtf.constData();

    int asked = 0;
    // The comma expression counts the call and then returns false, standing for a clipboard that
    // turns the draft down.
    const auto refuse = [&](const QString &, const QByteArray &) { return ++asked, false; };
    EXPECT_EQ(Logic::copyDraft(draft, &Logic::rtf, refuse), u"Copy was unavailable."_s);
    // The RTF is made before the clipboard is asked. When making it throws, copyDraft catches the
    // error and returns the second sentence, and asked stays at the 1 left by the refusal above.
    const auto broken = [](const FormattedText &) -> QByteArray { throw NativeIssue(u"no RTF"_s); };
    EXPECT_EQ(Logic::copyDraft(draft, broken, refuse), u"Copy was unavailable. Your draft is unchanged."_s);
    EXPECT_EQ(asked, 1) << "nothing reaches the clipboard without its RTF";
}

// ---- The rewrite road ------------------------------------------------------------------------

// A cleanup body's text, answered in sentence case after a turn of the event loop; counts the
// requests in flight.
struct Relay
{
    int inFlight = 0;
    int most = 0;
    QStringList asked;

    // The body is taken by value because the coroutine suspends at the timer; a reference could
    // outlive the caller's bytes by the time the answer is resumed.
    QCoro::Task<QByteArray> answer(QByteArray body)
    {
        const QString text = QJsonDocument::fromJson(body).object().value(u"text"_s).toString();
        asked.append(text);
        // The count goes up before the suspension and down after it, so most keeps the highest
        // overlap. Two requests begun before either timer fires take it to 2.
        most = std::max(most, ++inFlight);
        QTimer timer;
        timer.setSingleShot(true);
        // The short timer forces a real suspension. Without it each answer would finish inside its
        // own call and no two requests could be seen in flight together.
        timer.start(1ms);
        co_await timer;
        --inFlight;
        co_return cleaned(text);
    }
    static QString tidy(const QString &text)
    {
        QString out = text;
        // Needs at least one character, since the first one is written in place. Only that
        // character changes, so a chunk's ending comes back exactly as it was sent.
        out[0] = out[0].toUpper();
        return out;
    }
    static QByteArray cleaned(const QString &text)
    {
        // The proposal is JSON inside JSON: "we ship" becomes {"text":"We ship"}, and that object
        // travels as an escaped string in the text field of the output part. A reader has to parse
        // twice to reach the words.
        const QString proposal =
            QString::fromUtf8(QJsonDocument(QJsonObject{{u"text"_s, tidy(text)}}).toJson(QJsonDocument::Compact));
        const QJsonObject part{{u"type"_s, u"output_text"_s}, {u"text"_s, proposal}};
        // The pieces are joined by hand. The literal opens the reply, the output list, the message
        // and its content list, and the closing brackets after the part must end them in reverse
        // order.
        return R"({"status":"completed","output":[{"type":"message","role":"assistant","status":"completed","content":[)"
               + QJsonDocument(part).toJson(QJsonDocument::Compact) + "]}]}";
    }
};

// A draft of about 9,000 characters in sentences: more than three chunks.
QString longDraft()
{
    QString text;
    // The size is tested before each sentence is added, so the text ends just past the mark: 158
    // sentences give 9,054 characters, or 9,053 once the last space is trimmed. The running number
    // keeps the sentences distinct.
    for (int i = 0; text.size() < 9000; ++i)
        text += u"we shipped the boxes to the harbour on friday number %1. "_s.arg(i);
    return text.trimmed();
}

TEST(ScratchpadRewrite, TheProviderChoosesTheEngine)
{
    // The cleanup choice wins when there is one, and the speech provider decides when there is
    // none. The last two rows set the two against each other to show which of them counts.
    const struct
    {
        std::optional<SpeechProvider> cleanup;
        SpeechProvider speech;
        ScratchpadRewrite::Engine engine;
    } cases[] = {
        {std::nullopt, SpeechProvider::openAI, ScratchpadRewrite::Engine::cloud},
        {std::nullopt, SpeechProvider::onDevice, ScratchpadRewrite::Engine::onDevice},
        {SpeechProvider::onDevice, SpeechProvider::openAI, ScratchpadRewrite::Engine::onDevice},
        {SpeechProvider::openAI, SpeechProvider::onDevice, ScratchpadRewrite::Engine::cloud},
    };
    for (const auto &c : cases) {
        NativeSettings s;
        s.cleanupProvider = c.cleanup;
        s.speechProvider = c.speech;
        EXPECT_EQ(ScratchpadRewrite::engine(s), c.engine);
    }
}

TEST(ScratchpadRewrite, TheCloudCleansTwoChunksAtATimeAndTheDeviceOne)
{
    // An unfinished last sentence is cleaned too.
    const QString draft = longDraft() + u" and then the"_s;
    Relay relay;
    // The sender captures relay by reference, so relay has to stay alive until the rewrite has
    // finished; runUntilDone below sees to that.
    ScratchpadController::Rewrite cloud = ScratchpadRewrite::cloud(
        [&relay](QByteArray body, std::stop_token) { return relay.answer(std::move(body)); }, false, CleanupEvidence());
    const QString cleaned = runUntilDone(cloud(draft, WritingStyle::natural));
    // Exactly 2 shows two things: chunks do overlap, and they never go beyond a pair. The check
    // for at least three chunks gives it meaning, since with only two there would be no third to
    // hold back.
    EXPECT_EQ(relay.most, 2);
    ASSERT_GE(relay.asked.size(), 3);
    for (const QString &chunk : relay.asked)
        EXPECT_LE(chunk.size(), ScratchpadRewrite::chunkLimit);
    // The tail has no full stop to end it, so splitting by finished sentences alone would lose it.
    // Some chunk must carry it to the relay, and the joined result must still end with it.
    EXPECT_TRUE(std::any_of(relay.asked.cbegin(), relay.asked.cend(),
                            [](const QString &chunk) { return chunk.endsWith(u"and then the"_s); }));
    EXPECT_TRUE(cleaned.startsWith(u"We shipped"_s));
    EXPECT_TRUE(cleaned.endsWith(u"and then the"_s));

    auto device = std::make_shared<FakeRefiner>();
    device->available = true;
    int inFlight = 0, most = 0;
    device->transform = [&](const QString &text) {
        most = std::max(most, ++inFlight);
        --inFlight;
        return Relay::tidy(text);
    };
    const QString local = runUntilDone(ScratchpadRewrite::onDevice(device, false, CleanupEvidence())(draft, WritingStyle::formal));
    // Both engines cut the draft into the same number of chunks, though the writing styles differ;
    // what differs is how many run at once.
    EXPECT_EQ(device->asked.size(), relay.asked.size());
    EXPECT_EQ(most, 1);
    EXPECT_TRUE(local.startsWith(u"We shipped"_s));
}

// ---- The model's actions and the page ------------------------------------------------------

struct NoKeyring : CloudCredentialStore
{
    std::optional<QString> notice() const override { return std::nullopt; }
    std::optional<QString> read() override { return std::nullopt; }
    void save(const QString &) override {}
    void remove() override {}
};

// A model over a real profile and the loopback account service, whose AI relay answers cleanups
// through `relay`; dictation goes to a scripted microphone.
struct NotepadRig : ::testing::Test
{
    TestAccountService service;
    TestAccountService::Account ada;
    std::shared_ptr<AccountController> account;
    std::shared_ptr<ScriptedCapture> microphone = std::make_shared<ScriptedCapture>();
    std::unique_ptr<ModelRig> rig;
    // Lets a test script the cleanup answer. Left empty, or returning no reply, it falls through
    // to the usual answer in sentence case.
    std::function<std::optional<ScriptedReply>(const QString &text)> relay;
    QStringList asked;

    static void SetUpTestSuite()
    {
        // Requests go to a loopback service, and a proxy named in the environment could catch
        // them. Both spellings are cleared because network libraries may read either.
        for (const char *name : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
            qunsetenv(name);
    }
    void SetUp() override
    {
        ASSERT_TRUE(service.listen());
        ada = service.addAccount(u"ada@example.com"_s, QString(12, u'p'), u"Ada Lovelace"_s);
        service.responder = [this](const ReceivedRequest &request) -> std::optional<ScriptedReply> {
            if (request.path() != "/api/v1/quenmar/ai/cleanup")
                return std::nullopt;
            const QString text = QJsonDocument::fromJson(request.body).object().value(u"text"_s).toString();
            // Recorded before the scripted reply is looked up, so requests that are answered with
            // an error are listed too.
            asked.append(text);
            if (relay)
                if (auto reply = relay(text))
                    return reply;
            return ScriptedReply::status(200, Relay::cleaned(text), {{"Content-Type", "application/json"}});
        };
        AccountController::Dependencies d;
        d.clientFactory = [](const SyncOrigin &origin) {
            return std::make_shared<SyncClient>(origin, std::make_shared<URLSessionSyncTransport>(),
                                                SyncClient::Client::desktop, std::nullopt);
        };
        d.credentialFactory = [](const SyncOrigin &) { return std::make_shared<NoKeyring>(); };
        account = std::make_shared<AccountController>(service.origin(), std::move(d));
        // The account and microphone are handed over through this hook while the rig is being
        // built. The fixture keeps its own pointers to both, so tests can sign out or script
        // speech afterwards.
        rig = std::make_unique<ModelRig>([this](Services &s) {
            s.account = account;
            s.capture = microphone;
        });
        model().sessionServices.canStartRecording = [](CaptureMode) { return true; };
        rig->load();
        // Loading finishes on the event loop. Until the draft is loaded the page is locked, so
        // nothing may be typed before this wait has passed.
        ASSERT_TRUE(eventually([&] { return draft().loaded(); }));
        NativeSettings online = model().settings();
        online.cleanupProvider = SpeechProvider::openAI;
        model().setSettings(online);
        // Dictation may begin only while a page that shows the Notepad is selected, so the fixture
        // chooses one before any test runs.
        model().selectWorkspacePage(WorkspacePage::scratchpad);
    }
    void TearDown() override
    {
        // The order matters: the rewrite is cancelled while the model still exists, then the model
        // goes, and the turns of the loop after that let queued work end while the account and the
        // service are still there.
        draft().cancelRewrite();
        rig.reset();
        for (int i = 0; i < 20; ++i)
            QCoreApplication::processEvents();
    }
    AppModel &model() { return *rig->model; }
    ScratchpadController &draft() { return model().scratchpad(); }
    void signIn()
    {
        SyncSession s;
        s.user.id = ada.id;
        s.user.email = ada.email;
        s.user.displayName = ada.displayName;
        s.user.emailVerified = true;
        s.expiresAt = u"2999-01-01T00:00:00Z"_s;
        s.token = service.issueToken(ada.id);
        // No sign-in request is made; the session is put in place with a token the service itself
        // issued, so it will accept it. The few turns of the loop let those who watch the session
        // catch up.
        account->setSession(s);
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
    }
    // Types a draft and lets its write reach the store.
    void type(const QString &text)
    {
        // The draft changes at once, but its write waits for a pause in typing, so the helper goes
        // on to wait for the store.
        draft().update(FormattedText{text, std::nullopt});
        saved();
    }
    void saved()
    {
        // Each poll moves the rig's clock on by 250 ms, since the pause before a write would
        // otherwise never end. Both conditions are needed: after a failed write saving is false
        // while the document still differs from the saved one.
        ASSERT_TRUE(eventually([&] {
            rig->clock.advance(250ms);
            return !draft().saving() && draft().document() == draft().savedDocument();
        }));
    }
    // Asks the store itself and not the controller, so a check on it proves what was written and
    // not just what is held in memory.
    QString stored() { return runUntilDone(model().store()->scratchpadDraft()).text; }
    static QPushButton *button(QWidget &page, const QString &name)
    {
        return page.findChild<QPushButton *>(name);
    }
};

TEST_F(NotepadRig, ACloudRewriteBecomesASuggestionThatReplaceMyTextSaves)
{
    signIn();
    type(u"we ship 3 boxes on friday"_s);
    WorkspaceScratchpadView page(model(), draft(), false);
    page.resize(900, 1400);
    page.show();
    QPushButton *rewrite = button(page, u"scratchpad.rewrite"_s);
    ASSERT_TRUE(rewrite);
    // The button follows the page's own refresh, which comes with later turns of the event loop,
    // so its state is awaited and not read straight away.
    ASSERT_TRUE(eventually([&] { return rewrite->isEnabled(); }));
    rewrite->click();
    ASSERT_TRUE(eventually([&] { return draft().suggestionDocument().has_value(); }, 20s));
    EXPECT_EQ(asked, QStringList{u"we ship 3 boxes on friday"_s});
    EXPECT_EQ(draft().suggestionDocument()->text, u"We ship 3 boxes on friday"_s);
    // The controller has the suggestion before the page has shown it, hence a second wait for the
    // editor.
    ASSERT_TRUE(eventually([&] { return page.suggestionEditor().value().text() == u"We ship 3 boxes on friday"_s; }));
    EXPECT_EQ(stored(), u"we ship 3 boxes on friday"_s) << "a suggestion is not the draft";

    // The user edits the suggestion before taking it.
    page.suggestionEditor().onChange(RichTextValue(u"We ship three boxes on Friday."_s, {}));
    // Typing in the suggestion's editor changes the suggestion only. The draft moves when the
    // replace button is clicked, and the edited wording, not the relay's answer, is what gets
    // stored.
    EXPECT_EQ(draft().document().text, u"we ship 3 boxes on friday"_s);
    QPushButton *replace = button(page, u"scratchpad.apply-suggestion"_s);
    ASSERT_TRUE(replace && replace->isVisible());
    // Runs only when the variable names a folder; otherwise no picture is made. The events are
    // processed first so that the grab shows the current layout.
    if (const QByteArray shots = qgetenv("QUENMAR_SCREENSHOT_DIR"); !shots.isEmpty()) {
        QCoreApplication::processEvents();
        page.grab().save(QString::fromLocal8Bit(shots) + u"/notepad-suggestion.png"_s);
    }
    replace->click();
    saved();
    EXPECT_EQ(stored(), u"We ship three boxes on Friday."_s);
    EXPECT_FALSE(draft().suggestionDocument());
    ASSERT_TRUE(eventually([&] { return page.editor().value().text() == u"We ship three boxes on Friday."_s; }));
}

// What goes wrong on the way: the draft stays as typed, and the user reads why or nothing at all.
TEST_F(NotepadRig, AFailedOrStaleRewriteLeavesTheDraftAlone)
{
    const QString words = u"we ship 3 boxes on friday"_s;
    struct Case
    {
        const char *name;
        std::function<void(NotepadRig &)> during; // right after the rewrite starts
        // An empty function leaves the usual good answer in place. The sign-out and edit cases use
        // that, so only what happened meanwhile can explain the missing suggestion.
        std::function<std::optional<ScriptedReply>(const QString &)> reply;
        bool explained; // else dropped silently
        std::optional<QString> rewriteError; // the sentence, where it is exactly known
        QString draft;
    };
    const QList<Case> cases{
        {"the relay fails", {}, [](const QString &) { return ScriptedReply::status(500, R"({"error":"boom"})"); },
         true, u"Cloud AI is temporarily unavailable. Please try again. Your transcript and notes are unchanged."_s, words},
        {"a blank answer", {},
         [](const QString &) {
             // The reply is well formed and only its text is blank, so it has to be refused for
             // its content and not for its shape.
             return ScriptedReply::status(200, Relay::cleaned(u"   "_s), {{"Content-Type", "application/json"}});
         },
         true, std::nullopt, words},
        {"an answer past the draft's limit", {},
         [](const QString &) {
             // One character more than the 100,000 a draft may hold, as the page's count shows it.
             return ScriptedReply::status(200, Relay::cleaned(QString(100'001, u'w')), {{"Content-Type", "application/json"}});
         },
         true, std::nullopt, words},
        {"signed out meanwhile", [](NotepadRig &r) { r.account->setSession(std::nullopt); }, {}, false, std::nullopt, words},
        {"edited meanwhile", [](NotepadRig &r) { r.draft().update(FormattedText{u"we ship 4 boxes"_s, std::nullopt}); },
         {}, false, std::nullopt, u"we ship 4 boxes"_s},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Signs in again on each pass, because one case signs out and the case after it needs a
        // session for its rewrite to start.
        signIn();
        type(words);
        asked.clear();
        relay = c.reply;
        model().rewriteScratchpad();
        // The flag is up as soon as the call returns, before the event loop has turned. The step
        // that follows therefore interferes with a rewrite that has started but cannot yet have
        // been answered.
        ASSERT_TRUE(draft().rewriting());
        if (c.during)
            c.during(*this);
        ASSERT_TRUE(eventually([&] { return !draft().rewriting(); }, 20s));
        // Let a late answer arrive: it must not become a suggestion.
        for (int i = 0; i < 50; ++i)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        EXPECT_FALSE(draft().suggestionDocument());
        EXPECT_EQ(draft().rewriteError().has_value(), c.explained);
        if (c.rewriteError) {
            EXPECT_EQ(draft().rewriteError(), c.rewriteError);
        }
        // The draft is checked in memory and then in the store, so a late answer can be seen to
        // have reached neither.
        EXPECT_EQ(draft().document().text, c.draft);
        saved();
        EXPECT_EQ(stored(), c.draft);
        draft().cancelRewrite();
    }
}

TEST_F(NotepadRig, SignedOutTheCloudRewriteDoesNotStartAndSaysWhy)
{
    type(u"we ship 3 boxes on friday"_s);
    model().rewriteScratchpad();
    // No loop turn comes between the request and this check: without a session the cloud rewrite
    // is refused on the spot, and the sentence goes to the model's error.
    EXPECT_FALSE(draft().rewriting());
    EXPECT_EQ(model().error(), signInSentence);

    // On this computer the rewrite starts and the engine's own sentence explains a failure.
    model().setError(std::nullopt);
    NativeSettings local = model().settings();
    local.cleanupProvider = SpeechProvider::onDevice;
    model().setSettings(local);
    rig->refiner->available = true;
    // The added full stop marks the answer as the refiner's, because the relay would return the
    // same words without one.
    rig->refiner->transform = [](const QString &text) { return Relay::tidy(text).append(u'.'); };
    model().rewriteScratchpad();
    ASSERT_TRUE(eventually([&] { return draft().suggestionDocument().has_value(); }));
    EXPECT_EQ(draft().suggestionDocument()->text, u"We ship 3 boxes on friday."_s);
    // The user is still signed out, so an error left clear shows that the local road does not ask
    // for an account.
    EXPECT_FALSE(model().error());
}

TEST_F(NotepadRig, DictationAppendsAfterABlankLineAndStopsWhenThePageIsLeft)
{
    type(u"First line"_s);
    // A pending suggestion goes when dictation starts.
    rig->refiner->available = true;
    NativeSettings local = model().settings();
    local.cleanupProvider = SpeechProvider::onDevice;
    model().setSettings(local);
    model().rewriteScratchpad();
    ASSERT_TRUE(eventually([&] { return draft().suggestionDocument().has_value(); }));

    EditorDictation &dictation = draft().dictation();
    model().toggleScratchpadDictation();
    // The suggestion is gone when the toggle returns, before the microphone is even listening, so
    // spoken words and an old proposal never compete for the draft.
    EXPECT_FALSE(draft().suggestionDocument());
    ASSERT_TRUE(eventually([&] { return dictation.state() == DState::listening; }));
    // The words are set before the dictation is stopped, since finishing it is what collects the
    // scripted result.
    microphone->lastResults = {words("spoken words", 1.0)};
    model().toggleScratchpadDictation(); // the button again finishes it
    ASSERT_TRUE(eventually([&] { return dictation.state() == DState::idle; }));
    // Spoken words join a draft that has text after an empty line: "First line", two line feeds,
    // "spoken words". The next dictation adds its own in the same way.
    EXPECT_EQ(draft().document().text, u"First line\n\nspoken words"_s);

    // Leaving for a page that does not show the Notepad finishes it, words kept.
    model().toggleScratchpadDictation();
    ASSERT_TRUE(eventually([&] { return dictation.state() == DState::listening; }));
    microphone->lastResults = {words("more", 1.0)};
    model().selectWorkspacePage(WorkspacePage::transforms);
    EXPECT_EQ(dictation.state(), DState::listening) << "the transforms page shows the Notepad too";
    model().selectWorkspacePage(WorkspacePage::help);
    ASSERT_TRUE(eventually([&] { return dictation.state() == DState::idle; }));
    EXPECT_EQ(draft().document().text, u"First line\n\nspoken words\n\nmore"_s);

    // Elsewhere a new dictation is not allowed to begin.
    model().toggleScratchpadDictation();
    ASSERT_TRUE(eventually([&] { return dictation.state() == DState::idle; }));
    EXPECT_EQ(draft().document().text, u"First line\n\nspoken words\n\nmore"_s);
    // Lets the last write reach the store before the fixture takes the model down.
    saved();
}

TEST_F(NotepadRig, ThePageShowsTheDraftAsksBeforeReloadingAndCopies)
{
    type(u"Saved words"_s);
    // The last argument asks for the transforms layout, with the actions first, which is why the
    // title below is "Shape your draft".
    WorkspaceScratchpadView page(model(), draft(), true);
    page.resize(900, 1400);
    page.show();
    ASSERT_TRUE(eventually([&] { return page.editor().value().text() == u"Saved words"_s; }));
    EXPECT_EQ(page.shown().title, u"Shape your draft"_s);
    EXPECT_EQ(page.findChild<WorkspaceLabel *>(u"scratchpad.count"_s)->text(), page.shown().count);
    auto *editor = page.findChild<DictationTextView *>(u"scratchpad.editor"_s);
    ASSERT_TRUE(editor);
    EXPECT_EQ(editor->accessibleName(), u"Notepad draft"_s);
    EXPECT_EQ(page.objectName(), u"workspace.scratchpad"_s);

    // Typing goes through the editor to the draft and is not reset by the refresh that follows.
    page.editor().onChange(RichTextValue(u"Saved words and more"_s, {}));
    EXPECT_EQ(draft().document().text, u"Saved words and more"_s);
    // One turn is enough for the page to refresh. The rig's clock is not advanced, so the write
    // cannot begin and the status stays in the pause before it.
    QCoreApplication::processEvents();
    EXPECT_EQ(page.shown().saveStatus, u"Saving\u2026"_s) << "the pause before the write is part of the save";
    EXPECT_EQ(page.shown().saveSymbol, u"clock"_s);
    saved();
    ASSERT_TRUE(eventually([&] { return page.shown().saveStatus == u"Saved"_s; }));

    QPushButton *copy = button(page, u"scratchpad.copy"_s);
    ASSERT_TRUE(copy && copy->isEnabled());
    EXPECT_EQ(copy->accessibleName(), u"Copy draft"_s);
    copy->click();
    ASSERT_TRUE(eventually([&] { return page.shown().copyNotice == u"Draft copied."_s; }));

    // A stored draft changed behind the page: the save error offers both ways out.
    (void)runUntilDone(model().store()->saveScratchpad(FormattedText{u"From elsewhere"_s, std::nullopt},
                                           FormattedText{u"Saved words and more"_s, std::nullopt}));
    // The store was written directly, so the controller still takes "Saved words and more" for the
    // saved text. Its write of "Mine" no longer matches what is stored and is refused, which keeps
    // the other text from being overwritten.
    page.editor().onChange(RichTextValue(u"Mine"_s, {}));
    // The clock is advanced by hand here because saved() would never succeed: after a refused
    // write the draft and the saved document stay different.
    ASSERT_TRUE(eventually([&] {
        rig->clock.advance(250ms);
        return page.shown().saveError.has_value();
    }));
    EXPECT_EQ(page.shown().saveStatus, u"Unsaved changes"_s);
    EXPECT_EQ(*page.shown().saveError, u"The saved scratchpad changed. Copy your draft before reopening it."_s);
    QPushButton *reload = button(page, u"scratchpad.reload"_s);
    ASSERT_TRUE(reload && reload->isVisible() && reload->isEnabled());
    reload->click();
    // The click returns with the question still open, so the test can read it and press its button
    // by name. The draft is untouched until that answer comes.
    ASSERT_TRUE(page.reloadConfirmation());
    EXPECT_EQ(page.reloadConfirmation()->informativeText(), u"Copy any unsaved text you want to keep first."_s);
    EXPECT_EQ(draft().document().text, u"Mine"_s) << "asking is not reloading";
    page.findChild<QPushButton *>(u"scratchpad.confirm-reload"_s)->click();
    // Confirming throws "Mine" away and loads the stored text. The draft has it first; the wait
    // after this one covers the editor and the disappearance of the save error.
    ASSERT_TRUE(eventually([&] { return draft().loaded() && draft().document().text == u"From elsewhere"_s; }));
    ASSERT_TRUE(eventually([&] { return page.editor().value().text() == u"From elsewhere"_s && !page.shown().saveError; }));
}

} // namespace
