// Our page reader against libmdb's own row reading, on every file at hand and
// on damaged copies; and queries served through a column index against the
// same queries evaluated on the whole table.
#include "dbfixture.h"

#include "base/codec.h"
#include "base/failure.h"
#include "db/dbase.h"
#include "db/sqlquery.h"
#include "jetreader/libmdbreader.h"
#include "jetreader/pagereader.h"
#include "jetwire/jet4text.h"
#include "jetwire/readerprotocol.h"
#include "jetwire/scrambledform.h"
#include "jetwire/tablereader.h"
#include "support/connectresult.h"
#include "support/testenv.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTimeZone>

#include <optional>

namespace korvel::test {
namespace {

// Every table of the file, as the reader gives it; "" when it does not open.
QString readAll(db::LibmdbReader& reader, const QString& path) {
    const db::OpenResult opened = reader.open(path);
    if (!opened.ok()) return QStringLiteral("not opened");
    QString out;
    for (const QString& name : opened->tables) {
        const db::ReadResult r = reader.readTable(name);
        out += QStringLiteral("# %1 status %2 rows %3\n")
                   .arg(name)
                   .arg(int(r.cause()))
                   .arg(r.ok() ? r->rows.size() : 0);
        if (!r.ok()) continue;
        for (const QVariantList& row : r->rows) {
            QStringList cells;
            for (const QVariant& v : row)
                cells.append(v.isNull() ? QStringLiteral("<null>")
                                        : QStringLiteral("%1:%2").arg(v.typeName(), v.toString()));
            out += cells.join(u'|') + u'\n';
        }
    }
    reader.close();
    return out;
}

// The frames sendRows sends for a request, one after another; nullopt when
// it leaves the request to readRows (a file libmdb reads).
std::optional<QByteArray> sentFrames(db::LibmdbReader& reader, const QString& table,
                                     const db::RowRequest& request) {
    QByteArray out;
    bool sent = false;
    const bool answered = reader.sendRows(
        table, request,
        [&](const QByteArray& frames) {
            out += frames;
            return true;
        },
        &sent);
    if (!answered) return std::nullopt;
    EXPECT_TRUE(sent);
    return out;
}

// The same answer as the helper sends it for a file libmdb reads: readRows'
// values through the value encoder, a coded text that unscrambles as its
// codes (converted a group at a time, against which sendRows' faster paths
// are held).
QByteArray framesOfValues(db::LibmdbReader& reader, const QString& table, db::RowRequest request) {
    request.storedTextForm = true;
    db::ReadResult read = reader.readRows(table, request);
    QList<QVariantList> none;
    for (QVariantList& row : read.ok() ? read->rows : none) {
        for (int c : request.codedColumns) {
            if (c < 0 || c >= row.size() || row[c].metaType() != QMetaType::fromType<db::JetText>())
                continue;
            const QByteArray stored = row[c].value<db::JetText>().bytes;
            QByteArray codes(stored.size() / 4, '\0');
            const qsizetype n = db::storedTextToCodes(
                db::CodesPath::Portable, reinterpret_cast<const unsigned char*>(stored.constData()),
                std::uint32_t(stored.size()), request.keyOffset,
                reinterpret_cast<unsigned char*>(codes.data()));
            if (n >= 0)
                row[c] =
                    QVariant::fromValue(db::UnscrambledText{decodeCp1251(codes.constData(), n)});
        }
    }
    QByteArray out = db::wire::tableHeadFrame(read);
    if (read.ok())
        db::wire::forEachRowChunk(read->rows, [&](const QByteArray& frame) {
            out += frame;
            return true;
        });
    return out + db::wire::tableEndFrame(read.cause(), read.error());
}

constexpr db::CodesPath kCodesPaths[] = {db::CodesPath::Portable, db::CodesPath::Sse2,
                                         db::CodesPath::Avx2};

class PageReaderTest : public DbTest {
protected:
    void expectSameAsLibmdb(const QString& path) {
        SCOPED_TRACE(path.toStdString());
        db::LibmdbReader ours(db::LibmdbReader::Rows::Auto);
        db::LibmdbReader libmdb(db::LibmdbReader::Rows::Libmdb);
        const QString a = readAll(ours, path);
        const QString b = readAll(libmdb, path);
        EXPECT_EQ(a, b);
        expectSentAsRead(path);
    }

