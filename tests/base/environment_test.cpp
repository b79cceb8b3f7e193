/*
 * Checks how a key's text becomes an offset, where the key is found, and how paths are joined and
 * converted.
 */
#include "base/environment.h"

#include <gtest/gtest.h>

using namespace korvel;

TEST(KeyOffset, LastThreeCharactersOfTheKey) {
    EXPECT_EQ(keyOffsetFromText("1971313"), 313);
    EXPECT_EQ(keyOffsetFromText("42"), 42);
    // The last three characters are "000", which read as offset 0 and not as a missing one.
    EXPECT_EQ(keyOffsetFromText("1000"), 0);
    EXPECT_EQ(keyOffsetFromText(" 999 "), 999);
    EXPECT_EQ(keyOffsetFromText("12,5"), std::nullopt);
    EXPECT_EQ(keyOffsetFromText(""), std::nullopt);
}

TEST(FieldKey, EnvironmentVariableWins) {
    qputenv("KORVEL_FIELDKEY", "123456");
    QString source;
    EXPECT_EQ(loadFieldKeyText(&source), QStringLiteral("123456"));
    EXPECT_EQ(source, QStringLiteral("KORVEL_FIELDKEY"));
    qunsetenv("KORVEL_FIELDKEY");
}

TEST(Paths, JoinAndNativeForms) {
    EXPECT_EQ(joinPath("/srv/data", "DB"), QStringLiteral("/srv/data/DB"));
    EXPECT_EQ(joinPath("/", "DB"), QStringLiteral("/DB"));
    EXPECT_EQ(nativePath("Old\\bl_base.mdb"), QStringLiteral("Old/bl_base.mdb"));
    // A leading double backslash marks a network path, whose separators must stay.
    EXPECT_EQ(nativePath("\\\\host\\share"), QStringLiteral("\\\\host\\share"));
}
