// The page reader gives the rows and values libmdb gives, or refuses the
// table with an error, on each kind of damage that once set them apart
// (docs/reader-checks.md): a usage map whose start page reads as negative,
// variable offsets out of order (a Null column's among them), a variable
// count above the column count, damaged row-offset slots and row counts, a
// definition's variable count on a table without variable columns; and
// memo chains that loop or run past their length, cut alike. Each fixture is a base our writer
// wrote, edited by hand at one place; both readers run in this process (libmdb reads these without
// faulting).
#include "damaged/damage.h"
#include "damaged/differential.h"

#include "jet/jetwriter.h"
#include "jetreader/libmdbreader.h"
#include "support/programrun.h"
#include "support/testenv.h"

#include <gtest/gtest.h>
#include <QTemporaryDir>
#include <QTimeZone>

#include <functional>

namespace korvel::test {
namespace {

const QString kDishes = QStringLiteral("Блюда");
const QString kNumbers = QStringLiteral("Числа");

// "Блюда": Note first of the variable columns (Null in every third row),
// then Name, Qty, Price, Flag, Body (a memo: inline, one long-value row in
// row 5, a chain in row 9). "Числа": fixed columns only, B's upper half 7.
QByteArray fixtureBase() {
    jet::Database db;
    db.created = QDateTime(QDate(2025, 1, 15), QTime(8, 0), QTimeZone::utc());
    jet::Table dishes{kDishes,
                      {{QStringLiteral("Note"), jet::ColumnType::Text},
                       {QStringLiteral("Name"), jet::ColumnType::Text},
                       {QStringLiteral("Qty"), jet::ColumnType::Long},
                       {QStringLiteral("Price"), jet::ColumnType::Double},
                       {QStringLiteral("Flag"), jet::ColumnType::Boolean},
                       {QStringLiteral("Body"), jet::ColumnType::Memo}},
                      {}};
    for (int i = 0; i < 52; ++i) {
        const QVariant body = i == 5   ? QVariant(QString(3000, QChar(u'щ')))
                              : i == 9 ? QVariant(QString(9000, QChar(u'ж')))
                                       : QVariant(QStringLiteral("рецепт %1").arg(i));
        dishes.rows.append({i % 3 == 0 ? QVariant() : QVariant(QStringLiteral("заметка %1").arg(i)),
                            QStringLiteral("Блюдо %1").arg(i % 20), qint64(i * 10), i * 0.5,
                            i % 2 == 0, body});
    }
    db.tables.append(dishes);
    jet::Table numbers{kNumbers,
                       {{QStringLiteral("A"), jet::ColumnType::Long},
                        {QStringLiteral("B"), jet::ColumnType::Long}},
                       {}};
    for (int i = 0; i < 10; ++i) numbers.rows.append({qint64(i), qint64((7 << 16) + i)});
    db.tables.append(numbers);
    QString error;
    const QByteArray bytes = jet::encodeDatabase(db, &error);
    EXPECT_TRUE(error.isEmpty()) << error.toStdString();
    return bytes;
}

struct Read {
    db::ReadResult result = db::ReadResult::failure(db::ReadCause::Failed, QString());
    QString text;  // the rows as text, "" when there are none
};

Read readTable(db::LibmdbReader& reader, const QString& path, const QString& table,
               const db::RowRequest& request = {}) {
    Read r;
    const db::OpenResult opened = reader.open(path);
    if (!opened.ok()) {
        r.result = db::ReadResult::failure(db::ReadCause::Failed, opened.error());
        return r;
    }
    r.result = reader.readRows(table, request);
    if (r.result.ok()) r.text = differential::tableText(*r.result);
    reader.close();
    return r;
}

enum class Expect {
    Healthy,  // libmdb reads the healthy rows; so must the page reader
    Libmdb,   // libmdb reads other rows than the healthy ones; the page reader the same
    Refused,  // libmdb's rows depend on bytes outside the page: the page reader refuses
};

struct Case {
    const char* name;
    QString table;
    Expect expect;
    // Damages file; an error text when the fixture is not as the case needs.
    std::function<QString(QByteArray& file, const damage::TableBytes& t)> damage;
    // Refused: what the refusal names at the table's first row.
    const char* fault = nullptr;
};

// The relative offset of column varIndex's value in a row.
int valueAt(const QByteArray& file, const damage::RowBytes& row, int varIndex) {
    return damage::get16(file, row.varOffset(varIndex));
}

const Case kCases[] = {
    {"usage map start page whose top byte is damaged", kDishes, Expect::Healthy,
     [](QByteArray& b, const damage::TableBytes& t) {
         if (t.usageMap < 0 || b[t.usageMap] != 0) return QStringLiteral("no map of type 0");
         b[t.usageMap + 4] = char(0xA3);  // libmdb reads every page the table owns
         return QString();
     }},
    {"Null column's variable offset out of order", kDishes, Expect::Healthy,
     [](QByteArray& b, const damage::TableBytes& t) {
         if (t.varIndex(QStringLiteral("Note")) != 0) return QStringLiteral("Note is not first");
         const damage::RowBytes& row = t.rows[3];  // Note is Null
         damage::set16(b, row.varOffset(0), quint16(valueAt(b, row, 1) + 2));
         return QString();
     }},
    {"a value's variable offset out of order", kDishes, Expect::Libmdb,
     [](QByteArray& b, const damage::TableBytes& t) {
         const damage::RowBytes& row = t.rows[4];
         const int name = t.varIndex(QStringLiteral("Name"));
         damage::set16(b, row.varOffset(name), quint16(valueAt(b, row, name + 1) + 1));
         return QString();
     }},
    {"variable count above the column count", kDishes, Expect::Healthy,
     [](QByteArray& b, const damage::TableBytes& t) {
         const damage::RowBytes& row = t.rows[7];
         damage::set16(b, row.varCount, quint16(damage::get16(b, row.start) + 2));
         return QString();
     }},
    {"row slot moved two bytes into the row before it", kDishes, Expect::Libmdb,
     [](QByteArray& b, const damage::TableBytes& t) {
         const damage::RowBytes& row = t.rows[36];
         if (row.page != t.rows[37].page) return QStringLiteral("rows 36 and 37 on other pages");
         damage::set16(b, row.slot, quint16(damage::get16(b, row.slot) - 2));
         return QString();
     }},
    {"row count past the page's offset table", kDishes, Expect::Libmdb,
     [](QByteArray& b, const damage::TableBytes& t) {
         const qsizetype page = qsizetype(t.rows[0].page) * damage::kPageSize;
         damage::set16(b, page + 12, 0xFFFF);  // head bytes read as offsets
         return QString();
     }},
    {"row slot naming the page's last byte", kDishes, Expect::Refused,
     [](QByteArray& b, const damage::TableBytes& t) {
         if (t.rows[0].row != 0) return QStringLiteral("the first row is not the page's first");
         damage::set16(b, t.rows[0].slot, 0x0FFF);
         return QString();
     },
     "счётчик столбцов строки выходит за конец страницы"},
    {"column count of 0 in the page's last row: a null bit past the page", kDishes, Expect::Refused,
     [](QByteArray& b, const damage::TableBytes& t) {
         const damage::RowBytes& row = t.rows[0];
         if (row.row != 0 || row.end % damage::kPageSize != 0)
             return QStringLiteral("the first row does not end the page");
         // No mask: the count of three variable columns is read from the
         // row's last two bytes, Note's offsets before them (in the row), and
         // Note's null bit from the byte after the page.
         damage::set16(b, row.start, 0);
         damage::set16(b, row.end - 2, 3);
         damage::set16(b, row.end - 4, 10);
         damage::set16(b, row.end - 6, 12);
         return QString();
     },
     "маска NULL строки выходит за конец страницы"},
    {"row count of 0 on a page after the scan's first", kDishes, Expect::Libmdb,
     [](QByteArray& b, const damage::TableBytes& t) {
         const damage::RowBytes& last = t.rows.last();
         if (last.page == t.rows[0].page) return QStringLiteral("the rows fill one page");
         damage::set16(b, qsizetype(last.page) * damage::kPageSize + 12, 0);  // row 0 read still
         return QString();
     }},
    {"definition's variable count on a table without variable columns", kNumbers, Expect::Healthy,
     [](QByteArray& b, const damage::TableBytes& t) {
         damage::set16(b, t.definition + 43, 1);  // rows then read their last bytes as a count
         return QString();
     }},
    {"memo chain that comes back to itself", kDishes, Expect::Libmdb,
     [](QByteArray& b, const damage::TableBytes&) {
         return damage::cyclicMemoChain(b, kDishes, QStringLiteral("Body"));
     }},
    {"memo chain longer than its declared length", kDishes, Expect::Libmdb,
     [](QByteArray& b, const damage::TableBytes& t) {
         const damage::RowBytes& row = t.rows[9];
         const qsizetype head = row.start + valueAt(b, row, t.varIndex(QStringLiteral("Body")));
         if ((damage::get16(b, head + 2) & 0xC000) != 0) return QStringLiteral("not a chain");
         damage::set16(b, head, 5000);  // of 18,000 bytes
         damage::set16(b, head + 2, 0);
         return QString();
     }},
};

TEST(ParityTest, EachDamageReadsAsLibmdbReadsItOrIsRefused) {
    const QByteArray healthy = fixtureBase();
    QTemporaryDir dir;
    const QString healthyPath = dir.filePath(QStringLiteral("healthy.mdb"));
    ASSERT_TRUE(damage::writeFile(healthyPath, healthy));
    db::LibmdbReader libmdb(db::LibmdbReader::Rows::Libmdb);
    db::LibmdbReader pages;  // as the servers read: Jet 4 rows by the page reader
    int n = 0;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const Read before = readTable(libmdb, healthyPath, c.table);
        ASSERT_EQ(before.result.cause(), db::ReadCause::Ok) << before.result.error().toStdString();
        QByteArray bytes = healthy;
        QString why;
        const damage::TableBytes t = damage::tableBytes(bytes, c.table, &why);
        ASSERT_GE(t.rows.size(), 10) << why.toStdString();
        why = c.damage(bytes, t);
        ASSERT_TRUE(why.isEmpty()) << why.toStdString();
        const QString path = dir.filePath(QStringLiteral("case%1.mdb").arg(n++));
        ASSERT_TRUE(damage::writeFile(path, bytes));

        const Read byLibmdb = readTable(libmdb, path, c.table);
        ASSERT_EQ(byLibmdb.result.cause(), db::ReadCause::Ok)
            << byLibmdb.result.error().toStdString();
        const Read byPages = readTable(pages, path, c.table);
        if (c.expect == Expect::Refused) {
            EXPECT_EQ(byPages.result.cause(), db::ReadCause::Failed);
            EXPECT_EQ(byPages.result.error(),
                      QStringLiteral("%1, таблица %2: страница %3, строка %4: %5 (строки не "
                                     "читаются так, как их читает libmdb)")
                          .arg(path, c.table)
                          .arg(t.rows[0].page)
                          .arg(t.rows[0].row)
                          .arg(QString::fromUtf8(c.fault)));
            continue;
        }
        // The premise: the damage shows in libmdb's reading, or does not.
        if (c.expect == Expect::Healthy)
            EXPECT_EQ(byLibmdb.text, before.text);
        else
            EXPECT_NE(byLibmdb.text, before.text);
        ASSERT_EQ(byPages.result.cause(), db::ReadCause::Ok)
            << byPages.result.error().toStdString();
        EXPECT_EQ(byPages.text, byLibmdb.text);

        // Rows found by key through the page reader's index are libmdb's
        // rows of that key.
        if (c.table != kDishes) continue;
        const int nameColumn = 1;
        for (const QVariantList& row : byLibmdb.result->rows) {
            if (row[nameColumn].isNull()) continue;
            const QString key = row[nameColumn].toString();
            db::TableData wanted = *byLibmdb.result;
            wanted.rows.clear();
            for (const QVariantList& r : byLibmdb.result->rows)
                if (!r[nameColumn].isNull() &&
                    r[nameColumn].toString().compare(key, Qt::CaseInsensitive) == 0)
                    wanted.rows.append(r);
            db::RowRequest keyed;
            keyed.keyColumn = nameColumn;
            keyed.key = key;
            const Read found = readTable(pages, path, c.table, keyed);
            EXPECT_EQ(found.text, differential::tableText(wanted)) << key.toStdString();
        }
    }
}

// The fixture with its first dish row's slot pointing past the page, which
// the page reader refuses and libmdb reads past, written into dir. Empty when
// it cannot be made (why says so).
QString writeRefusedDishes(const QTemporaryDir& dir, QString* why) {
    QByteArray bytes = fixtureBase();
    const damage::TableBytes t = damage::tableBytes(bytes, kDishes, why);
    if (t.rows.isEmpty()) return QString();
    damage::set16(bytes, t.rows[0].slot, 0x0FFF);
    const QString path = dir.filePath(QStringLiteral("refused.mdb"));
    if (!damage::writeFile(path, bytes)) {
        *why = QStringLiteral("cannot write ") + path;
        return QString();
    }
    return path;
}

TEST(ParityTest, KeyedRequestOnARefusedTableIsRefusedToo) {
    QTemporaryDir dir;
    QString why;
    const QString path = writeRefusedDishes(dir, &why);
    ASSERT_FALSE(path.isEmpty()) << why.toStdString();
    db::LibmdbReader pages;
    db::RowRequest keyed;
    keyed.keyColumn = 1;
    keyed.key = QStringLiteral("Блюдо 3");
    const Read found = readTable(pages, path, kDishes, keyed);
    EXPECT_EQ(found.result.cause(), db::ReadCause::Failed);
    EXPECT_TRUE(found.result.error().contains(kDishes)) << found.result.error().toStdString();
}

TEST(ParityTest, DumpTellsTheReadersApart) {
    QTemporaryDir dir;
    QString why;
    const QString path = writeRefusedDishes(dir, &why);
    ASSERT_FALSE(path.isEmpty()) << why.toStdString();
    auto dump = [&](const char* reader) {
        return runProgram(binDir() + QStringLiteral("/korvel-base"),
                          {QStringLiteral("dump"),
                           QStringLiteral("--reader=") + QLatin1String(reader), path, kDishes});
    };
    const ProgramRun byLibmdb = dump("libmdb");
    EXPECT_EQ(byLibmdb.status, 0) << byLibmdb.err.toStdString();
    EXPECT_TRUE(byLibmdb.out.contains("Блюдо 1"));
    for (const char* reader : {"pages", "auto"}) {
        SCOPED_TRACE(reader);
        const ProgramRun r = dump(reader);
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(r.out.isEmpty());
        EXPECT_TRUE(r.errText().contains(path)) << r.err.toStdString();
        EXPECT_TRUE(r.errText().contains(kDishes)) << r.err.toStdString();
    }
}

}  // namespace
}  // namespace korvel::test