    // sendRows, which encodes straight from the pages, sends the very bytes
    // the value encoder makes of readRows' rows: whole tables, some columns,
    // rows found by key, texts and memos asked for as codes (by each path
    // of conversion the CPU runs).
    void expectSentAsRead(const QString& path) {
        db::LibmdbReader reader(db::LibmdbReader::Rows::Auto);
        const db::OpenResult opened = reader.open(path);
        if (!opened.ok()) return;
        const db::CodesPath inUse = db::codesPathInUse();
        for (const QString& table : opened->tables) {
            SCOPED_TRACE(table.toStdString());
            const db::ReadResult schema = reader.readSchema(table);
            if (schema.cause() != db::ReadCause::Ok) continue;
            const QList<db::ColumnInfo>& columns = schema->columns;
            QList<int> texts;
            for (int c = 0; c < columns.size(); ++c)
                if (columns[c].type == int(db::JetType::Text) ||
                    columns[c].type == int(db::JetType::Memo))
                    texts.append(c);
            QList<db::RowRequest> requests(5);
            // 1: all columns. 2, 3: coded under a key that the dish base's
            // groups use and one under which "7777" is a code.
            requests[1].codedColumns = requests[2].codedColumns = texts;
            requests[1].keyOffset = 313;
            requests[2].keyOffset = 7700;
            // 4: every other column, the first text column keyed.
            for (int c = 0; c < columns.size(); c += 2) requests[3].columns.append(c);
            if (!texts.isEmpty()) {
                requests[3].keyColumn = texts.first();
                requests[3].key = QStringLiteral("AB1");
            }
            requests[3].codedColumns = texts;
            requests[3].keyOffset = 313;
            // 5: a key no row has.
            requests[4].keyColumn = texts.isEmpty() ? -1 : texts.first();
            requests[4].key = QStringLiteral("no such row");
            for (qsizetype r = 0; r < requests.size(); ++r) {
                SCOPED_TRACE(r + 1);
                const QByteArray read = framesOfValues(reader, table, requests[r]);
                for (db::CodesPath codesPath : kCodesPaths) {
                    if (!db::cpuRunsCodesPath(codesPath)) continue;
                    SCOPED_TRACE(int(codesPath));
                    db::useCodesPath(codesPath);
                    const std::optional<QByteArray> sent = sentFrames(reader, table, requests[r]);
                    db::useCodesPath(inUse);
                    if (!sent) return;
                    EXPECT_EQ(*sent, read);
                }
            }
        }
    }

    // A table of every type the writer has: inline, one-row and chained
    // memos, compressed and plain text, Cyrillic, NULL against "".
    QString everyTypeFile() {
        jet::Database db;
        jet::Table t;
        t.name = QStringLiteral("Все типы");
        t.columns = {{QStringLiteral("t"), jet::ColumnType::Text},
                     {QStringLiteral("m"), jet::ColumnType::Memo},
                     {QStringLiteral("s"), jet::ColumnType::Text},
                     {QStringLiteral("l"), jet::ColumnType::Long},
                     {QStringLiteral("i"), jet::ColumnType::Integer},
                     {QStringLiteral("d"), jet::ColumnType::Double},
                     {QStringLiteral("b"), jet::ColumnType::Boolean},
                     {QStringLiteral("w"), jet::ColumnType::DateTime}};
        for (int i = 0; i < 600; ++i) {
            const int memo = (i * 37) % 9000;
            t.rows.append(
                {i % 7 == 0   ? QVariant()
                 : i % 5 == 0 ? QVariant(QString(QLatin1String("")))
                 : i % 3 == 0 ? QVariant(QStringLiteral("Щи %1").arg(i))
                              : QVariant(QStringLiteral("ab%1").arg(i)),
                 i % 11 == 0 ? QVariant() : QVariant(QString(memo, QChar(i % 2 ? u'7' : u'ё'))),
                 scrambled(i), i % 13 == 0 ? QVariant() : QVariant(qint64(i) * 100003 - 7),
                 QVariant(qint64(i % 300) - 150), QVariant(i / 7.0), QVariant(i % 2 == 0),
                 QVariant(
                     QDateTime(QDate(1990, 1, 1).addDays(i), QTime(i % 24, 0), QTimeZone::utc()))});
        }
        db.tables.append(t);
        db.tables.append(textTable(QStringLiteral("Empty"), {QStringLiteral("x")}, {}));
        return write(QStringLiteral("every.mdb"), db);
    }

