// What a read may not do, whatever the file: give rows of two states of a
// file written while it was read, leave out a row that stopped reading,
// answer more than its byte budget, or (a helper that lies) make the server
// allocate more than that budget. And the helpers, not the server, go first
// when memory runs short.
#include "damaged/damage.h"
#include "damaged/damagedtest.h"

#include "db/readdeadline.h"
#include "db/supervisedreader.h"
#include "jet/jetwriter.h"
#include "jetreader/libmdbreader.h"
#include "jetreader/readerprocess.h"
#include "jetwire/readerprotocol.h"
#include "support/testenv.h"

#include <gtest/gtest.h>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <fcntl.h>
#include <unistd.h>

namespace korvel::test {
namespace {

constexpr int kPage = damage::kPageSize;

// A table "Big" of rows (k text, m memo of memoChars characters, digits:
// stored two bytes each, so on long-value rows from 2 KB on), written by the
// project's writer.
QString writeBig(const QString& path, int rows, int memoChars, int moreColumns = 0) {
    jet::Database db;
    jet::Table t;
    t.name = QStringLiteral("Big");
    t.columns = {{QStringLiteral("k"), jet::ColumnType::Text},
                 {QStringLiteral("m"), jet::ColumnType::Memo}};
    for (int c = 0; c < moreColumns; ++c)
        t.columns.append({QStringLiteral("x%1").arg(c), jet::ColumnType::Text});
    for (int i = 0; i < rows; ++i) {
        jet::Row row = {
            QStringLiteral("ключ %1").arg(i % 7),
            memoChars > 0 ? QVariant(QString(memoChars, QChar(u'0' + i % 10))) : QVariant()};
        for (int c = 0; c < moreColumns; ++c) row.append(QVariant());
        t.rows.append(row);
    }
    db.tables.append(t);
    const QString error = jet::writeDatabase(db, path).error();
    EXPECT_TRUE(error.isEmpty()) << error.toStdString();
    return path;
}

// Where the table's data pages and its rows' places lie.
struct Place {
    qint64 slot = 0;  // the file offset of a row's 16-bit slot (its flags)
    int page = 0;
};

// The places of the table's live rows, in file order.
QList<Place> rowSlots(const QString& path, const QString& table) {
    const QByteArray file = damage::readFile(path);
    int tdef = -1;
    for (const damage::CatalogEntry& e : damage::readCatalog(file))
        if (e.isUserTable() && e.name == table) tdef = e.tdefPage;
    QList<Place> places;
    for (int p = 1; tdef > 0 && p < int(file.size() / kPage); ++p) {
        const qsizetype base = qsizetype(p) * kPage;
        auto u16 = [&](qsizetype at) {
            return int(quint8(file[at])) | (int(quint8(file[at + 1])) << 8);
        };
        const quint32 owner = quint32(u16(base + 4)) | (quint32(u16(base + 6)) << 16);
        if (quint8(file[base]) != 0x01 || owner != quint32(tdef)) continue;
        for (int r = 0; r < u16(base + 12); ++r)
            if ((u16(base + 14 + 2 * r) & 0xC000) == 0) places.append({base + 14 + 2 * r, p});
    }
    return places;
}

// Writes bytes at offset, in place: the file keeps its size.
void writeInPlace(const QString& path, qint64 offset, const QByteArray& bytes) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, bytes.constData(), size_t(bytes.size()), offset), bytes.size());
    ::close(fd);
}

// Marks the row whose slot is at offset deleted (as Access deletes a row).
void deleteRow(const QString& path, qint64 slot) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    f.seek(slot);
    QByteArray two = f.read(2);
    two[1] = char(quint8(two[1]) | 0x40);
    writeInPlace(path, slot, two);
}

// What sendRows sent, as the server's side reads it: the head's row count,
// the rows that came, and the end's status and error.
struct Sent {
    qint64 headRows = -1;
    qint64 rows = 0;
    int status = -1;
    QString error;
};

Sent sendRows(db::LibmdbReader& reader, const QString& table) {
    QByteArray bytes;
    bool sent = false;
    EXPECT_TRUE(reader.sendRows(
        table, db::RowRequest{},
        [&](const QByteArray& frames) {
            bytes += frames;
            return true;
        },
        &sent));
    Sent out;
    for (qsizetype at = 0; at + 5 <= bytes.size();) {
        const quint32 length = quint8(bytes[at]) | (quint8(bytes[at + 1]) << 8) |
                               (quint8(bytes[at + 2]) << 16) |
                               (quint32(quint8(bytes[at + 3])) << 24);
        const QByteArray payload = bytes.mid(at + 5, length - 1);
        db::wire::Decoder in(payload);
        switch (quint8(bytes[at + 4])) {
            case db::wire::kTableHead: {
                in.u8();
                in.text();
                in.text();
                const quint32 columns = in.u32();
                for (quint32 c = 0; c < columns; ++c) {
                    in.text();
                    in.u32();
                    in.u32();
                }
                out.headRows = in.u32();
                break;
            }
            case db::wire::kRowChunk:
                out.rows += in.u32();
                break;
            case db::wire::kTableEnd:
                out.status = in.u8();
                out.error = in.text();
                break;
        }
        at += 4 + length;
    }
    return out;
}

