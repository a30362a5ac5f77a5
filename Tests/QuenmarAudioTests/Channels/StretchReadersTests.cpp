#include "QuenmarAudio/Channels/StretchReaders.h"

#include <gtest/gtest.h>

#include <chrono>
#include <algorithm>
#include <future>
#include <mutex>
#include <stdexcept>
#include <vector>

using namespace quenmar;
using namespace std::chrono_literals;
using namespace Qt::StringLiterals;
using Stretch = StretchReaders::Stretch;

namespace {

// What a track's readers published, in the order they did, each word with how far the track was
// settled when it came.
struct Published
{
    std::mutex lock;
    std::vector<QString> words;
    std::vector<qint64> settledAtWords;
    std::vector<qint64> settled;
    qint64 made = 0; // readers made beyond the first

    StretchReaders::Publish publish()
    {
        return [this](SpeechTranscript t) {
            std::lock_guard guard(lock);
            words.push_back(t.text);
            settledAtWords.push_back(settled.empty() ? 0 : settled.back());
        };
    }
    std::function<void(qint64)> settle()
    {
        return [this](qint64 samples) {
            std::lock_guard guard(lock);
            settled.push_back(samples);
        };
    }
};

Stretch stretch(qint64 from, qint64 to)
{
    return {from, to, std::vector<float>(size_t(to - from))};
}

SpeechTranscript words(const Stretch &s)
{
    SpeechTranscript t;
    t.text = QString::number(s.from);
    t.isFinal = true;
    return t;
}

} // namespace

// The first stretch of a track is read last, on another reader than the second: the words and
// the settled position still come in the track's order, and the settled position never passes a
// stretch whose words are not out.
TEST(StretchReaders, ReadingsThatEndOutOfOrderArePublishedInTheTracksOrder)
{
    Published out;
    std::atomic<bool> stopped = false;
    std::promise<void> secondRead;
    std::shared_future<void> secondReadDone = secondRead.get_future().share();
    auto reading = [&, secondReadDone](const Stretch &s) -> std::optional<SpeechTranscript> {
        if (s.from == 0) // waits until the second stretch is read elsewhere
            EXPECT_EQ(secondReadDone.wait_for(20s), std::future_status::ready) << "the second stretch has no reader";
        else if (s.from == 100)
            secondRead.set_value();
        if (s.from == 300)
            return std::nullopt; // no words heard
        return words(s);
    };
    StretchReaders readers(
        reading,
        [&]() -> StretchReaders::Reading {
            std::lock_guard guard(out.lock);
            ++out.made;
            return reading;
        },
        2, out.publish(), out.settle(), stopped);
    readers.add(stretch(0, 50));
    readers.settle(60);
    readers.add(stretch(100, 150));
    readers.settle(200);
    readers.add(stretch(300, 320));
    readers.add(stretch(400, 450));
    readers.settle(500);
    readers.finish();

    EXPECT_EQ(out.made, 1) << "two readers at most";
    EXPECT_EQ(out.words, (std::vector<QString>{u"0"_s, u"100"_s, u"400"_s}));
    // Each stretch's words were out before the track was settled past its start.
    ASSERT_EQ(out.settledAtWords.size(), 3u);
    EXPECT_EQ(out.settledAtWords[0], 0);
    EXPECT_LE(out.settledAtWords[1], 100);
    EXPECT_LE(out.settledAtWords[2], 400);
    EXPECT_TRUE(std::is_sorted(out.settled.begin(), out.settled.end()));
    EXPECT_EQ(out.settled.back(), 500);
}

// A track of one stretch, or one allowed a single reader, never makes a second decoder.
TEST(StretchReaders, MakesAnotherReaderOnlyWhenAStretchWaitsForOne)
{
    for (const int allowed : {1, 2}) {
        Published out;
        std::atomic<bool> stopped = false;
        const qint64 stretches = allowed == 1 ? 5 : 1;
        {
            StretchReaders readers(
                words, [&]() -> StretchReaders::Reading { ++out.made; return words; }, allowed, out.publish(),
                out.settle(), stopped);
            for (qint64 i = 0; i < stretches; ++i)
                readers.add(stretch(i * 100, i * 100 + 10));
            readers.settle(stretches * 100);
            readers.finish();
        }
        EXPECT_EQ(out.made, 0) << allowed;
        EXPECT_EQ(qint64(out.words.size()), stretches) << allowed;
    }
    // Half the cores this program may use, between one and two.
    for (const auto &[cores, readers] : std::vector<std::pair<int, int>>{{1, 1}, {2, 1}, {3, 1}, {4, 2}, {15, 2}})
        EXPECT_EQ(StretchReaders::readersFor(cores), readers) << cores;
}

// A stop lets the reading under way end unpublished and drops the stretches waiting; a failed
// reading ends the track with its failure after the words before it.
TEST(StretchReaders, AStopOrAFailedReadingPublishesNothingAfterIt)
{
    {
        Published out;
        std::atomic<bool> stopped = false;
        std::promise<void> began, stop;
        std::shared_future<void> stopDone = stop.get_future().share();
        StretchReaders readers(
            [&, stopDone](const Stretch &s) -> std::optional<SpeechTranscript> {
                began.set_value();
                EXPECT_EQ(stopDone.wait_for(20s), std::future_status::ready);
                return words(s);
            },
            {}, 1, out.publish(), out.settle(), stopped);
        readers.add(stretch(0, 10));
        began.get_future().wait();
        readers.add(stretch(100, 110));
        stopped = true;
        stop.set_value();
        readers.add(stretch(200, 210));
        readers.finish();
        EXPECT_TRUE(out.words.empty());
        EXPECT_TRUE(out.settled.empty());
    }
    {
        Published out;
        std::atomic<bool> stopped = false;
        StretchReaders readers(
            [](const Stretch &s) -> std::optional<SpeechTranscript> {
                if (s.from == 100)
                    throw std::runtime_error("the decoder failed");
                return words(s);
            },
            {}, 1, out.publish(), out.settle(), stopped);
        readers.add(stretch(0, 10));
        readers.add(stretch(100, 110));
        readers.add(stretch(200, 210));
        readers.settle(300);
        EXPECT_THROW(readers.finish(), std::runtime_error);
        EXPECT_EQ(out.words, std::vector<QString>{u"0"_s});
    }
}