    // A text as the dish base scrambles it under key 313, of 0 to 39
    // characters; some with a group that is no code (a code of 256, a
    // letter) or cut short, some Null.
    static QVariant scrambled(int i) {
        if (i % 17 == 0) return QVariant();
        QString text;
        for (int k = 0; k < i % 40; ++k)
            text += QStringLiteral("%1").arg(313 + (i * 7 + k * 31) % 256, 4, 10, QLatin1Char('0'));
        if (i % 9 == 0) text += QStringLiteral("0569");
        if (i % 10 == 0) text.replace(0, 1, u'Я');
        if (i % 12 == 0) text.chop(1);
        return QVariant(text);
    }
};

TEST_F(PageReaderTest, SameRowsAsLibmdbOnSharedFiles) {
    QString any;
    KORVEL_REQUIRE_TESTDATA(any, "jet4-test.mdb");
    const QDir folder = QFileInfo(any).dir();
    const QStringList files = folder.entryList({QStringLiteral("*.mdb")}, QDir::Files);
    ASSERT_GE(files.size(), 5);
    for (const QString& f : files) expectSameAsLibmdb(folder.filePath(f));
}

TEST_F(PageReaderTest, SameRowsAsLibmdbOnOwnAndDamagedFiles) {
    const QString path = everyTypeFile();
    expectSameAsLibmdb(path);
    QFile in(path);
    ASSERT_TRUE(in.open(QIODevice::ReadOnly));
    const QByteArray healthy = in.readAll();
    const QString cut = dir() + QStringLiteral("/damaged.mdb");
    auto put = [&](const QByteArray& bytes) {
        QFile out(cut);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        out.write(bytes);
    };
    // Truncations, whole pages and not.
    for (double part : {0.1, 0.4, 0.75, 0.97}) {
        put(healthy.left(qsizetype(healthy.size() * part)));
        expectSameAsLibmdb(cut);
    }
    // Bytes changed in the data and memo pages (past the catalog's pages),
    // where libmdb itself reads rows without faulting.
    QRandomGenerator random(20261222);
    for (int round = 0; round < 30; ++round) {
        QByteArray bytes = healthy;
        for (int k = 0; k < 8; ++k) {
            const qsizetype at = 5 * 4096 + qsizetype(random.bounded(int(bytes.size() - 5 * 4096)));
            bytes[at] = char(random.bounded(256));
        }
        put(bytes);
        expectSameAsLibmdb(cut);
    }
}

// Damage where the page reader looks first — a data page's row count and
// offset table, a row's column count and variable offsets, a memo's header —
// gives skipped rows and cut values, never a read outside the file (the
// sanitizer build of this test checks that) and never a hang; and what the
// helper sends of such a file is still what readRows reads.
TEST_F(PageReaderTest, DamagedPagesNeverReadOutsideTheFile) {
    const QString path = everyTypeFile();
    QFile in(path);
    ASSERT_TRUE(in.open(QIODevice::ReadOnly));
    const QByteArray healthy = in.readAll();
    const QString cut = dir() + QStringLiteral("/flipped.mdb");
    QRandomGenerator random(4242);
    const int pages = int(healthy.size() / 4096);
    for (int round = 0; round < 300; ++round) {
        QByteArray bytes = healthy;
        for (int k = 0; k < 12; ++k) {
            const int page = 5 + int(random.bounded(pages - 5));
            // Mostly the page's head and offset table; sometimes anywhere.
            const int at = random.bounded(4) ? int(random.bounded(64)) : int(random.bounded(4096));
            bytes[qsizetype(page) * 4096 + at] = char(random.bounded(256));
        }
        QFile out(cut);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        out.write(bytes);
        out.close();
        db::LibmdbReader reader(db::LibmdbReader::Rows::Auto);
        const db::OpenResult opened = reader.open(cut);
        ASSERT_TRUE(opened.ok());
        for (const QString& table : opened->tables) {
            const db::ReadResult whole = reader.readTable(table);
            if (whole.ok()) {
                EXPECT_LE(whole->rows.size(),
                          qsizetype(pages) * 1001);  // a damaged count adds rows
            }
            db::RowRequest keyed;
            keyed.keyColumn = 0;
            keyed.key = QStringLiteral("ab1");
            [[maybe_unused]] const db::ReadResult candidates = reader.readRows(table, keyed);
        }
        if (round % 5 == 0) expectSentAsRead(cut);  // every round would take seconds
    }
}

// Texts as libmdb decodes them: a lone surrogate unit is "?" wherever it
// stands, an odd last byte is dropped, compressed runs switch on a 0 byte.
TEST(DecodeJet4Text, AsLibmdbReadsIt) {
    auto ucs2 = [](const QString& s) {
        return QByteArray(reinterpret_cast<const char*>(s.utf16()), s.size() * 2);
    };
    auto decode = [](const QByteArray& b) {
        return db::decodeJet4Text(reinterpret_cast<const unsigned char*>(b.constData()),
                                  int(b.size()));
    };
    for (int at = 0; at < 21; ++at) {
        SCOPED_TRACE(at);
        QString text(20, QChar(u'ж'));
        QString expected = text;
        text.insert(at, QChar(char16_t(0xDC01)));
        expected.insert(at, QChar(u'?'));
        EXPECT_EQ(decode(ucs2(text)), expected);
        EXPECT_EQ(decode(ucs2(text) + 'x'), expected);  // the odd byte goes
    }
    EXPECT_EQ(decode(QByteArray("\xFF\xFE"
                                "abc",
                                5)),
              QStringLiteral("abc"));
    QByteArray mixed(
        "\xFF\xFE"
        "ab",
        4);
    mixed += '\0';
    mixed += ucs2(QStringLiteral("Щи"));
    mixed += '\0';
    mixed += "cd";
    EXPECT_EQ(decode(mixed), QStringLiteral("abЩиcd"));
    EXPECT_EQ(decode(QByteArray("\xFF\xFE"
                                "a\0\x26",
                                5)),
              QStringLiteral("a"));  // one byte left
    EXPECT_EQ(decode(QByteArray()), QString());
}

// Through the db layer: a query with `text column = value` is served from an
// index of that column; every query must select what the whole table gives.
TEST_F(PageReaderTest, IndexedQueriesSelectWhatTheWholeTableGives) {
    jet::Database db;
    jet::Table t;
    t.name = QStringLiteral("Dishes");
    t.columns = {{QStringLiteral("k"), jet::ColumnType::Text},
                 {QStringLiteral("c"), jet::ColumnType::Text},
                 {QStringLiteral("n"), jet::ColumnType::Long},
                 {QStringLiteral("m"), jet::ColumnType::Memo}};
    const QList<QVariant> keys = {QStringLiteral("ab"),       QStringLiteral("AB"),
                                  QStringLiteral("Ab"),       QStringLiteral("Щи"),
                                  QStringLiteral("щИ"),       QVariant(),
                                  QString(QLatin1String("")), QStringLiteral("ab "),
                                  QStringLiteral("12"),       QStringLiteral("ab")};
    for (int i = 0; i < 200; ++i)
        t.rows.append(
            {keys[i % keys.size()], i % 4 ? QVariant(QStringLiteral("x%1").arg(i % 3)) : QVariant(),
             QVariant(qint64(i % 12)), QVariant(QString(3000 + i, QChar(u'0' + i % 10)))});
    db.tables.append(t);
    const QString path = write(QStringLiteral("index.mdb"), db);
    // The same text stored compressed: the first plain "ab" (4 bytes) becomes
    // FF FE 'a' 'b' in place.
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        QByteArray bytes = f.readAll();
        const qsizetype at = bytes.indexOf(QByteArray("a\0b\0", 4), 4 * 4096);
        ASSERT_GT(at, 0);
        bytes.replace(at, 4,
                      QByteArray("\xFF\xFE"
                                 "ab",
                                 4));
        f.seek(0);
        f.write(bytes);
    }
    db::LibmdbReader whole(db::LibmdbReader::Rows::Libmdb);
    ASSERT_TRUE(whole.open(path).ok());
    const db::ReadResult all = whole.readTable(QStringLiteral("Dishes"));
    ASSERT_EQ(all.cause(), db::ReadCause::Ok);