// A write in place of the same size while the rows are read (after the
// read has used its pages, before it checks them) is answered Changed, by
// the pages' check (the error names the page), both as the helper sends
// rows and as they are read in this process; the next read gives the new
// state.
TEST_F(DamagedTest, WriteInPlaceDuringAReadIsAnsweredChanged) {
    struct Case {
        const char* what;
        bool memoPage;  // the write is on a long-value page, not a row's slot
        bool sent;      // sendRows, else readRows
    } cases[] = {
        {"a row deleted, rows sent", false, true},
        {"a row deleted, rows read", false, false},
        {"a memo's bytes, rows sent", true, true},
        {"a memo's bytes, rows read", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString path = writeBig(dir() + QStringLiteral("/changed.mdb"), 300, 1500);
        const QList<Place> places = rowSlots(path, QStringLiteral("Big"));
        ASSERT_EQ(places.size(), 300);
        const QByteArray file = damage::readFile(path);
        qsizetype lval = -1;
        for (qsizetype p = 1; p < file.size() / kPage && lval < 0; ++p)
            if (file.mid(p * kPage + 4, 4) == "LVAL") lval = p * kPage;
        ASSERT_GT(lval, 0);

        db::LibmdbReader reader;
        ASSERT_TRUE(reader.open(path).ok);
        reader.setReadHooks({{}, [&] {
                                 if (c.memoPage)
                                     writeInPlace(path, lval + kPage - 8, "12345678");
                                 else
                                     deleteRow(path, places[150].slot);
                             }});
        int status = -1;
        QString error;
        if (c.sent) {
            const Sent s = sendRows(reader, QStringLiteral("Big"));
            status = s.status;
            error = s.error;
        } else {
            const db::ReadResult r = reader.readTable(QStringLiteral("Big"));
            status = r.status;
            error = r.error;
            EXPECT_TRUE(r.table.rows.isEmpty());
        }
        EXPECT_EQ(status, db::ReadResult::Changed) << error.toStdString();
        EXPECT_TRUE(error.contains(QStringLiteral("страница"))) << error.toStdString();

        reader.setReadHooks({});
        // Opened again, as the server does when the file's stamp changed.
        ASSERT_TRUE(reader.open(path).ok);
        const db::ReadResult again = reader.readTable(QStringLiteral("Big"));
        EXPECT_EQ(again.status, db::ReadResult::Ok) << again.error.toStdString();
        EXPECT_EQ(again.table.rows.size(), c.memoPage ? 300 : 299);
    }
}

// A table too large for the rows found to be kept cracked: the rows past
// the kept ones are cracked again as they are sent. One of those, or one of
// the kept, deleted meanwhile: the answer ends Changed, never one row short.
TEST_F(DamagedTest, ARowThatStopsReadingMidSendIsNeverLeftOut) {
    // 40 columns: some 500 bytes a kept row, 4 MB of them about 8,600 rows.
    const QString path = writeBig(dir() + QStringLiteral("/wide.mdb"), 10000, 0, 38);
    const QList<Place> places = rowSlots(path, QStringLiteral("Big"));
    ASSERT_EQ(places.size(), 10000);
    // A row cracked again that no longer reads says so; a kept one is
    // caught by its page's check.
    const struct {
        int victim;
        const char* error;
    } cases[] = {{9990, "больше не читается"}, {10, "страница"}};
    for (const auto& [victim, expected] : cases) {
        SCOPED_TRACE(victim);
        db::LibmdbReader reader;
        ASSERT_TRUE(reader.open(path).ok);
        bool done = false;
        reader.setReadHooks({[&] {
                                 if (!done) deleteRow(path, places[victim].slot);
                                 done = true;
                             },
                             {}});
        const Sent s = sendRows(reader, QStringLiteral("Big"));
        EXPECT_EQ(s.headRows, 10000);
        EXPECT_EQ(s.status, db::ReadResult::Changed) << s.error.toStdString();
        EXPECT_TRUE(s.error.contains(QString::fromUtf8(expected))) << s.error.toStdString();
        // Undo, for the next victim.
        QByteArray file = damage::readFile(path);
        file[places[victim].slot + 1] = char(quint8(file[places[victim].slot + 1]) & ~0x40);
        damage::writeFile(path, file);
    }
}

// An answer past the helper's byte budget stops there: OverBudget, with the
// budget in its error, through the helper (which goes on serving) and in
// this process (rows libmdb reads too). A file whose every memo reads as all
// its long values is stopped at its first memo.
TEST_F(DamagedTest, AnAnswerPastItsBudgetIsOverBudget) {
    const QString big = writeBig(dir() + QStringLiteral("/big.mdb"), 1000, 1500);
    QByteArray chained = damage::readFile(big);
    int pointed = 0;
    ASSERT_EQ(
        damage::memosIntoOneChain(chained, QStringLiteral("Big"), QStringLiteral("m"), &pointed),
        QString());
    EXPECT_EQ(pointed, 1000);
    const QString chain = put(QStringLiteral("chain.mdb"), chained);

    db::SupervisedReader::Limits limits = testLimits();
    limits.answerBytes = 1LL << 20;
    for (const QString& file : {big, chain}) {
        SCOPED_TRACE(file.toStdString());
        db::SupervisedReader reader(limits);
        ASSERT_TRUE(reader.open(file).ok);
        const qint64 pid = reader.helperPid();
        const db::ReadResult r = reader.readTable(QStringLiteral("Big"));
        EXPECT_EQ(r.status, db::ReadResult::OverBudget) << r.error.toStdString();
        EXPECT_TRUE(r.table.rows.isEmpty());
        EXPECT_TRUE(r.error.contains(QStringLiteral("1 МБ"))) << r.error.toStdString();
        // Within the budget, the same helper answers.
        db::RowRequest keys;
        keys.columns = {0};
        const db::ReadResult small = reader.readRows(QStringLiteral("Big"), keys);
        EXPECT_EQ(small.status, db::ReadResult::Ok) << small.error.toStdString();
        EXPECT_EQ(small.table.rows.size(), 1000);
        EXPECT_EQ(reader.helperPid(), pid);
    }
    EXPECT_TRUE(helperLines().isEmpty()) << log();

    // Rows libmdb reads.
    QString jet3;
    KORVEL_REQUIRE_TESTDATA(jet3, "jet3-nwind.mdb");
    jet3 = sharedTestdataDir() + QStringLiteral("/access/jet3-nwind.mdb");
    db::LibmdbReader reader;
    reader.setAnswerBudget(20000);
    ASSERT_TRUE(reader.open(jet3).ok);
    const db::ReadResult r = reader.readTable(QStringLiteral("Employees"));
    EXPECT_EQ(r.status, db::ReadResult::OverBudget) << r.error.toStdString();
    EXPECT_TRUE(r.error.contains(QStringLiteral("20000 байт"))) << r.error.toStdString();
    reader.setAnswerBudget(-1);
    EXPECT_EQ(reader.readTable(QStringLiteral("Employees")).status, db::ReadResult::Ok);
}

// korvel-base dump reads each table whole, within a budget that grows with
// its file rather than the servers' (1 MiB here): a table of 3 MB is
// printed, while a file whose memos all point into one chain is refused
// before the dump fills its memory.
TEST_F(DamagedTest, DumpsBudgetFollowsItsFile) {
    const QString big = writeBig(dir() + QStringLiteral("/big.mdb"), 1000, 1500);
    QByteArray chained = damage::readFile(big);
    ASSERT_EQ(damage::memosIntoOneChain(chained, QStringLiteral("Big"), QStringLiteral("m")),
              QString());
    const QString chain = put(QStringLiteral("chain.mdb"), chained);
    qputenv("KORVEL_READER_ANSWER_MB", "1");
    const DumpRun whole = dump(big);
    const DumpRun refused = dump(chain);
    qunsetenv("KORVEL_READER_ANSWER_MB");

    ASSERT_TRUE(whole.finished);
    ASSERT_EQ(whole.status, 0) << whole.err.toStdString();
    const QJsonArray rows = QJsonDocument::fromJson(whole.out)
                                .object()[QStringLiteral("tables")]
                                .toArray()[0]
                                .toObject()[QStringLiteral("rows")]
                                .toArray();
    ASSERT_EQ(rows.size(), 1000);
    EXPECT_EQ(rows[999].toArray()[1].toString(), QString(1500, QChar(u'9')));

    ASSERT_TRUE(refused.finished);
    EXPECT_EQ(refused.status, 1);
    EXPECT_TRUE(refused.out.isEmpty());
    EXPECT_TRUE(refused.err.contains(QStringLiteral("больше предела")))
        << refused.err.toStdString();
}

// This process's resident memory (VmRSS), or its peak since resetPeak()
// (VmHWM), in MiB.
void resetPeak() {
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly)) clear.write("5");
}
double statusMb(const QByteArray& field) {
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith(field + ':'))
            return line.mid(field.size() + 1).trimmed().split(' ')[0].toDouble() / 1024;
    return -1;
}

