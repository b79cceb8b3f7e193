// The generic JSON form both ways, as `tables` reads it and `dump` prints it.
#include "spec/jsonspec.h"

#include <gtest/gtest.h>
#include <QJsonDocument>

using namespace korvel;

TEST(JsonSpec, ReadThenPrintGivesTheSameForm) {
    const QByteArray in = R"({"tables": [
        {"name": "Все", "columns": [
            {"name": "t", "type": "text"}, {"name": "m", "type": "memo"}, {"name": "l", "type": "long"},
            {"name": "i", "type": "integer"}, {"name": "d", "type": "double"}, {"name": "b", "type": "boolean"},
            {"name": "dt", "type": "datetime"}],
         "rows": [["Щи", "", -2147483648, 32767, 0.1, true, "2024-05-01T12:30:00"],
                  [null, null, null, null, null, false, "2024-05-01T12:30:00.250"],
                  ["\ufeffx", "y", 3, -1, -1e300, false, "1900-01-01T00:00:00"]]},
        {"name": "Пусто", "columns": [{"name": "a", "type": "long"}], "rows": []}]})";
    jet::Database db;
    const jet::Status read = spec::databaseFromJson(in, &db);
    ASSERT_TRUE(read.ok()) << read.error().toStdString();
    ASSERT_EQ(db.tables.size(), 2);
    // The escape must have become one real U+FEFF in front of the x.
    EXPECT_EQ(db.tables[0].rows[2][0].toString(), QString(QChar(0xFEFF)) + QLatin1Char('x'));
    const QByteArray printed = spec::jsonText(spec::databaseToJson(db));
    EXPECT_FALSE(printed.contains("\xEF\xBB\xBF"));  // escaped, so Qt reads it back
    // Parsed documents are compared, so spacing and key order do not matter, but values do: a time
    // without milliseconds must be printed without them.
    EXPECT_EQ(QJsonDocument::fromJson(printed), QJsonDocument::fromJson(in));

    jet::Database again;
    const jet::Status readAgain = spec::databaseFromJson(printed, &again);
    ASSERT_TRUE(readAgain.ok()) << readAgain.error().toStdString();
    // Reading the printed text again must give equal values in the rows, not just similar JSON.
    EXPECT_EQ(again.tables[0].rows, db.tables[0].rows);
}

TEST(JsonSpec, IsoDateTimes) {
    struct Case {
        const char* text;
        bool ok;
        const char* printed;  // formatIsoDateTime of what was read
    };
    // A date alone means midnight, seconds may be left out, and a space may stand for the T. The
    // fraction has one to three digits and is read as a decimal, so .5 is 500 ms. Four digits,
    // zones, hour 24, impossible days and unpadded numbers are refused.
    const Case cases[] = {
        {"2024-05-01", true, "2024-05-01T00:00:00"},
        {"2024-05-01T07:08", true, "2024-05-01T07:08:00"},
        {"2024-05-01 07:08:09", true, "2024-05-01T07:08:09"},
        {"2024-05-01T07:08:09.5", true, "2024-05-01T07:08:09.500"},
        {"2024-05-01T07:08:09.123", true, "2024-05-01T07:08:09.123"},
        {"0100-01-01T00:00:00", true, "0100-01-01T00:00:00"},
        {"2024-05-01T07:08:09.1234", false, ""},
        {"2024-05-01T07:08:09Z", false, ""},
        {"2024-05-01T07:08:09+03:00", false, ""},
        {"2024-02-30", false, ""},
        {"2024-05-01T24:00:00", false, ""},
        {"01.05.2024", false, ""},
        {"2024-5-1", false, ""},
        {"", false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        QDate d;
        QTime t;
        ASSERT_EQ(spec::parseIsoDateTime(QString::fromLatin1(c.text), &d, &t), c.ok);
        // Refused texts give no date to format, so their empty `printed` is not compared.
        if (c.ok) {
            EXPECT_EQ(spec::formatIsoDateTime(d, t).toStdString(), c.printed);
        }
    }
}
