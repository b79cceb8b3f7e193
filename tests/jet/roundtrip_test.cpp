// Files written by the Jet writer, read back by mdbtools and by mdb-reader:
// every value, NULLs included, and the row counts.
#include "readers.h"
#include "support/jetfixtures.h"

#include "jet/jetwriter.h"

#include <gtest/gtest.h>
#include <QFile>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <cmath>

using namespace korvel;
using jet::ColumnType;

namespace {

// Value as mdb-reader shows it (dump.mjs).
QJsonValue jsForm(const QVariant& v, ColumnType type) {
    // The null test comes before the switch because a null QVariant still converts: a null Text
    // would turn into "" and a null Long into 0, and the difference between NULL and empty would
    // be lost.
    if (v.isNull()) return QJsonValue::Null;
    switch (type) {
        case ColumnType::Text:
        case ColumnType::Memo:
            return v.toString();
        case ColumnType::Long:
        case ColumnType::Integer:
        case ColumnType::Double:
            return v.toDouble();
        case ColumnType::Boolean:
            return v.toBool();
        case ColumnType::DateTime: {
            const QDateTime dt = v.toDateTime();
            // Date and time are formatted apart, so no zone suffix is added and no zone conversion
            // takes place. A value of 29 February 2024, 23:59:59.999 gives
            // "2024-02-29T23:59:59.999".
            return dt.date().toString(QStringLiteral("yyyy-MM-dd")) + QLatin1Char('T') +
                   dt.time().toString(QStringLiteral("HH:mm:ss.zzz"));
        }
    }
    return QJsonValue::Null;
}

// A text for failure messages. QJsonDocument holds only arrays and objects, so a value that is no
// string is wrapped in an array: 5 shows as [5], and both null and a missing value show as [null].
// Past 80 characters the text is cut and its full length follows in brackets.
QString show(const QJsonValue& v) {
    QString s =
        v.isString()
            ? QLatin1Char('"') + v.toString() + QLatin1Char('"')
            : QString::fromUtf8(QJsonDocument(QJsonArray{v}).toJson(QJsonDocument::Compact));
    return s.size() > 80 ? s.left(80) + QStringLiteral("…(%1)").arg(s.size()) : s;
}

// Compares every value of t with what both readers give back; returns the
// first mismatches, "" when all agree.
QString compareWithReaders(const QString& file, const jet::Table& t, bool withMdbtools = true) {
    QStringList problems;
    // Keeps the first eight mismatches and drops the rest, so that one wrong offset in a table of
    // thousands of rows does not flood the test log.
    auto note = [&](const QString& p) {
        if (problems.size() < 8) problems << p;
    };

    // mdb-reader: exact values, NULL apart from the empty text.
    QString error;
    const QJsonObject js = test::jsReader(file, t.name, &error);
    // An empty object means the reader failed, so there is nothing to compare and its reason is
    // the whole result.
    if (js.isEmpty()) return QStringLiteral("mdb-reader failed: ") + error;
    if (js.value(QLatin1String("rowCount")).toInteger() != t.rows.size())
        note(QStringLiteral("mdb-reader rowCount %1, expected %2")
                 .arg(js.value(QLatin1String("rowCount")).toInteger())
                 .arg(t.rows.size()));
    const QJsonArray jsColumns = js.value(QLatin1String("columns")).toArray();
    if (jsColumns.size() != t.columns.size())
        note(QStringLiteral("mdb-reader: %1 columns").arg(jsColumns.size()));
    // The bound is the smaller of the two counts: a difference is already noted, and the loop must
    // not index past either list. The row loops below do the same.
    for (qsizetype c = 0; c < std::min(jsColumns.size(), t.columns.size()); ++c)
        if (jsColumns[c].toObject().value(QLatin1String("name")).toString() != t.columns[c].name)
            note(QStringLiteral("mdb-reader: column %1 is %2")
                     .arg(c)
                     .arg(jsColumns[c].toObject().value("name").toString()));
    const QJsonArray jsRows = js.value(QLatin1String("rows")).toArray();
    if (jsRows.size() != t.rows.size())
        note(QStringLiteral("mdb-reader: %1 rows").arg(jsRows.size()));
    for (qsizetype r = 0; r < std::min(jsRows.size(), t.rows.size()); ++r) {
        const QJsonArray row = jsRows[r].toArray();
        // Runs over the expected columns, so each expected row must have a value for every column.
        // A row the reader returns too short is still caught: QJsonArray::at() gives Undefined
        // past the end, which equals neither null nor a value.
        for (qsizetype c = 0; c < t.columns.size(); ++c) {
            const QJsonValue want = jsForm(t.rows[r][c], t.columns[c].type);
            // Exact equality, doubles included. This is the strict check of the two; the mdbtools
            // pass below has to allow for what its output loses.
            if (row.at(c) != want)
                note(QStringLiteral("mdb-reader row %1 %2: %3, expected %4")
                         .arg(r + 1)
                         .arg(t.columns[c].name, show(row.at(c)), show(want)));
        }
    }
    if (!withMdbtools) return problems.join(QLatin1Char('\n'));

    // mdbtools: NULL and the empty text both come out as a missing key,
    // doubles with 16 significant digits, datetimes to the second.
    if (test::mdbCount(file, t.name) != t.rows.size())
        note(QStringLiteral("mdb-count %1, expected %2")
                 .arg(test::mdbCount(file, t.name))
                 .arg(t.rows.size()));
    const QList<QJsonObject> mdb = test::mdbJson(file, t.name);
    if (mdb.size() != t.rows.size()) note(QStringLiteral("mdb-json: %1 rows").arg(mdb.size()));
    for (qsizetype r = 0; r < std::min(mdb.size(), t.rows.size()); ++r) {
        for (qsizetype c = 0; c < t.columns.size(); ++c) {
            const QVariant& v = t.rows[r][c];
            const QString name = t.columns[c].name;
            const QJsonValue got = mdb[r].value(name);
            const ColumnType type = t.columns[c].type;
            bool ok = true;
            QJsonValue want;
            if (v.isNull() || ((type == ColumnType::Text || type == ColumnType::Memo) &&
                               v.toString().isEmpty())) {
                // The key has to be absent; a null or "" under it would count as a mismatch. want
                // stays null here, so a failure reads "expected [null]".
                ok = got.isUndefined();
            } else if (type == ColumnType::Double) {
                want = v.toDouble();
                // The tolerance is relative above 1 and a flat 1e-14 below it: 2000.5 may be off
                // by about 2e-11. A tiny value such as -1e-300 would pass as 0 here, so only the
                // exact comparison with mdb-reader pins it.
                ok = got.isDouble() && std::fabs(got.toDouble() - v.toDouble()) <=
                                           1e-14 * std::max(1.0, std::fabs(v.toDouble()));
            } else if (type == ColumnType::Boolean) {
                // mdb-json gives booleans as the numbers 1 and 0, and a QJsonValue number never
                // equals a bool.
                want = v.toBool() ? 1 : 0;
                ok = got == want;
            } else if (type == ColumnType::DateTime) {
                // The first 19 characters end at the seconds: "2024-02-29T23:59:59.999" becomes
                // "2024-02-29T23:59:59".
                want = jsForm(v, type).toString().left(19);
                ok = got == want;
            } else {
                want = jsForm(v, type);
                ok = got == want;
            }
            if (!ok)
                note(QStringLiteral("mdb-json row %1 %2: %3, expected %4")
                         .arg(r + 1)
                         .arg(name, show(got), show(want)));
        }
    }
    return problems.join(QLatin1Char('\n'));
}

// GoogleTest builds a new fixture for each test, so each has a directory of its own, deleted with
// its files when the fixture goes.
class JetRoundTrip : public ::testing::Test {
protected:
    void SetUp() override {
        QString why;
        if (!test::jsReaderAvailable(&why)) {
            // Without node or mdb-reader a developer's run skips these tests, but under CI=true it
            // fails, so that the checks cannot drop out unnoticed. Either macro returns from
            // SetUp, and GoogleTest then does not run the test body.
            if (qEnvironmentVariable("CI") == QLatin1String("true")) FAIL() << why.toStdString();
            GTEST_SKIP() << why.toStdString();
        }
        ASSERT_TRUE(m_dir.isValid());
    }
    QString write(const jet::Database& db, const QString& name = QStringLiteral("out.mdb")) {
        const QString path = m_dir.filePath(name);
        const QString error = jet::writeDatabase(db, path).error();
        // EXPECT and not ASSERT, because the ASSERT macros need a function that returns void.
        // After a failed write the path is returned all the same, and the test goes on to its
        // readers.
        EXPECT_EQ(error.toStdString(), "");
        return path;
    }
    QTemporaryDir m_dir;
};

// The page holding a pg_row's row, and where the row starts in the file.
qsizetype rowStart(const QByteArray& file, quint32 pgRow) {
    // The upper 24 bits are the page number and the low 8 the row's index on that page. 0x00000502
    // is row 2 of page 5, which starts at byte 20480.
    const qsizetype page = qsizetype(pgRow >> 8) * 4096;
    const int row = int(pgRow & 0xFF);
    const uchar* p = reinterpret_cast<const uchar*>(file.constData()) + page;
    // Row offsets are 2-byte little-endian entries from byte 14 of the page, so row 2 has its
    // entry at bytes 18 and 19. The mask keeps the low 13 bits, more than enough for an offset
    // within 4096 bytes, and drops the upper three, which are not part of it.
    return page + ((p[14 + 2 * row] | (p[15 + 2 * row] << 8)) & 0x1FFF);
}

// Little-endian, read byte by byte, so the offset needs no alignment and the host's byte order
// does not matter. Each byte is widened before its shift; as an int, a top byte of 0x80 or more
// would run into the sign bit. The caller must leave four bytes after the offset.
quint32 u32(const QByteArray& b, qsizetype at) {
    const uchar* p = reinterpret_cast<const uchar*>(b.constData()) + at;
    return quint32(p[0]) | quint32(p[1]) << 8 | quint32(p[2]) << 16 | quint32(p[3]) << 24;
}

}  // namespace

