// Damaged bases through the db layer and through korvel-base dump: libmdb
// crashes, loops or allocates without bound on some of them; none of that may
// reach the process that asked.
#include "damaged/damage.h"
#include "damaged/damagedtest.h"

#include "base/baserefusal.h"
#include "base/environment.h"
#include "base/plainoperator.h"
#include "db/dbase.h"
#include "db/supervisedreader.h"
#include "db/tablereaderfactory.h"
#include "jetwire/tablereader.h"
#include "support/connectresult.h"
#include "support/programrun.h"
#include "support/testenv.h"
#include "web/inspector.h"

#include <gtest/gtest.h>
#include <QDir>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include "base/stoprequest.h"

#include <QElapsedTimer>

#include <csignal>
#include <functional>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

namespace korvel::test {
namespace {

using damage::sampleBase;

// What a damaged base must give through the db layer.
enum class Expect {
    OpenFails,   // ConnectSet -1, with a log line that says why
    SoupsFails,  // opens; a query on Soups fails (logged, no records); the rest is read
    Readable,    // opens and reads in full (what libmdb can make of it)
};

struct FixtureCase {
    const char* name;
    std::function<QString(QByteArray&)> damage;
    Expect expect;
    bool libmdbFault;  // the helper itself dies on it (one log line of its own)
};

const QList<FixtureCase>& fixtureCases() {
    static const QList<FixtureCase> cases = {
        // libmdb 1.0.0 crashed on it; the definition is refused before that.
        {"usage map of size 0", [](QByteArray& f) { return damage::zeroUsageMap(f, "Soups"); },
         Expect::SoupsFails, false},
        {"property record of length 0",
         [](QByteArray& f) { return damage::zeroLengthPropertyRecord(f, "Soups"); },
         Expect::OpenFails, true},
        {"cyclic property chain",
         [](QByteArray& f) { return damage::cyclicPropertyChain(f, "Soups"); }, Expect::OpenFails,
         true},
        {"cyclic memo chain",
         [](QByteArray& f) { return damage::cyclicMemoChain(f, "Soups", "l5"); }, Expect::Readable,
         false},
        {"foreign property blob",
         [](QByteArray& f) { return damage::foreignPropertyBlob(f, "Soups"); }, Expect::Readable,
         false},
    };
    return cases;
}

class FixtureTest : public DamagedTest, public ::testing::WithParamInterface<int> {};

TEST_P(FixtureTest, DbLayerContainsTheFault) {
    const FixtureCase& c = fixtureCases()[GetParam()];
    QByteArray bytes = sampleBase();
    ASSERT_EQ(c.damage(bytes), QString()) << c.name;
    put("bl_base.mdb", bytes);

    const ConnectResult n = ConnectSet(QStringLiteral("bl_base.mdb"), QStringLiteral("Base_ID"),
                                       true, QString(), dir());
    const QStringList faults = helperLines();
    if (c.expect == Expect::OpenFails) {
        EXPECT_EQ(n, kNotOpened);
        EXPECT_TRUE(logHas(QStringLiteral("Невозможно открыть базу данных"))) << log();
        EXPECT_EQ(faults.size(), 1) << log();
        return;
    }
    ASSERT_EQ(n, connectedAs(1)) << log();
    EXPECT_EQ(rsCount(), 2);  // the rows of Base_ID
    m_op.clear();

    if (c.expect == Expect::SoupsFails) {
        // Refused as damaged, with the one line that says so, and no records.
        const auto refusedQuery = [] {
            try {
                rsQuery(QStringLiteral("SELECT * FROM Soups"));
            } catch (const BaseRefused& refused) {
                return refused.cause() == BaseRefused::Cause::Damaged &&
                       refused.table() == QStringLiteral("Soups");
            }
            return false;
        };
        EXPECT_TRUE(refusedQuery());
        EXPECT_EQ(CurPos(), -1);
        EXPECT_EQ(rsCount(), 0);
        EXPECT_EQ(m_op.logLines()
                      .filter(QStringLiteral("База повреждена: таблица 'Soups' файла "))
                      .size(),
                  1)
            << log();
        EXPECT_EQ(helperLines().size(), c.libmdbFault ? 1 : 0) << log();
        // The same damaged table again: the same refusal, without running
        // libmdb into it once more.
        m_op.clear();
        EXPECT_TRUE(refusedQuery());
        EXPECT_EQ(rsCount(), 0);
        EXPECT_EQ(helperLines().size(), 0) << log();
    } else {
        rsQuery(QStringLiteral("SELECT * FROM Soups"));
        EXPECT_EQ(rsCount(), 40) << log();
        EXPECT_EQ(helperLines().size(), 0) << log();
    }
    // The healthy table of the same base is served all the same.
    rsQuery(QStringLiteral("SELECT l1, l2 FROM Salads WHERE l2 = 7"));
    ASSERT_EQ(rsCount(), 1) << log();
    EXPECT_EQ(flGet(QStringLiteral("l1"))->text(), QStringLiteral("Salads 7"));
}

TEST_P(FixtureTest, DumpExitsCleanlyOrPrintsJson) {
    const FixtureCase& c = fixtureCases()[GetParam()];
    QByteArray bytes = sampleBase();
    ASSERT_EQ(c.damage(bytes), QString()) << c.name;
    const QString file = put("bl_base.mdb", bytes);
    const DumpRun run = dump(file);
    ASSERT_TRUE(run.finished) << c.name;
    if (c.expect == Expect::OpenFails) {
        EXPECT_NE(run.status, 0);
        EXPECT_TRUE(run.err.contains(file)) << run.err.toStdString();
        EXPECT_TRUE(run.out.isEmpty()) << run.out.toStdString();
    } else if (c.expect == Expect::SoupsFails) {
        EXPECT_NE(run.status, 0);
        EXPECT_TRUE(run.err.contains("Soups")) << run.err.toStdString();
        // The table alone fails the same way; the healthy one dumps.
        const DumpRun one = dump(file, QStringLiteral("Salads"));
        EXPECT_EQ(one.status, 0) << one.err.toStdString();
        EXPECT_TRUE(isJson(one.out)) << one.out.left(400).toStdString();
    } else {
        EXPECT_EQ(run.status, 0) << run.err.toStdString();
        // libmdb's hex dump of the foreign blob stays off the JSON.
        EXPECT_TRUE(isJson(run.out)) << run.out.left(400).toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, FixtureTest, ::testing::Range(0, int(fixtureCases().size())),
                         [](const ::testing::TestParamInfo<int>& tested) {
                             QString name = QString::fromLatin1(fixtureCases()[tested.param].name);
                             name.replace(u' ', u'_');
                             return name.toStdString();
                         });

// The same faults in a file Access made, read in place and copied.
TEST_F(DamagedTest, AccessFileWithEachFault) {
    QString source;
    KORVEL_REQUIRE_TESTDATA(source, "jet4-test.mdb");
    const QByteArray healthy = damage::readFile(source);
    ASSERT_FALSE(healthy.isEmpty());
    struct Step {
        std::function<QString(QByteArray&)> damage;
        bool opens;
    } steps[] = {
        {[](QByteArray& f) { return damage::zeroUsageMap(f, "Table1"); }, true},
        {[](QByteArray& f) { return damage::zeroLengthPropertyRecord(f, "Table1"); }, false},
        {[](QByteArray& f) { return damage::cyclicPropertyChain(f, "Table1"); }, false},
    };
    for (const Step& step : steps) {
        ConnectInit();
        m_op.clear();
        QByteArray bytes = healthy;
        ASSERT_EQ(step.damage(bytes), QString());
        const QString name = QStringLiteral("access%1.mdb").arg(&step - steps);
        put(name, bytes);
        const ConnectResult n = ConnectSet(name, QStringLiteral("Table2"), true, QString(), dir());
        if (!step.opens) {
            EXPECT_EQ(n, kNotOpened) << log();
            continue;
        }
        ASSERT_EQ(n, connectedAs(1)) << log();
        EXPECT_THROW(rsQuery(QStringLiteral("SELECT * FROM Table1")), BaseRefused);
        EXPECT_EQ(rsCount(), 0);
        EXPECT_TRUE(logHas(QStringLiteral("База повреждена: таблица 'Table1'"))) << log();
        rsQuery(QStringLiteral("SELECT * FROM Table2"));
        EXPECT_EQ(CurPos(), -1);  // Table2 is empty in that file, and readable
        EXPECT_FALSE(logHas(QStringLiteral("Table2"))) << log();
    }
}

// Truncations at several lengths: a part of a page, whole pages, the header
// alone, nothing.
TEST_F(DamagedTest, TruncatedBasesOpenOrFailCleanly) {
    const QByteArray healthy = sampleBase();
    const qsizetype lengths[] = {0,
                                 100,
                                 4096,
                                 3 * 4096,
                                 5 * 4096 + 17,
                                 healthy.size() / 2,
                                 healthy.size() - 4096,
                                 healthy.size() - 1};
    for (qsizetype length : lengths) {
        ConnectInit();
        m_op.clear();
        const QString name = QStringLiteral("cut%1.mdb").arg(length);
        put(name, damage::truncated(healthy, length));
        const QString file = dir() + u'/' + name;
        const ReadOutcome outcome = readAllThroughDb(file);
        EXPECT_TRUE(outcome.connect == connectedAs(1) || outcome.connect == kNotOpened ||
                    outcome.connect == withoutSourceTableAs(1))
            << length << ": " << testing::PrintToString(outcome.connect);
        // A short file never passes for the whole one.
        if (length < healthy.size() / 2) {
            EXPECT_LT(outcome.rows, 82) << length;
        }
        const DumpRun run = dump(file);
        ASSERT_TRUE(run.finished) << length;
        if (run.status == 0)
            EXPECT_TRUE(isJson(run.out)) << length;
        else
            EXPECT_FALSE(run.err.trimmed().isEmpty()) << length;
    }
}

// A helper that dies is replaced for the next call, and the file is opened
// again in the new one.
TEST_F(DamagedTest, FreshHelperAfterACrash) {
    const QString file = put("crash.mdb", sampleBase());
    db::SupervisedReader reader(testLimits());
    const db::OpenResult opened = reader.open(file);
    ASSERT_TRUE(opened.ok()) << opened.error().toStdString();
    const qint64 firstPid = reader.helperPid();
    EXPECT_GT(firstPid, 0);

    // The helper crashes in the middle of the call: held before it answers,
    // then, once the call's request lies in its socket, given the signal a
    // bad read would raise. (Ended before the call has sent its request, it
    // would be one that ended between calls, and replaced.)
    ASSERT_EQ(::kill(pid_t(firstPid), SIGSTOP), 0);
    bool requested = false;
    std::string why;
    std::thread crasher([&] {
        requested = waitForRequestIn({pid_t(firstPid)}, 10000, &why);
        ::kill(pid_t(firstPid), SIGSEGV);
        ::kill(pid_t(firstPid), SIGCONT);
    });
    const db::ReadResult soups = reader.readTable(QStringLiteral("Soups"));
    crasher.join();
    ASSERT_TRUE(requested) << why;
    EXPECT_EQ(soups.cause(), db::ReadCause::Failed);
    EXPECT_TRUE(soups.error().contains(QStringLiteral("сигнал 11"))) << soups.error().toStdString();
    EXPECT_EQ(reader.helperPid(), 0);
    const QStringList lines = helperLines();
    ASSERT_EQ(lines.size(), 1) << log();
    EXPECT_TRUE(lines[0].contains(QStringLiteral("Soups"))) << log();

    const db::ReadResult salads = reader.readTable(QStringLiteral("Salads"));
    ASSERT_EQ(salads.cause(), db::ReadCause::Ok) << salads.error().toStdString();
    EXPECT_EQ(salads->rows.size(), 40);
    EXPECT_EQ(reader.helpersStarted(), 2);
    EXPECT_NE(reader.helperPid(), firstPid);
}

// Each limit is named in the error and in the log line, with what libmdb said.
TEST_F(DamagedTest, LimitsAreNamed) {
#ifdef __SANITIZE_ADDRESS__
    GTEST_SKIP() << "a sanitizer build of the helper runs without its address-space limit";
#endif
    QByteArray grows = sampleBase();
    ASSERT_EQ(damage::zeroLengthPropertyRecord(grows, "Soups"), QString());
    QByteArray loops = sampleBase();
    ASSERT_EQ(damage::cyclicPropertyChain(loops, "Soups"), QString());

    db::SupervisedReader::Limits small = testLimits();
    small.memoryBytes = 256LL << 20;
    QElapsedTimer timer;
    timer.start();
    db::OpenResult r = db::SupervisedReader(small).open(put("grows.mdb", grows));
    EXPECT_FALSE(r.ok());
    EXPECT_TRUE(r.error().contains(QStringLiteral("памяти"))) << r.error().toStdString();

    r = db::SupervisedReader(small).open(put("loops.mdb", loops));
    EXPECT_FALSE(r.ok());
    EXPECT_TRUE(r.error().contains(QStringLiteral("процессора"))) << r.error().toStdString();

    // No CPU limit worth speaking of: the wall-clock timeout ends it.
    db::SupervisedReader::Limits wall = small;
    wall.cpuSeconds = 600;
    wall.timeoutMs = 1500;
    r = db::SupervisedReader(wall).open(put("loops2.mdb", loops));
    EXPECT_FALSE(r.ok());
    EXPECT_TRUE(r.error().contains(QStringLiteral("нет ответа"))) << r.error().toStdString();
    EXPECT_LT(timer.elapsed(), 30000);
    EXPECT_EQ(helperLines().size(), 3) << log();
}

// A state that faulted is answered from memory until the file changes; a
// timeout is not kept.
TEST_F(DamagedTest, FaultsAreKeptPerFileState) {
    QByteArray bytes = sampleBase();
    ASSERT_EQ(damage::cyclicPropertyChain(bytes, "Soups"), QString());
    const QString file = put("kept.mdb", bytes);
    db::SupervisedReader first(testLimits());
    EXPECT_FALSE(first.open(file).ok());
    EXPECT_EQ(first.helpersStarted(), 1);
    db::SupervisedReader second(testLimits());
    const db::OpenResult again = second.open(file);
    EXPECT_FALSE(again.ok());
    EXPECT_FALSE(again.error().isEmpty());
    EXPECT_EQ(second.helpersStarted(), 0);
    EXPECT_EQ(helperLines().size(), 1) << log();

    put("kept.mdb", sampleBase());  // the healthy file is back
    db::SupervisedReader third(testLimits());
    EXPECT_TRUE(third.open(file).ok());
}

// A helper ended from outside (the kernel's OOM killer, an operator's kill)
// says nothing about the file. Ended while it waited, it is replaced before
// the next call, which reads the file; ended during a call, that call fails
// and the next one reads the file — the fault is not kept.
TEST_F(DamagedTest, HelperKilledFromOutsideIsNotKept) {
    const QString file = put("healthy.mdb", sampleBase());
    for (int sig : {SIGKILL, SIGTERM}) {
        SCOPED_TRACE(sig);
        db::SupervisedReader::forgetFaults();
        db::SupervisedReader reader(testLimits());
        ASSERT_TRUE(reader.open(file).ok());
        const pid_t first = pid_t(reader.helperPid());
        ASSERT_GT(first, 0);
        ASSERT_EQ(::kill(first, sig), 0);
        siginfo_t info{};
        ASSERT_EQ(::waitid(P_PID, id_t(first), &info, WEXITED | WNOWAIT), 0);  // gone, not reaped
        m_op.clear();
        const db::ReadResult read = reader.readTable(QStringLiteral("Soups"));
        ASSERT_EQ(read.cause(), db::ReadCause::Ok) << read.error().toStdString();
        EXPECT_EQ(read->rows.size(), 40);
        EXPECT_EQ(helperLines().size(), 1) << log();
        EXPECT_EQ(reader.helpersStarted(), 2);

        // Now during a call: the helper is held before it answers and ended
        // once the request has reached it, while this side waits for the
        // answer.
        const pid_t second = pid_t(reader.helperPid());
        ASSERT_EQ(::kill(second, SIGSTOP), 0);
        bool requested = false;
        std::string why;
        std::thread killer([&] {
            requested = waitForRequestIn({second}, 10000, &why);
            ::kill(second, sig);
            ::kill(second, SIGCONT);
        });
        const db::ReadResult cut = reader.readTable(QStringLiteral("Salads"));
        killer.join();
        ASSERT_TRUE(requested) << why;
        EXPECT_EQ(cut.cause(), db::ReadCause::Failed);
        const db::ReadResult again = reader.readTable(QStringLiteral("Salads"));
        ASSERT_EQ(again.cause(), db::ReadCause::Ok) << again.error().toStdString();
        EXPECT_EQ(again->rows.size(), 40);
        db::SupervisedReader other(testLimits());
        EXPECT_TRUE(other.open(file).ok());
    }
}

// A helper that stops answering (held by SIGSTOP here; a hung share or a
// stuck kernel call alike) ends the call after its silence limit, long
// before the call's own time limit; the next call gets a fresh helper. A stop
// request ends such a wait at once.
TEST_F(DamagedTest, StalledHelperEndsTheCallSoon) {
    const QString file = put("stall.mdb", sampleBase());
    db::SupervisedReader::Limits limits = testLimits();
    limits.timeoutMs = 60000;
    limits.silenceMs = 700;
    db::SupervisedReader reader(limits);
    ASSERT_TRUE(reader.open(file).ok());
    ASSERT_EQ(::kill(pid_t(reader.helperPid()), SIGSTOP), 0);
    QElapsedTimer timer;
    timer.start();
    const db::ReadResult stalled = reader.readTable(QStringLiteral("Soups"));
    EXPECT_EQ(stalled.cause(), db::ReadCause::Failed);
    EXPECT_TRUE(stalled.error().contains(QStringLiteral("молчит")))
        << stalled.error().toStdString();
    EXPECT_LT(timer.elapsed(), 30000);
    const db::ReadResult next = reader.readTable(QStringLiteral("Soups"));
    ASSERT_EQ(next.cause(), db::ReadCause::Ok) << next.error().toStdString();
    EXPECT_EQ(next->rows.size(), 40);

    limits.silenceMs = 60000;
    db::SupervisedReader held(limits);
    ASSERT_TRUE(held.open(file).ok());
    const pid_t stoppedHelper = pid_t(held.helperPid());
    ASSERT_EQ(::kill(stoppedHelper, SIGSTOP), 0);
    bool requested = false;
    std::string why;
    std::thread stopper([&] {
        // The stop comes while the call waits for the stopped helper.
        requested = waitForRequestIn({stoppedHelper}, 10000, &why);
        requestStop();
    });
    timer.restart();
    const db::ReadResult stopped = held.readTable(QStringLiteral("Soups"));
    stopper.join();
    clearStopRequest();
    ASSERT_TRUE(requested) << why;
    EXPECT_EQ(stopped.cause(), db::ReadCause::Failed);
    EXPECT_TRUE(stopped.error().contains(QStringLiteral("останавливается")))
        << stopped.error().toStdString();
    EXPECT_LT(timer.elapsed(), 30000);
    EXPECT_EQ(held.readTable(QStringLiteral("Soups")).cause(), db::ReadCause::Ok);
}

TEST_F(DamagedTest, MissingHelperIsAClearError) {
    db::SupervisedReader reader(testLimits(), dir() + QStringLiteral("/no-such-helper"));
    const db::OpenResult r = reader.open(put("fine.mdb", sampleBase()));
    EXPECT_FALSE(r.ok());
    EXPECT_TRUE(r.error().contains(QStringLiteral("no-such-helper"))) << r.error().toStdString();
    EXPECT_EQ(helperLines().size(), 1) << log();
}

// The helper's answers carry every kind of value exactly as the in-process
// reader gives them.
TEST_F(DamagedTest, SupervisedReadsEqualInProcess) {
    QString access;
    KORVEL_REQUIRE_TESTDATA(access, "jet4-test.mdb");
    QStringList files = {put("sample.mdb", sampleBase()), access};
    for (const char* other : {"jet4-numeric.mdb", "jet4-dates.mdb", "jet3-nwind.mdb"})
        files.append(sharedTestdataDir() + QStringLiteral("/access/") + QLatin1String(other));
    for (const QString& file : files) {
        db::setTableReaderFactory([] { return inProcessReader(); });
        const auto read1 = db::readWholeFile(file);
        db::setTableReaderFactory({});
        const auto read2 = db::readWholeFile(file);
        ASSERT_EQ(read1.ok(), read2.ok())
            << file.toStdString() << read1.error().toStdString() << read2.error().toStdString();
        const QList<db::TableData> direct = read1 ? *read1 : QList<db::TableData>();
        const QList<db::TableData> supervised = read2 ? *read2 : QList<db::TableData>();
        ASSERT_EQ(direct.size(), supervised.size());
        for (qsizetype t = 0; t < direct.size(); ++t) {
            EXPECT_EQ(direct[t].name, supervised[t].name);
            ASSERT_EQ(direct[t].columns.size(), supervised[t].columns.size());
            for (qsizetype c = 0; c < direct[t].columns.size(); ++c) {
                EXPECT_EQ(direct[t].columns[c].name, supervised[t].columns[c].name);
                EXPECT_EQ(direct[t].columns[c].type, supervised[t].columns[c].type);
                EXPECT_EQ(direct[t].columns[c].size, supervised[t].columns[c].size);
            }
            ASSERT_EQ(direct[t].rows.size(), supervised[t].rows.size());
            for (qsizetype r = 0; r < direct[t].rows.size(); ++r) {
                const QVariantList& a = direct[t].rows[r];
                const QVariantList& b = supervised[t].rows[r];
                ASSERT_EQ(a.size(), b.size());
                for (qsizetype c = 0; c < a.size(); ++c) {
                    EXPECT_EQ(a[c].typeId(), b[c].typeId()) << direct[t].name.toStdString();
                    EXPECT_EQ(a[c], b[c]) << direct[t].name.toStdString() << " row " << r;
                }
            }
        }
    }
}

}  // namespace
}  // namespace korvel::test

namespace korvel::test {
namespace {

// A group's table that cannot be read, asked for by the recipe tool and the
// web inspector: each says the read was refused, neither crashes nor calls
// it an internal error.
TEST_F(DamagedTest, ToolAndInspectorReportARefusedRead) {
    QByteArray bytes = sampleBase();
    ASSERT_EQ(damage::zeroUsageMap(bytes, "Soups"), QString());
    ASSERT_TRUE(QDir(dir()).mkpath(QStringLiteral("DB")));
    const QString file = put(QStringLiteral("DB/bl_base.mdb"), bytes);

    QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
    e.insert(QStringLiteral("KORVEL_FIELDKEY"), QStringLiteral("137"));
    const ProgramRun run = runProgram(
        binDir() + QStringLiteral("/korvel-base"),
        {QStringLiteral("recipe"), dir(), QStringLiteral("Супы"), QStringLiteral("x")}, e, 30000);
    EXPECT_EQ(run.status, 1) << run.errText().toStdString();
    EXPECT_TRUE(run.errText().contains(
        QStringLiteral("korvel-base recipe: the base's read was refused (damaged): ") + file +
        QStringLiteral(": Soups: ")))
        << run.errText().toStdString();
    EXPECT_TRUE(run.errText().contains(QStringLiteral("База повреждена: таблица 'Soups' файла ")));
    EXPECT_FALSE(run.outText().contains(QStringLiteral("$HSDishes=")));

    Environment& env = korvel::env();
    env.DataFolder = dir();
    env.BaseSubfolder = QStringLiteral("DB");
    env.DishBaseName = QStringLiteral("bl_base.mdb");
    env.TablesTable = QStringLiteral("Base_ID");
    ASSERT_EQ(ConnectSet(env.DishBaseName, QStringLiteral("Base_ID"), true, QString(), QString()),
              connectedAs(1))
        << log();
    env.DishBaseNum = 1;
    for (const QJsonObject& answer : {inspectDishes(QStringLiteral("Супы")),
                                      inspectRecipe(QStringLiteral("Супы"), QStringLiteral("x"))}) {
        const QString error = answer.value(QStringLiteral("error")).toString();
        EXPECT_TRUE(error.startsWith(QStringLiteral("База повреждена: таблица Soups: ")))
            << error.toStdString();
        const QJsonArray skipped = answer.value(QStringLiteral("skipped")).toArray();
        EXPECT_TRUE(skipped.contains(
            QJsonValue(QStringLiteral("База повреждена: таблица 'Soups' файла ") + file +
                       QStringLiteral(" не читается: ") + error.section(QStringLiteral(": "), 2))))
            << QJsonDocument(skipped).toJson().toStdString();
    }
    env.DishBaseNum = -1;
}

}  // namespace
}  // namespace korvel::test
