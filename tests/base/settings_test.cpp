/*
 * Checks the settings store by writing, reading and removing values by section and key. A read
 * names a default that is returned when the key is absent, so a removed or misplaced key shows up
 * as that default. One test rewrites the settings file by hand to pin how its text is parsed.
 */
#include "base/settings.h"
#include "support/testenv.h"

#include <gtest/gtest.h>
#include <QFile>

using namespace korvel;

// GoogleTest builds a new fixture for each test, so each has its own configuration home.
class SettingsTest : public ::testing::Test {
protected:
    test::ScopedConfigHome home;
};

TEST_F(SettingsTest, MissingKeyGivesDefaultAndWrittenValueReadsBack) {
    EXPECT_EQ(ReadSetting(SectionData, "Server.Port", "400"), QStringLiteral("400"));
    WriteSetting(SectionData, "Server.Port", "401");
    EXPECT_EQ(ReadSetting(SectionData, "Server.Port", "400"), QStringLiteral("401"));
    EXPECT_TRUE(settingsFilePath().startsWith(home.path()));
    EXPECT_TRUE(QFile::exists(settingsFilePath()));
}

TEST_F(SettingsTest, KeysAndSectionsMatchWithoutRegardToCase) {
    WriteSetting(SectionData, "Dir_book", "/srv/data");
    EXPECT_EQ(ReadSetting(SectionData, "Dir_Book", ""), QStringLiteral("/srv/data"));
    EXPECT_EQ(ReadSetting(SectionData, "DIR_BOOK", ""), QStringLiteral("/srv/data"));
    // Writing under another spelling replaces the value, no second key.
    WriteSetting(SectionData, "DIR_BOOK", "/other");
    EXPECT_EQ(ReadSetting(SectionData, "dir_book", ""), QStringLiteral("/other"));
    RemoveSetting(SectionData, "Dir_Book");
    EXPECT_EQ(ReadSetting(SectionData, "Dir_book", "gone"), QStringLiteral("gone"));
}

TEST_F(SettingsTest, SectionOutsideTheListUsesTheCurrentOne) {
    WriteSetting(SectionBl, "NameBlBase", "old.mdb");
    WriteSetting(SectionData, "NameBlBase", "data.mdb");
    EXPECT_EQ(ReadSetting(SectionBl, "NameBlBase", ""), QStringLiteral("old.mdb"));
    // 15 and -1 lie outside the section list and read what SectionBl holds, although SectionData
    // was written last.
    EXPECT_EQ(ReadSetting(15, "NameBlBase", ""), QStringLiteral("old.mdb"));
    EXPECT_EQ(ReadSetting(-1, "NameBlBase", ""), QStringLiteral("old.mdb"));
}

TEST_F(SettingsTest, NestedSectionsAndRemovingAnAbsentKey) {
    WriteSetting(SectionDocumentsTTK, "Key", "v");
    EXPECT_EQ(ReadSetting(SectionDocumentsTTK, "key", ""), QStringLiteral("v"));
    // A key in a nested section is not seen from its parent.
    EXPECT_EQ(ReadSetting(SectionDocuments, "Key", "none"), QStringLiteral("none"));
    RemoveSetting(SectionUser, "Absent");  // ignored
    EXPECT_EQ(sectionName(SectionDocumentsTTK), QStringLiteral("Documents\\TTK"));
    EXPECT_TRUE(settingsLocation(SectionData).endsWith(QStringLiteral("Data")));
}

// A value with an unquoted comma is the text it is, not a list.
TEST_F(SettingsTest, AnUnquotedCommaIsPartOfTheText) {
    // This first write creates the file, whose text is then replaced as a whole.
    WriteSetting(SectionData, "Server.Port", "400");
    QFile file(settingsFilePath());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // Spaces around "=" are dropped and quotes are removed, while commas stay with or without
    // quotes.
    file.write(
        "[Data]\nDir_book=/srv/a,b\nServer.AllowFrom = 10.0.0.0/8, 192.168.1.5\n"
        "Quoted=\"x, y\"\n[UserInterface]\nHeaderStyle=1,5\n");
    file.close();
    // The reads must show the text just put in the file, not the values from before it was
    // rewritten.
    EXPECT_EQ(ReadSetting(SectionData, "Dir_book", ""), QStringLiteral("/srv/a,b"));
    EXPECT_EQ(ReadSetting(SectionData, "server.allowfrom", ""),
              QStringLiteral("10.0.0.0/8, 192.168.1.5"));
    EXPECT_EQ(ReadSetting(SectionData, "Quoted", ""), QStringLiteral("x, y"));
    EXPECT_EQ(ReadSetting(SectionUserInterface, "HeaderStyle", ""), QStringLiteral("1,5"));
}