    struct Case {
        QString sql;
        QVariantList params;
    } cases[] = {
        {"SELECT * FROM Dishes WHERE k = ?", {QStringLiteral("aB")}},
        {"SELECT * FROM Dishes WHERE k = 'ab'", {}},
        {"SELECT k, n FROM Dishes WHERE k = ?", {QStringLiteral("ЩИ")}},
        {"SELECT * FROM Dishes WHERE k = ?", {QString(QLatin1String(""))}},
        {"SELECT * FROM Dishes WHERE k = ?", {QStringLiteral("нет такого")}},
        {"SELECT * FROM Dishes WHERE k = ?", {QVariant()}},
        {"SELECT * FROM Dishes WHERE k = ?", {12}},
        {"SELECT * FROM Dishes WHERE k = 12", {}},
        {"SELECT * FROM Dishes WHERE n = '3'", {}},
        {"SELECT * FROM Dishes WHERE n = ?", {QStringLiteral("3")}},
        {"SELECT * FROM Dishes WHERE k <> 'ab'", {}},
        {"SELECT * FROM Dishes WHERE k = 'ab' AND c = 'X1'", {}},
        {"SELECT * FROM Dishes WHERE c = ? AND k = ?",
         {QStringLiteral("x2"), QStringLiteral("щи")}},
        {"SELECT m FROM Dishes WHERE k = 'ab' AND c IS NULL", {}},
        {"SELECT * FROM Dishes WHERE k IS NULL", {}},
        {"SELECT * FROM Dishes WHERE k IS NOT NULL AND k = 'ab '", {}},
        {"SELECT * FROM Dishes WHERE k = NULL", {}},
        {"SELECT * FROM Dishes WHERE m = ?", {QString(3005, QChar(u'5'))}},
        {"SELECT * FROM Dishes WHERE nope = 'ab'", {}},
    };
    ASSERT_EQ(
        ConnectSet(QStringLiteral("index.mdb"), QStringLiteral("Dishes"), true, QString(), dir()),
        connectedAs(1));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sql.toStdString());
        QStringList expected;
        try {
            const db::SelectQuery q = db::parseSelect(c.sql, c.params);
            const db::Selection s = db::evaluate(q, *all);
            for (int r : s.rows) {
                QStringList cells;
                for (int col : s.columns) cells.append(all->rows[r][col].toString());
                expected.append(cells.join(u'|'));
            }
        } catch (const Failure& f) {
            expected.append(QStringLiteral("failure %1").arg(f.number()));
        }
        m_op.clear();
        rsQuery(c.sql, c.params);
        QStringList got;
        const int n = rsCount();
        if (n == 0 && !m_op.logLines().isEmpty()) {
            got.append(m_op.logLines().join(u' '));
        }
        for (int i = 0; i < n; ++i) {
            QStringList cells;
            for (const QString& col : c.sql.contains(QStringLiteral("k, n"))
                                          ? QStringList{QStringLiteral("k"), QStringLiteral("n")}
                                      : c.sql.startsWith(QStringLiteral("SELECT m"))
                                          ? QStringList{QStringLiteral("m")}
                                          : QStringList{QStringLiteral("k"), QStringLiteral("c"),
                                                        QStringLiteral("n"), QStringLiteral("m")})
                cells.append(flGet(col)->value.toString());
            got.append(cells.join(u'|'));
            rsNext();
        }
        if (expected.value(0).startsWith(QStringLiteral("failure"))) {
            ASSERT_EQ(got.size(), 1);
            EXPECT_FALSE(got[0].isEmpty());
        } else {
            EXPECT_EQ(got, expected);
        }
    }
    // The compressed "ab" is among the rows of "ab".
    rsQuery(QStringLiteral("SELECT k FROM Dishes WHERE k = 'ab'"));
    EXPECT_EQ(rsCount(), 80);
}

}  // namespace
}  // namespace korvel::test
