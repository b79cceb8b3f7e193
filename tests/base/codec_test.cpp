#include "base/codec.h"

#include <gtest/gtest.h>

using namespace korvel;

TEST(Cp1251, EveryByteRoundTrips) {
    QByteArray all;
    for (int b = 0; b < 256; ++b) all.append(static_cast<char>(b));
    const QString text = decodeCp1251(all);
    EXPECT_EQ(text.size(), 256);
    EXPECT_EQ(encodeCp1251(text), all);
}

TEST(Cp1251, KnownCharacters) {
    EXPECT_EQ(encodeCp1251(QStringLiteral("<Ґ>")), QByteArray("\x3C\xA5\x3E"));
    EXPECT_EQ(encodeCp1251(QStringLiteral("Ёё№€")), QByteArray("\xA8\xB8\xB9\x88"));
    EXPECT_EQ(decodeCp1251(QByteArray("\xC0\xFF")), QStringLiteral("Ая"));
}

// Long texts go sixteen characters at a time while they are ASCII: a
// character of another kind anywhere in a block, or in the tail, is still
// encoded as itself or "?".
TEST(Cp1251, LongTextsEncodeAsCharacterByCharacter) {
    const QChar others[] = {QChar(0x80), QChar(0xFF), QChar(0x0416), QChar(0x2116), QChar(0x4E2D)};
    for (int length = 0; length <= 40; ++length)
        for (int at = 0; at < length; ++at)
            for (QChar other : others) {
                QString text;
                for (int i = 0; i < length; ++i) text += QChar(u'0' + i % 10);
                text[at] = other;
                QByteArray expected;
                for (QChar c : text) expected += char(cp1251Byte(c).value_or('?'));
                ASSERT_EQ(encodeCp1251(text), expected) << length << " " << at;
                ASSERT_EQ(encodeCp1251(text, 3).left(text.size()), expected);
                ASSERT_EQ(encodeCp1251(text, 3).size(), text.size() + 3);
            }
}

TEST(Cp1251, CharactersWithoutAByteBecomeQuestionMarks) {
    EXPECT_EQ(encodeCp1251(QStringLiteral("ñ中")), QByteArray("??"));
    // One character outside the BMP is one "?", not two.
    EXPECT_EQ(encodeCp1251(QString::fromUtf8("a\xF0\x9F\x98\x80z")), QByteArray("a?z"));
}
