// The writer's refusals and its date form, without the readers.
#include "jet/jetwriter.h"

#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

using namespace korvel;
using jet::ColumnType;

namespace {

// Builds table "T" with a Long column "good" and the column under test, "c". Row 1 is valid for
// each type: NULL in "c", or true when the type is Boolean, which refuses NULL. The tested value
// sits in row 2, so a refusal must name row 2 and column "c", which shows that the writer counts
// rows from 1 and reports the right column.
jet::Table oneColumn(ColumnType type, QVariant value) {
    return {QStringLiteral("T"),
            {{QStringLiteral("good"), ColumnType::Long}, {QStringLiteral("c"), type}},
            {{1, type == ColumnType::Boolean ? QVariant(true) : QVariant()}, {2, value}}};
}

}  // namespace

TEST(JetWriter, RefusesWhatDoesNotFitAndWritesNothing) {
    struct Case {
        const char* what;
        QList<jet::Table> tables;
        // Compared with startsWith, so a case may give only the part of the message that matters,
        // as "unsigned huge" does with just the place.
        QString expected;  // the whole error, or its start
        QString password = {};
    };
    // Each text is exactly at the limit of 255 characters, so no single column is refused. Nine of
    // them make 2295 characters, 4590 bytes in UTF-16, more than a 4096-byte page, so only the row
    // as a whole can be at fault.
    const QString cyr255 = QString(255, QChar(u'Щ'));
    // Starts with one empty row, which rows[0] in the loop relies on; columns and values then grow
    // together.
    jet::Table tooWide{QStringLiteral("Wide"), {}, {{}}};
    for (int c = 0; c < 9; ++c) {
        tooWide.columns.append({QStringLiteral("c%1").arg(c), ColumnType::Text});
        tooWide.rows[0].append(cyr255);
    }
    // The names differ only in case, so this passes only if names are compared without regard to
    // case. The message quotes the second one, "A".
    jet::Table dupColumns{
        QStringLiteral("D"),
        {{QStringLiteral("a"), ColumnType::Long}, {QStringLiteral("A"), ColumnType::Text}},
        {}};
    // Row 1 is complete and row 2 lacks a value, so the count has to be checked for each row and
    // not just for the first.
    jet::Table shortRow{
        QStringLiteral("S"),
        {{QStringLiteral("a"), ColumnType::Long}, {QStringLiteral("b"), ColumnType::Long}},
        {{1, 2}, {3}}};
    // Numeric and length cases lie one step past their limits: 32768 and -32769 for an integer,
    // 2147483648 for a long, 256 characters for a text, 21 for a password. The password case has
    // no tables, so nothing else in it can cause the refusal.
    const std::vector<Case> cases = {
        {"text of 256",
         {oneColumn(ColumnType::Text, QString(256, QLatin1Char('x')))},
         QStringLiteral("table \"T\", row 2, column \"c\": a text of 256 characters; a text column "
                        "holds at most 255")},
        {"integer above",
         {oneColumn(ColumnType::Integer, 32768)},
         QStringLiteral("table \"T\", row 2, column \"c\": 32768 is out of range for an integer "
                        "column (-32768..32767)")},
        {"integer below",
         {oneColumn(ColumnType::Integer, -32769)},
         QStringLiteral("table \"T\", row 2, column \"c\": -32769 is out of range")},
        {"long above",
         {oneColumn(ColumnType::Long, qint64(1) << 31)},
         QStringLiteral(
             "table \"T\", row 2, column \"c\": 2147483648 is out of range for a long column")},
        {"unsigned huge",
         {oneColumn(ColumnType::Long, std::numeric_limits<quint64>::max())},
         QStringLiteral("table \"T\", row 2, column \"c\": ")},
        {"text in long",
         {oneColumn(ColumnType::Long, QStringLiteral("12"))},
         QStringLiteral("table \"T\", row 2, column \"c\": expected an integer, got QString")},
        {"double in integer",
         {oneColumn(ColumnType::Integer, 1.5)},
         QStringLiteral("table \"T\", row 2, column \"c\": expected an integer")},
        {"number in text",
         {oneColumn(ColumnType::Text, 5)},
         QStringLiteral("table \"T\", row 2, column \"c\": expected a text")},
        {"NaN",
         {oneColumn(ColumnType::Double, std::nan(""))},
         QStringLiteral("table \"T\", row 2, column \"c\": nan is not a finite number")},
        {"null boolean",
         {oneColumn(ColumnType::Boolean, QVariant())},
         QStringLiteral("table \"T\", row 2, column \"c\": a boolean cannot be NULL")},
        {"invalid date",
         {oneColumn(ColumnType::DateTime, QDateTime())},
         QStringLiteral("table \"T\", row 2, column \"c\": not a valid date")},
        {"year 10000",
         {oneColumn(ColumnType::DateTime, QDate(10000, 1, 1))},
         QStringLiteral("table \"T\", row 2, column \"c\": the year 10000")},
        {"BOM then U+0400",
         {oneColumn(ColumnType::Memo, QString(QChar(0xFEFF)) + QChar(0x0400))},
         QStringLiteral("table \"T\", row 2, column \"c\": a text that begins with U+FEFF")},
        {"row too long", {tooWide}, QStringLiteral("table \"Wide\", row 1: the row takes")},
        {"row of 1 for 2 columns",
         {shortRow},
         QStringLiteral("table \"S\", row 2: 1 values for 2 columns")},
        {"two columns alike", {dupColumns}, QStringLiteral("table \"D\": two columns named \"A\"")},
        {"two tables alike",
         {oneColumn(ColumnType::Long, 1), oneColumn(ColumnType::Long, 2)},
         QStringLiteral("two tables named \"T\"")},
        {"catalog name",
         {{QStringLiteral("msysobjects"), {{QStringLiteral("a"), ColumnType::Long}}, {}}},
         QStringLiteral("table \"msysobjects\": the name belongs to the catalog")},
        {"no name",
         {{QString(), {{QStringLiteral("a"), ColumnType::Long}}, {}}},
         QStringLiteral("a table without a name")},
        {"no columns", {{QStringLiteral("N"), {}, {}}}, QStringLiteral("table \"N\": no columns")},
        {"long name",
         {{QString(65, QLatin1Char('n')), {{QStringLiteral("a"), ColumnType::Long}}, {}}},
         QStringLiteral("table \"nnn")},
        {"password of 21",
         {},
         QStringLiteral("a database password of 21 characters; at most 20"),
         QString(21, QLatin1Char('p'))},
    };
    // One directory serves all cases, which works because each refusal must leave it empty. A file
    // left by one case would also fail the checks of the cases after it.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString path = dir.filePath(QStringLiteral("out.mdb"));
        jet::Database db;
        db.tables = c.tables;
        db.password = c.password;
        const QString error = jet::writeDatabase(db, path).error();
        EXPECT_TRUE(error.startsWith(c.expected)) << error.toStdString();
        EXPECT_FALSE(QFile::exists(path));
        // Hidden entries and directories are listed too, so a temporary file left beside the
        // target would show up, not just the target itself.
        EXPECT_EQ(
            QDir(dir.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden),
            QStringList());
    }
}