TEST_F(JetRoundTrip, EveryTypeFiveThousandCyrillicRowsWithLongMemos) {
    jet::Database db;
    db.tables.append(test::everyTypeTable(5000));
    const QString file = write(db);
    // The list must hold this one name and nothing else, so a system table shown among the user
    // tables would fail here.
    EXPECT_EQ(test::mdbTables(file), QStringList{db.tables[0].name});
    EXPECT_EQ(compareWithReaders(file, db.tables[0]).toStdString(), "");
}

TEST_F(JetRoundTrip, DishShapeThreeThousandRowsPastOneUsageMapWindow) {
    jet::Database db;
    db.tables.append(test::dishTable(3000));
    const QString file = write(db);
    EXPECT_EQ(compareWithReaders(file, db.tables[0]).toStdString(), "");

    // The table's data pages and its memo's LVAL pages each span more than
    // one inline map covers, so both maps must be of type 1.
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray bytes = f.readAll();
    ASSERT_EQ(bytes.size() % 4096, 0);
    // A byte offset into the file, not a page number; -1 until the scan finds the first page from
    // page 3 on with 0x02 in byte 0 and 0x4E in byte 40. The database has one table, so the first
    // match is taken as its definition.
    qsizetype tdef = -1;
    for (qsizetype p = 3; p * 4096 < bytes.size() && tdef < 0; ++p)
        if (bytes[p * 4096] == 0x02 && bytes[p * 4096 + 40] == 0x4E) tdef = p * 4096;
    ASSERT_GE(tdef, 0);
    int dataPages = 0;
    // Counts the pages that start with 0x01 and name this definition as owner in bytes 4 to 7. The
    // owner is stored as a page number, hence the division.
    for (qsizetype p = 0; p * 4096 < bytes.size(); ++p)
        if (bytes[p * 4096] == 0x01 && u32(bytes, p * 4096 + 4) == quint32(tdef / 4096))
            ++dataPages;
    // Makes sure the table is large enough for the map checks below to mean something. If
    // dishTable's rows get smaller, raise the row count rather than lower this bound.
    EXPECT_GT(dataPages, 512);
    // Bytes 55 to 58 of the definition point to the map's row, and the first byte of that row is
    // the map's type.
    EXPECT_EQ(bytes[rowStart(bytes, u32(bytes, tdef + 55))], 0x01) << "table's owned-pages map";
    // The memo column's maps follow the 29 descriptors and names.
    qsizetype at = tdef + 63 + 29 * 25;
    // Each name is a 2-byte length followed by that many bytes, so every pass steps over one of
    // the 29. The walk starts 63 + 725 = 788 bytes into the definition and reads on without a
    // break, which holds only while the definition fits in one page.
    for (int c = 0; c < 29; ++c) at += 2 + (uchar(bytes[at]) | uchar(bytes[at + 1]) << 8);
    // Also proves that the walk ended in the right place: 28 is the last of the 29 columns counted
    // from 0. The map's pointer follows the 2-byte column number.
    EXPECT_EQ(uchar(bytes[at]), 28);  // column number of Recipe
    EXPECT_EQ(bytes[rowStart(bytes, u32(bytes, at + 2))], 0x01) << "memo's owned-pages map";
}