// A helper whose frames claim more than one answer may take (a frame's
// length, a chunk's row count, or bytes without end) is refused by the
// server's side before it makes room for them.
TEST_F(DamagedTest, ALyingHelperCannotMakeTheServerAllocate) {
    const QString liar = binDir() + QStringLiteral("/lying_jetreader");
    const QString file = put(QStringLiteral("any.mdb"), damage::sampleBase());
    db::SupervisedReader::Limits limits = testLimits();
    limits.answerBytes = 4LL << 20;
    for (const char* how : {"frame", "rows", "stream"}) {
        SCOPED_TRACE(how);
        qputenv("KORVEL_TEST_LIE", how);
        db::SupervisedReader reader(limits, liar);
        ASSERT_TRUE(reader.open(file).ok);
        resetPeak();
        const double before = statusMb("VmRSS");
        const db::ReadResult r = reader.readTable(QStringLiteral("T"));
        const double peak = statusMb("VmHWM");
        EXPECT_EQ(r.status, db::ReadResult::Failed);
        EXPECT_TRUE(r.error.contains(QStringLiteral("больше предела"))) << r.error.toStdString();
        // The answer's budget and its rows' room (4 and 16 MiB here), not
        // the 200 MiB or 2^31 rows claimed.
        EXPECT_LT(peak - before, 40.0) << peak << " MiB at the peak, " << before << " before";
    }
    qunsetenv("KORVEL_TEST_LIE");
}

