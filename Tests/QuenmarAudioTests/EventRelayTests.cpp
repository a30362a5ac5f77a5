/*
 * Checks that an event reaches the listener only while the session id given with it is the one
 * last begun and not yet ended. The tests call begin, emit and end directly and look at the
 * collected results straight afterwards, with no waiting, so they also rely on delivery taking
 * place inside emit.
 */
#include <QuenmarAudio/EventRelay.h>

#include <gtest/gtest.h>

#include <QStringList>

using namespace quenmar;

namespace {

SpeechEvent partial(const QString &text)
{
    return SpeechTranscript{text, false, 0, 1, AudioChannel::microphone, std::nullopt};
}

QString textOf(const SpeechEvent &event)
{
    if (const auto *transcript = std::get_if<SpeechTranscript>(&event))
        return transcript->text;
    // An event of another kind shows up as "?" in the list comparison instead of going unnoticed.
    return QStringLiteral("?");
}

TEST(EventRelayTests, OnlyTheCurrentSessionsEventsReachTheListener)
{
    EventRelay relay;
    const QUuid a = QUuid::createUuid();
    const QUuid b = QUuid::createUuid();
    QStringList first;
    QStringList second;

    // No session has begun yet, and the event must not be held back for the later begin: "before"
    // is absent from the expected list.
    relay.emit(partial(u"before"_qs), a);
    relay.begin(a, [&](const SpeechEvent &event) { first.append(textOf(event)); });
    relay.emit(partial(u"a1"_qs), a);
    relay.emit(partial(u"stale"_qs), b);
    relay.end(b); // not current: no effect
    relay.emit(partial(u"a2"_qs), a);
    relay.end(a);
    EXPECT_FALSE(relay.current());
    EXPECT_FALSE(relay.hasCallback());
    relay.emit(partial(u"after end"_qs), a);

    // A newer session replaces the listener; the ended one stays silent.
    relay.begin(b, [&](const SpeechEvent &event) { second.append(textOf(event)); });
    relay.emit(partial(u"a3"_qs), a);
    relay.emit(partial(u"b1"_qs), b);

    EXPECT_EQ(first, (QStringList{u"a1"_qs, u"a2"_qs}));
    EXPECT_EQ(second, QStringList{u"b1"_qs});
}

TEST(EventRelayTests, AListenerMayEndDeliveryWhileItRuns)
{
    EventRelay relay;
    const QUuid a = QUuid::createUuid();
    int calls = 0;
    relay.begin(a, [&](const SpeechEvent &) {
        ++calls;
        relay.end(a); // destroys the stored listener while this copy runs
    });
    relay.emit(SpeechFailure{u"failed"_qs}, a);
    // The session ended inside the first call, so this event finds no listener and the count stays
    // at 1.
    relay.emit(partial(u"later"_qs), a);
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(relay.current());
}

} // namespace