TEST_F(JetRoundTrip, ManyTablesWideTableEmptyAndFixedOnly) {
    jet::Database db;
    // 70 tables need a second page of usage-map rows and of catalog rows.
    for (int i = 0; i < 70; ++i)
        db.tables.append({QStringLiteral("Таблица %1").arg(i),
                          {{QStringLiteral("v"), ColumnType::Text}},
                          {{QStringLiteral("значение %1").arg(i)}}});
    // 200 columns: the definition runs over three TDEF pages.
    jet::Table wide{QStringLiteral("Wide"), {}, {}};
    for (int c = 0; c < 200; ++c)
        wide.columns.append(
            {QStringLiteral("Столбец_%1").arg(c), c % 2 ? ColumnType::Long : ColumnType::Text});
    for (int r = 0; r < 30; ++r) {
        jet::Row row;
        // NULLs sit where row plus column is a multiple of 9, so they move by one column per row
        // and each column gets some within the 30 rows. In row 2, column 7 is NULL, column 5 is
        // 2005 and column 4 is "2x4".
        for (int c = 0; c < 200; ++c)
            row.append((r + c) % 9 == 0 ? QVariant()
                       : c % 2          ? QVariant(r * 1000 + c)
                                        : QVariant(QStringLiteral("%1x%2").arg(r).arg(c)));
        wide.rows.append(row);
    }
    db.tables.append(wide);
    // A table without rows still has to give a row count of 0 and its column list; an empty object
    // from the reader would count as a failure.
    db.tables.append({QStringLiteral("Empty"), {{QStringLiteral("a"), ColumnType::Memo}}, {}});
    // No column here has variable length. The middle row sets NULL numbers beside a false boolean.
    db.tables.append({QStringLiteral("Fixed"),
                      {{QStringLiteral("n"), ColumnType::Long},
                       {QStringLiteral("b"), ColumnType::Boolean},
                       {QStringLiteral("d"), ColumnType::Double}},
                      {{1, true, 0.5}, {QVariant(), false, QVariant()}, {-7, true, -1e-300}}});
    const QString file = write(db);

    QStringList names;
    for (const jet::Table& t : db.tables) names << t.name;
    // Lists compare in order, so the tables must come back in the order they were added, and the
    // same holds for mdb-reader below.
    EXPECT_EQ(test::mdbTables(file), names);
    EXPECT_EQ(test::jsReader(file).value(QLatin1String("tables")).toVariant().toStringList(),
              names);
    // Every value of the special tables and of a few of the 70 (each check runs
    // four reader processes).
    for (const jet::Table& t : db.tables) {
        // Leaves the names ending in 0, that is tables 0, 10, 20 and so on to 60, plus the three
        // special ones.
        if (t.name.startsWith(QStringLiteral("Таблица")) && !t.name.endsWith(QLatin1Char('0')))
            continue;
        SCOPED_TRACE(t.name.toStdString());
        EXPECT_EQ(compareWithReaders(file, t).toStdString(), "");
    }
}