// A helper that keeps saying it works but never answers (libmdb looping on
// the file) costs a request Server.ReadTimeout, once: the helper is ended,
// the read fails, and the same file state fails at once from then on, also
// for a read with no request around it; a request whose time is spent asks
// no helper at all.
TEST_F(DamagedTest, AHelperThatNeverAnswersCostsARequestItsReadTimeoutOnce) {
    const QString liar = binDir() + QStringLiteral("/lying_jetreader");
    const QString file = put(QStringLiteral("loops.mdb"), damage::sampleBase());
    qputenv("KORVEL_TEST_LIE", "busy");
    db::SupervisedReader::Limits limits = testLimits();
    limits.timeoutMs = 60000;  // the call's own limit is not what ends it
    db::SupervisedReader reader(limits, liar);
    ASSERT_TRUE(reader.open(file).ok);
    {
        db::ReadDeadlineScope request(300);
        const db::ReadResult r = reader.readTable(QStringLiteral("T"));
        EXPECT_EQ(r.status, db::ReadResult::Failed);
        EXPECT_TRUE(r.error.contains(QStringLiteral("Server.ReadTimeout")))
            << r.error.toStdString();
    }
    EXPECT_EQ(reader.helperPid(), 0);
    const int started = reader.helpersStarted();
    const db::ReadResult again = reader.readTable(QStringLiteral("T"));
    EXPECT_EQ(again.status, db::ReadResult::Failed);
    EXPECT_TRUE(again.error.contains(QStringLiteral("Server.ReadTimeout")))
        << again.error.toStdString();
    EXPECT_EQ(reader.helpersStarted(), started);  // no new helper for the same bytes
    qunsetenv("KORVEL_TEST_LIE");

    // Another file, and a request whose time is already spent: no helper is asked.
    db::SupervisedReader::forgetFaults();
    db::SupervisedReader healthy(testLimits());
    ASSERT_TRUE(healthy.open(put(QStringLiteral("fine.mdb"), damage::sampleBase())).ok);
    const qint64 helper = healthy.helperPid();
    {
        db::ReadDeadlineScope request(1);
        ::usleep(5000);
        const db::ReadResult late = healthy.readTable(QStringLiteral("Soups"));
        EXPECT_EQ(late.status, db::ReadResult::Failed);
        EXPECT_TRUE(late.error.contains(QStringLiteral("Server.ReadTimeout")))
            << late.error.toStdString();
    }
    EXPECT_EQ(healthy.helperPid(), helper);  // left alone, and the file not marked
    EXPECT_EQ(healthy.readTable(QStringLiteral("Soups")).status, db::ReadResult::Ok);
}

TEST_F(DamagedTest, HelpersGoFirstWhenMemoryRunsShort) {
    db::SupervisedReader reader(testLimits());
    ASSERT_TRUE(reader.open(put(QStringLiteral("oom.mdb"), damage::sampleBase())).ok);
    QFile score(QStringLiteral("/proc/%1/oom_score_adj").arg(reader.helperPid()));
    ASSERT_TRUE(score.open(QIODevice::ReadOnly));
    EXPECT_EQ(score.readAll().trimmed().toInt(), db::kHelperOomScoreAdj);
}

}  // namespace
}  // namespace korvel::test
