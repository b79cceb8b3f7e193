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

TEST(Cp1251, CharactersWithoutAByteBecomeQuestionMarks) {
    EXPECT_EQ(encodeCp1251(QStringLiteral("ñ中")), QByteArray("??"));
    // One character outside the BMP is one "?", not two.
    EXPECT_EQ(encodeCp1251(QString::fromUtf8("a\xF0\x9F\x98\x80z")), QByteArray("a?z"));
}