// Texts at the edges of the storage forms: compression, inline and LVAL sizes,
// characters whose low byte is 0, a leading U+FEFF, other scripts.
TEST_F(JetRoundTrip, TextsAtTheEdgesOfEveryStorageForm) {
    const QStringList texts = {
        QStringLiteral("ab"),                 // too short to compress
        QStringLiteral("abc"),                // compressed
        QStringLiteral("Crème brûlée, 5 €"),  // € is not Latin-1: plain
        QStringLiteral("Ѐ Ā Ȁ ԀԀ"),           // low bytes 0
        QStringLiteral("Ελληνικά 汉字 ქართული"),
        QString(QChar(0xFEFF)) + QStringLiteral("BOM first"),
        QString(QChar(0xFEFF)),
        QStringLiteral(" leading and trailing blanks "),
        QStringLiteral("line\r\nbreak\ttab \"quote\" \\ back"),
    };
    jet::Table t{QStringLiteral("Edges"),
                 {{QStringLiteral("t"), ColumnType::Text}, {QStringLiteral("m"), ColumnType::Memo}},
                 {}};
    // Each text is stored twice, as Text and as Memo, since the two columns take different paths
    // to the page.
    for (const QString& s : texts) t.rows.append({s, s});
    // Lengths are in characters of two bytes each, paired around each limit. The last is 6108
    // characters or 12216 bytes, an exact multiple of 4072.
    const int memoLengths[] = {32, 33,      // 64 bytes of UCS-2 stay inline, 66 go to an LVAL row
                               2038, 2039,  // 4076 bytes in one LVAL row, 4078 chained
                               4072 / 2 * 3};
    for (int n : memoLengths) t.rows.append({QVariant(), test::cyrillicText(quint32(n), n)});
    // The letter z compresses to one byte, unlike the Cyrillic above, so the same limits are met
    // at other lengths. 1025 characters is the first stored plain, in 2050 bytes.
    for (int n : {64, 65, 1024, 1025, 4076, 4077, 9000})  // compressed up to 1024 characters
        t.rows.append({QStringLiteral("latin %1").arg(n), QString(n, QLatin1Char('z'))});
    jet::Database db;
    db.tables.append(t);
    const QString file = write(db);
    EXPECT_EQ(compareWithReaders(file, t).toStdString(), "");
}