TEST(JetWriter, RefusalLeavesAnExistingFileAsItWas) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("base.mdb"));
    {
        // The inner block closes the file, and so flushes its contents, before the writer is given
        // the same path.
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("previous contents");
    }
    jet::Database db;
    // 70000 is over 32767, and it stands in row 2, after a row that is valid.
    db.tables.append(oneColumn(ColumnType::Integer, 70000));
    EXPECT_FALSE(jet::writeDatabase(db, path).ok());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("previous contents"));
}

TEST(JetWriter, WholePagesAndTheJet4Header) {
    jet::Database db;
    db.tables.append(oneColumn(ColumnType::Text, QStringLiteral("x")));
    QString error;
    // Encodes in memory, so the header can be checked at byte offsets without a file.
    const QByteArray bytes = jet::encodeDatabase(db, &error);
    ASSERT_EQ(error.toStdString(), "");
    EXPECT_EQ(bytes.size() % 4096, 0);
    // The length is given because a QByteArray made from the literal alone would end at the first
    // zero byte.
    EXPECT_EQ(bytes.left(4), QByteArray("\x00\x01\x00\x00", 4));
    // Fifteen characters and their closing zero byte, 16 in all.
    EXPECT_EQ(bytes.mid(4, 16), QByteArray("Standard Jet DB\0", 16));
    EXPECT_EQ(bytes[0x14], 0x01);
    // The database key, obfuscated: 0 in the clear.
    EXPECT_EQ(bytes.mid(0x3E, 4), QByteArray("\xFB\x8A\xBC\x4E", 4));
    // Page 2 begins at offset 2 * 4096 = 8192, and its first byte is the page type.
    EXPECT_EQ(bytes[2 * 4096], 0x02);  // the catalog's definition
}

// An OLE date counts days from 1899-12-30, with the time of day as the fraction. Before that day
// the fraction is taken away from zero: 1899-12-29 12:00 is day -1 and half a day, so -1.5 and not
// -0.5. Each case is converted to the number and back.
TEST(JetWriter, OleDatesBothWays) {
    struct Case {
        QDate date;
        QTime time;
        double ole;
    };
    const Case cases[] = {
        {{1899, 12, 30}, {0, 0}, 0.0},
        {{1900, 1, 1}, {0, 0}, 2.0},
        {{1899, 12, 30}, {18, 0}, 0.75},
        {{1899, 12, 29}, {12, 0}, -1.5},  // negative day, fraction still added away from zero
        {{1800, 1, 1}, {6, 0}, -36522.25},
        {{2024, 5, 1}, {6, 0}, 45413.25},
        {{2024, 2, 29}, {23, 59, 59, 999}, 45351.0 + 86399999.0 / 86400000.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.date.toString(Qt::ISODate).toStdString());
        // This allows a few units in the last place, while the way back must give the exact date
        // and time, to the millisecond.
        EXPECT_DOUBLE_EQ(jet::toOleDate(c.date, c.time), c.ole);
        QDate d;
        QTime t;
        jet::fromOleDate(c.ole, &d, &t);
        EXPECT_EQ(d, c.date);
        EXPECT_EQ(t, c.time);
    }
    QDate d;
    QTime t;
    // 1e-12 of a day is about 86 nanoseconds, far below a millisecond. Rounding reaches 24:00,
    // which QTime cannot hold, so the day has to move on to 1899-12-31 with the time at 0:00.
    jet::fromOleDate(1.0 - 1e-12, &d, &t);  // rounds up to the next midnight
    EXPECT_EQ(d, QDate(1899, 12, 31));
    EXPECT_EQ(t, QTime(0, 0));
    // d still holds a valid date from the call above, so the check passes only if NaN overwrites
    // it with an invalid one.
    jet::fromOleDate(std::nan(""), &d, &t);
    EXPECT_FALSE(d.isValid());
}
