/*
 * Checks how a FrameCollector cuts a byte stream into frames at the three-byte marker 3C A5 3E,
 * whatever pieces the bytes arrive in. Bytes go in through feed, finished frames come out of
 * takeFrame until it returns nothing, and pending tells how many bytes still wait for a marker.
 * The size limit, reported by overflowed, and clear, which forgets a half-received frame, are
 * covered too.
 */
#include "net/framecollector.h"
#include "net/wire.h"

#include "base/codec.h"

#include <gtest/gtest.h>
#include <QList>

namespace korvel {
namespace {

// The loop ends on an empty optional, not on an empty frame, so two markers in a row give two
// empty entries. An unfinished tail stays in the collector.
QList<QByteArray> drain(FrameCollector& c) {
    QList<QByteArray> frames;
    while (auto f = c.takeFrame()) frames.append(*f);
    return frames;
}

// Feeds stream in the pieces cut at the offsets and collects every frame.
QList<QByteArray> feedInPieces(const QByteArray& stream, const QList<qsizetype>& cuts,
                               qsizetype* left = nullptr) {
    FrameCollector c;
    QList<QByteArray> frames;
    qsizetype from = 0;
    // Cuts must ascend, because each piece is the cut - from bytes after the previous cut.
    for (qsizetype cut : cuts) {
        c.feed(stream.mid(from, cut - from));
        frames += drain(c);
        from = cut;
    }
    c.feed(stream.mid(from));
    frames += drain(c);
    if (left) *left = c.pending();
    return frames;
}

// The text ends in the marker's own bytes in another order, A5 3C 3E, so a search that ignored
// their order would end this frame too early.
const QByteArray kA = encodeCp1251(QStringLiteral("$Mess=Привет, Ґ<>"));
const QByteArray kB = encodeCp1251(QStringLiteral("$Get_Man_Norm"));

TEST(FrameCollector, MarkerIsTheThreeWindows1251Bytes) {
    EXPECT_EQ(encodeCp1251(kFrameMarker), QByteArray("\x3C\xA5\x3E"));
    EXPECT_EQ(frameBytes(QStringLiteral("ab")), QByteArray("ab\x3C\xA5\x3E"));
}

TEST(FrameCollector, TwoFramesSplitAtEveryOffset) {
    const QByteArray stream = kA + kFrameMarkerBytes + kB + kFrameMarkerBytes;
    // The first and last cuts feed an empty piece, which must neither make a frame nor disturb
    // one.
    for (qsizetype cut = 0; cut <= stream.size(); ++cut) {
        SCOPED_TRACE(cut);
        qsizetype left = -1;
        const auto frames = feedInPieces(stream, {cut}, &left);
        ASSERT_EQ(frames.size(), 2);
        EXPECT_EQ(frames[0], kA);
        EXPECT_EQ(frames[1], kB);
        EXPECT_EQ(left, 0);
    }
}

TEST(FrameCollector, MarkerSplitAtEachOfItsBytes) {
    // Every way of cutting the marker into two or three arrivals.
    const QByteArray stream = kA + kFrameMarkerBytes;
    const qsizetype m = kA.size();
    // The marker fills bytes m to m + 2, so a cut at m + 1 parts 3C from A5 3E.
    const QList<QList<qsizetype>> cuts = {{m + 1},    {m + 2},        {m, m + 1},
                                          {m, m + 2}, {m + 1, m + 2}, {m, m + 1, m + 2}};
    for (const auto& c : cuts) {
        SCOPED_TRACE(testing::PrintToString(std::vector<qsizetype>(c.begin(), c.end())));
        const auto frames = feedInPieces(stream, c);
        ASSERT_EQ(frames.size(), 1);
        EXPECT_EQ(frames[0], kA);
    }
}

TEST(FrameCollector, RemnantLeadsTheNextArrival) {
    FrameCollector c;
    c.feed(QByteArray("A") + kFrameMarkerBytes + "B");
    EXPECT_EQ(drain(c), QList<QByteArray>{"A"});
    EXPECT_EQ(c.pending(), 1);
    c.feed(QByteArray("C") + kFrameMarkerBytes);
    EXPECT_EQ(drain(c), QList<QByteArray>{"BC"});
    EXPECT_EQ(c.pending(), 0);
}

TEST(FrameCollector, EmptyFramesAndNearMarkers) {
    struct Case {
        QByteArray stream;
        QList<QByteArray> frames;
        QByteArray left;
    };
    // A false start must not swallow the real marker: in 3C 3C A5 3E the first 3C belongs to the
    // frame. Without a whole marker, all three bytes of the last two streams stay pending.
    const QList<Case> cases = {
        {kFrameMarkerBytes, {""}, ""},
        {kFrameMarkerBytes + kFrameMarkerBytes, {"", ""}, ""},
        {QByteArray("<") + kFrameMarkerBytes, {"<"}, ""},
        {QByteArray("<\xA5<\xA5") + kFrameMarkerBytes, {"<\xA5<\xA5"}, ""},
        {QByteArray("\xA5>x"), {}, "\xA5>x"},
        {QByteArray("x<\xA5"), {}, "x<\xA5"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.stream.toHex().toStdString());
        FrameCollector c;
        c.feed(k.stream);
        EXPECT_EQ(drain(c), k.frames);
        EXPECT_EQ(c.pending(), k.left.size());
    }
}

TEST(FrameCollector, OverflowOnlyPastTheLimitWithoutMarker) {
    FrameCollector c;
    c.feed(QByteArray(FrameCollector::kLimit, 'x'));
    EXPECT_FALSE(c.takeFrame());
    EXPECT_FALSE(c.overflowed());
    c.feed("y");
    EXPECT_FALSE(c.takeFrame());
    EXPECT_TRUE(c.overflowed());
    c.clear();
    EXPECT_EQ(c.pending(), 0);
    EXPECT_FALSE(c.overflowed());

    // A frame of exactly the limit is taken; one byte more is an overflow
    // even when its marker comes in the same arrival, and frames before it
    // are still taken.
    FrameCollector d;
    d.feed(QByteArray(FrameCollector::kLimit, 'x') + kFrameMarkerBytes);
    EXPECT_TRUE(d.hasFrame());
    ASSERT_TRUE(d.takeFrame());
    EXPECT_FALSE(d.overflowed());
    FrameCollector e;
    // Once the first frame is taken, the oversized one blocks the way: the complete frame behind
    // it is not handed out either.
    e.feed(frameBytes(QStringLiteral("$Mess=A")) + QByteArray(FrameCollector::kLimit + 1, 'x') +
           kFrameMarkerBytes + frameBytes(QStringLiteral("$Mess=B")));
    EXPECT_EQ(e.takeFrame(), QByteArray("$Mess=A"));
    EXPECT_FALSE(e.hasFrame());
    EXPECT_FALSE(e.takeFrame());
    EXPECT_TRUE(e.overflowed());

    // A client's collector takes replies of any length.
    FrameCollector f(FrameCollector::kNoLimit);
    f.feed(QByteArray(3 * FrameCollector::kLimit, 'x'));
    EXPECT_FALSE(f.overflowed());
    f.feed(kFrameMarkerBytes);
    ASSERT_TRUE(f.takeFrame());
}

TEST(FrameCollector, ClearDropsAPartialFrameAndAPartialMarker) {
    FrameCollector c;
    // If the partial marker survived clear, the next ">" would complete it and cut "next" off as a
    // frame of its own.
    c.feed(QByteArray("$Mess=half<\xA5"));
    c.clear();
    c.feed(QByteArray(">next") + kFrameMarkerBytes);
    EXPECT_EQ(drain(c), QList<QByteArray>{">next"});
}

}  // namespace
}  // namespace korvel