// The dates lie at the ends of the range: one millisecond after 30 December 1899, which is day
// zero of Jet dates, and the last day of the year 9999.
TEST_F(JetRoundTrip, SurrogatePairsAndMillisecondsThroughMdbReader) {
    // mdbtools prints surrogate pairs as "?" and datetimes to the second, so
    // only mdb-reader checks these.
    jet::Table t{
        QStringLiteral("Fine"),
        {{QStringLiteral("t"), ColumnType::Text}, {QStringLiteral("d"), ColumnType::DateTime}},
        {{QStringLiteral("🍲 суп"), QDateTime(QDate(2024, 2, 29), QTime(23, 59, 59, 999), Qt::UTC)},
         {QStringLiteral("x"), QDateTime(QDate(1899, 12, 30), QTime(0, 0, 0, 1), Qt::UTC)},
         {QStringLiteral("y"), QDateTime(QDate(9999, 12, 31), QTime(12, 0), Qt::UTC)},
         {QStringLiteral("z"), QDate(2000, 1, 1)}}};
    jet::Database db;
    db.tables.append(t);
    const QString file = write(db);
    // The file was written from a bare QDate; only the expected value changes here, after the
    // write. The row therefore checks that a date without a time is stored as midnight.
    t.rows[3][1] = QDateTime(QDate(2000, 1, 1), QTime(0, 0), Qt::UTC);
    EXPECT_EQ(compareWithReaders(file, t, false).toStdString(), "");
}

