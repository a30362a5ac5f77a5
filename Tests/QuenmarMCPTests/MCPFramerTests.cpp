/*
 * Checks that a byte stream cut into arbitrary chunks comes out as the same lines. The helpers
 * feed chunks to a framer and collect what its callback receives; state left in the framer joins a
 * line across chunks. Blank lines are dropped, so an empty line handed out stands for one that was
 * too long.
 */
#include <QuenmarMCP/MCPFramer.h>

#include <QList>

#include <gtest/gtest.h>

#include <stdexcept>

using namespace quenmar;

namespace {

// Uses the caller's framer, so an unfinished line carries over to the next call.
QList<QByteArray> deliver(MCPFramer &framer, const QList<QByteArray> &chunks)
{
    QList<QByteArray> lines;
    for (const QByteArray &chunk : chunks)
        framer.append(chunk, [&](const QByteArray &line) { lines.append(line); });
    return lines;
}

QList<QByteArray> deliver(const QList<QByteArray> &chunks)
{
    MCPFramer framer;
    return deliver(framer, chunks);
}

TEST(MCPFramer, LinesSplitAnywhereComeOutTheSame)
{
    const QByteArray bytes = "{\"a\":1}\r\n\n{\"b\":2}\ntail";
    // The carriage return stays, and "tail" is held back for want of a line feed.
    const QList<QByteArray> expected{"{\"a\":1}\r", "{\"b\":2}"};
    EXPECT_EQ(deliver({bytes}), expected);
    // The first and last cuts also deliver an empty chunk.
    for (qsizetype cut = 0; cut <= bytes.size(); ++cut)
        EXPECT_EQ(deliver({bytes.left(cut), bytes.mid(cut)}), expected) << cut;
    QList<QByteArray> single;
    for (char c : bytes)
        single.append(QByteArray(1, c));
    EXPECT_EQ(deliver(single), expected);
    EXPECT_TRUE(deliver({"\n\n\n", "no line feed"}).isEmpty());
}

TEST(MCPFramer, OversizedLineBecomesOneEmptyLine)
{
    const QByteArray limit(MCPFramer::maximumLineBytes, 'x');
    // The limit does not count the line feed.
    EXPECT_EQ(deliver({limit + '\n'}), QList<QByteArray>{limit});
    EXPECT_EQ(deliver({limit + "y\nnext\n"}), (QList<QByteArray>{QByteArray(), "next"}));

    // Ten megabytes without a line feed, in reading-sized chunks: the framer keeps none of it.
    MCPFramer framer;
    const QByteArray chunk(4096, 'z');
    for (int i = 0; i < 2560; ++i)
        EXPECT_TRUE(deliver(framer, {chunk}).isEmpty());
    // The line feed ends the discarded line, and the one after it arrives whole.
    EXPECT_EQ(deliver(framer, {"\nafter\n"}), (QList<QByteArray>{QByteArray(), "after"}));
}

TEST(MCPFramer, ThrowingReceiverStopsTheChunk)
{
    MCPFramer framer;
    QList<QByteArray> seen;
    EXPECT_THROW(framer.append("one\ntwo\nthree\n",
                               [&](const QByteArray &line) {
                                   seen.append(line);
                                   throw std::runtime_error("write failed");
                               }),
                 std::runtime_error);
    // The receiver's exception leaves append at once, so "two" and "three" are not handed over.
    EXPECT_EQ(seen, QList<QByteArray>{"one"});
}

} // namespace
