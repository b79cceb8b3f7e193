// Texts on the reader helper's wire: a byte a unit exactly when every unit
// is below 256, two otherwise, and the same text back either way.
#include "jetwire/readerprotocol.h"

#include <gtest/gtest.h>

namespace korvel::test {
namespace {

// The frame of one text value and the text read back from it.
struct Sent {
    qsizetype frameSize = 0;
    QVariant back;
};

Sent sendText(const QString& text) {
    db::wire::Encoder e(db::wire::kRowChunk);
    e.value(QVariant(text));
    const QByteArray frame = e.frame();
    const QByteArray payload = frame.mid(5);  // after the length and the kind
    db::wire::Decoder in(payload);
    Sent sent{frame.size(), in.value()};
    EXPECT_TRUE(in.atEnd() && !in.failed());
    return sent;
}

TEST(WireText, ByteAUnitExactlyWhenEveryUnitIsBelow256) {
    constexpr qsizetype kHead = 4 + 1 + 1 + 4;  // length, kind, tag, unit count
    // Every length around the 16-unit blocks of the check, one unit above
    // 255 at each place (and 255 itself, still a byte).
    for (qsizetype n : {0, 1, 7, 8, 15, 16, 17, 31, 32, 33, 47, 100}) {
        const QString plain(n, QChar(u'0'));
        SCOPED_TRACE(n);
        Sent sent = sendText(plain);
        EXPECT_EQ(sent.frameSize, kHead + n);
        EXPECT_EQ(sent.back.toString(), plain);
        for (qsizetype at = 0; at < n; ++at) {
            for (char16_t unit : {char16_t(0xFF), char16_t(0x100), char16_t(0x4E2D),
                                  char16_t(0xD800), char16_t(0xFFFF)}) {
                QString text = plain;
                text[at] = QChar(unit);
                SCOPED_TRACE(::testing::Message() << "unit " << int(unit) << " at " << at);
                sent = sendText(text);
                EXPECT_EQ(sent.frameSize, kHead + (unit < 0x100 ? n : 2 * n));
                EXPECT_EQ(sent.back.toString(), text);
            }
        }
    }
}

}  // namespace
}  // namespace korvel::test