TEST_F(JetRoundTrip, PasswordInTheHeader) {
    struct Case {
        QString password;
        QJsonValue expected;
    };
    // No password must read back as null and not as "". The others cover Latin text, characters
    // outside Latin-1, and a length of 20 characters.
    const Case cases[] = {
        {QString(), QJsonValue::Null},
        {QStringLiteral("secret"), QStringLiteral("secret")},
        {QStringLiteral("Пароль№1"), QStringLiteral("Пароль№1")},
        {QStringLiteral("twenty-characters-xx"), QStringLiteral("twenty-characters-xx")}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.password.toStdString());
        jet::Database db;
        db.password = c.password;
        db.created = QDateTime(QDate(2003, 7, 14), QTime(10, 20, 30));
        db.tables.append({QStringLiteral("T"), {{QStringLiteral("a"), ColumnType::Long}}, {{1}}});
        // The same name in every pass, so from the second case on the writer also has to replace
        // an existing file.
        const QString file = write(db, QStringLiteral("pw.mdb"));
        EXPECT_EQ(test::jsReader(file).value(QLatin1String("password")), c.expected);
        EXPECT_EQ(test::mdbCount(file, QStringLiteral("T")), 1);  // the password encrypts nothing
    }
}

// Rows from a source, two memo columns whose LVAL pages interleave, and the
// data pages numbered after them: both readers see every value.
TEST_F(JetRoundTrip, StreamedRowsWithTwoMemoColumns) {
    jet::Table t;
    t.name = QStringLiteral("Streamed");
    t.columns = {{QStringLiteral("Head"), ColumnType::Memo},
                 {QStringLiteral("Key"), ColumnType::Text},
                 {QStringLiteral("Body"), ColumnType::Memo}};
    for (int i = 0; i < 1200; ++i)
        t.rows.append(
            {i % 7 == 0 ? QVariant() : QVariant(test::cyrillicText(i, 10 + i * 37 % 9000)),
             QString::number(i),
             test::cyrillicText(i + 1, i % 5 == 0 ? 40 : 3000 + i * 11 % 6000)});
    jet::StreamedDatabase db;
    qsizetype next = 0;
    // The source captures next and t by reference, so both must live until writeDatabase returns.
    // It hands out copies, because t is still needed for the comparison, and returns false once
    // the rows run out.
    db.tables.append({t.name, t.columns, [&](jet::Row& row) {
                          if (next == t.rows.size()) return false;
                          row = t.rows[next++];
                          return true;
                      }});
    // An empty function in place of a source stands for a table without rows.
    db.tables.append({QStringLiteral("NoRows"), {{QStringLiteral("n"), ColumnType::Long}}, {}});
    const QString path = m_dir.filePath(QStringLiteral("streamed.mdb"));
    ASSERT_EQ(jet::writeDatabase(db, path).error().toStdString(), "");
    EXPECT_EQ(test::mdbTables(path), (QStringList{t.name, QStringLiteral("NoRows")}));
    // A count of 0 also tells the empty table from a failed mdb-count, which gives -1.
    EXPECT_EQ(test::mdbCount(path, QStringLiteral("NoRows")), 0);
    EXPECT_EQ(compareWithReaders(path, t).toStdString(), "");
}
