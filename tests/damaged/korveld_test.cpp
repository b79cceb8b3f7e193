// korveld on a damaged dish base, and on a base replaced by a damaged copy
// while it runs: it ends at start-up with its box text, or it answers every
// request that reads a damaged table with the refusal (a $Mess= frame saying
// so, then the reply of an empty result) while the healthy groups and the
// norms keep being served; the process never dies.
#include "damaged/damage.h"
#include "damaged/damagedtest.h"

#include "support/daemon.h"
#include "support/testenv.h"

#include <gtest/gtest.h>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <functional>

namespace korvel::test {
namespace {

const QString kBroken = QStringLiteral("Первые блюда");   // table Supy
const QString kHealthy = QStringLiteral("Вторые блюда");  // table Vtorye

// The refusal frame of a damaged table of the dish base.
QString damagedTable(const QString& table) {
    return QStringLiteral("$Mess=База блюд повреждена: таблица ") + table +
           QStringLiteral(" не читается");
}

// The reader limits of a korveld under test: the call's wall time, and the
// longest silence of a working helper (0: the program's own).
struct ReaderTimes {
    int timeoutMs = 10000;
    int silenceMs = 0;
};

// korveld on DIR/DB, on a port the system picks and with short reader limits.
class DamagedDaemon : public Daemon {
public:
    explicit DamagedDaemon(const QString& dataDir, ReaderTimes times = {})
        : Daemon({QStringLiteral("/DIR:") + dataDir, QStringLiteral("/PORT:0")},
                 readerLimits(times)) {}
    // Waits until it listens and connects (true), or until it has ended.
    bool waitListening() { return connect(); }

private:
    static Options readerLimits(ReaderTimes times) {
        Options options;
        options.environment.insert(QStringLiteral("KORVEL_READER_CPU_SECONDS"),
                                   QStringLiteral("2"));
        options.environment.insert(QStringLiteral("KORVEL_READER_TIMEOUT_MS"),
                                   QString::number(times.timeoutMs));
        if (times.silenceMs > 0)
            options.environment.insert(QStringLiteral("KORVEL_READER_SILENCE_MS"),
                                       QString::number(times.silenceMs));
        options.environment.insert(QStringLiteral("KORVEL_READER_MEMORY_MB"),
                                   QStringLiteral("512"));
        return options;
    }
};

// The demo bases in a folder of their own (DIR/DB/...), written once per run
// and copied per test.
class KorveldTest : public DamagedTest {
protected:
    void SetUp() override {
        DamagedTest::SetUp();
        QProcess p;
        p.start(binDir() + QStringLiteral("/korvel-base"), {QStringLiteral("demo"), dir()});
        ASSERT_TRUE(p.waitForFinished(60000) && p.exitCode() == 0)
            << p.readAllStandardError().toStdString();
        m_healthy = damage::readFile(dishBase());
        ASSERT_FALSE(m_healthy.isEmpty());
    }
    QString dishBase() const { return dir() + QStringLiteral("/DB/bl_base.mdb"); }
    // Puts bytes in place of the dish base: a new file renamed over it (as a
    // copy tool does), or written into the same file.
    void replaceDishBase(const QByteArray& bytes, bool inPlace) {
        if (inPlace) {
            ASSERT_TRUE(damage::writeFile(dishBase(), bytes));
            return;
        }
        const QString next = dishBase() + QStringLiteral(".new");
        ASSERT_TRUE(damage::writeFile(next, bytes));
        ASSERT_EQ(::rename(QFile::encodeName(next).constData(),
                           QFile::encodeName(dishBase()).constData()),
                  0);
    }
    QByteArray damaged(const std::function<QString(QByteArray&)>& how) {
        QByteArray bytes = m_healthy;
        const QString error = how(bytes);
        EXPECT_EQ(error, QString());
        return bytes;
    }
    static QString firstDish(const QString& dishesReply) {
        return dishesReply.mid(QStringLiteral("$Dishes=").size())
            .section(QStringLiteral("<BL>"), 0, 0);
    }

    QByteArray m_healthy;
};

TEST_F(KorveldTest, DamagedDishBaseAtStartUp) {
    // The replies of a healthy run, to compare with.
    QString healthyDish, healthyTables, norms;
    {
        DamagedDaemon d(dir());
        ASSERT_TRUE(d.waitListening()) << d.out().toStdString();
        healthyTables = d.ask(QStringLiteral("$GetDishTables")).value(0);
        healthyDish = firstDish(d.ask(QStringLiteral("$GetDishes=") + kHealthy).value(0));
        norms = d.ask(QStringLiteral("$Get_Man_Norm")).value(0);
        ASSERT_TRUE(healthyTables.startsWith(QStringLiteral("$BB=")));
        ASSERT_FALSE(healthyDish.isEmpty());
        ASSERT_TRUE(norms.startsWith(QStringLiteral("$Man_Norm=")));
        EXPECT_EQ(d.stop(), 0);
    }

    struct Case {
        const char* name;
        std::function<QString(QByteArray&)> damage;
        bool starts;      // else it ends with the missing-base box
        bool listBroken;  // Base_ID itself is unreadable
        // The helper itself ends on it (one log line of its own, however
        // often the table is asked for); else the table is refused.
        bool helperFault = false;
    } cases[] = {
        {"usage map of Supy", [](QByteArray& f) { return damage::zeroUsageMap(f, "Supy"); }, true,
         false},
        {"usage map of Base_ID", [](QByteArray& f) { return damage::zeroUsageMap(f, "Base_ID"); },
         true, true},
        {"zero-length property record",
         [](QByteArray& f) { return damage::zeroLengthPropertyRecord(f, "Supy"); }, false, false,
         true},
        {"cyclic property chain",
         [](QByteArray& f) { return damage::cyclicPropertyChain(f, "Supy"); }, false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        replaceDishBase(damaged(c.damage), false);
        DamagedDaemon d(dir());
        const bool listening = d.waitListening();
        if (!c.starts) {
            ASSERT_FALSE(listening);
            ASSERT_EQ(d.finish(30000), 66);
            const QString err = d.err();
            EXPECT_TRUE(err.startsWith(QStringLiteral("korveld: the dish base ")) &&
                        err.endsWith(QStringLiteral("/bl_base.mdb: a damaged Jet database\n")))
                << err.toStdString();
            continue;
        }
        ASSERT_TRUE(listening) << d.out().toStdString();
        for (int round = 0; round < 2; ++round) {  // the second round: faults kept, same replies
            if (c.listBroken) {
                EXPECT_EQ(d.ask(QStringLiteral("$GetDishTables"), 2),
                          (QStringList{damagedTable(QStringLiteral("Base_ID")),
                                       QStringLiteral("$BB=$Not_Found_Tables")}));
                EXPECT_EQ(d.ask(QStringLiteral("$GetDishes=") + kHealthy, 2),
                          (QStringList{damagedTable(QStringLiteral("Base_ID")),
                                       QStringLiteral("$Dishes=$No_Dishes")}));
            } else {
                EXPECT_EQ(d.ask(QStringLiteral("$GetDishTables")), QStringList{healthyTables});
                EXPECT_EQ(d.ask(QStringLiteral("$GetDishes=") + kBroken, 2),
                          (QStringList{damagedTable(QStringLiteral("Supy")),
                                       QStringLiteral("$Dishes=$No_Dishes")}));
                EXPECT_EQ(d.ask(QStringLiteral("$GetHSDishes=") + kBroken +
                                    QStringLiteral("<Str>") + healthyDish,
                                2),
                          (QStringList{damagedTable(QStringLiteral("Supy")),
                                       QStringLiteral("$HSDishes=")}));
                EXPECT_EQ(firstDish(d.ask(QStringLiteral("$GetDishes=") + kHealthy).value(0)),
                          healthyDish);
            }
            EXPECT_EQ(d.ask(QStringLiteral("$Get_Man_Norm")), QStringList{norms});
        }
        EXPECT_TRUE(d.running());
        EXPECT_EQ(d.stop(), 0);
        const QString log = d.out();
        EXPECT_EQ(log.count(QStringLiteral("Чтение базы ")), c.helperFault ? 1 : 0)
            << log.toStdString();
    }
}

// A dish base cut short is named at start, on standard error at warning
// priority and in the log, not only when a request meets the missing pages:
// cut off a page boundary (a length of no whole number of pages) and on one
// (the catalogue's rows lost with the pages its map names).
TEST_F(KorveldTest, ADishBaseCutShortIsNamedAtStart) {
    const struct {
        const char* name;
        qsizetype size;
        const char* said;
    } cases[] = {
        {"off a page boundary", m_healthy.size() - 1000, "не целое число страниц по 4096 байт"},
        {"on a page boundary", m_healthy.size() / 2 / 4096 * 4096, "каталог базы ссылается на"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        replaceDishBase(m_healthy.left(c.size), false);
        DamagedDaemon d(dir());
        ASSERT_TRUE(d.waitListening()) << d.out().toStdString() << d.err().toStdString();
        EXPECT_EQ(d.stop(), 0);
        const QString warning =
            QStringLiteral("korveld: warning: the dish base ") + dishBase() + QStringLiteral(": ");
        EXPECT_TRUE(d.err().startsWith(warning) && d.err().contains(QString::fromUtf8(c.said)))
            << d.err().toStdString();
        EXPECT_TRUE(d.out().contains(QStringLiteral("Файл базы повреждён: ") + dishBase()))
            << d.out().toStdString();
    }
    // The sound base says nothing of the kind.
    replaceDishBase(m_healthy, false);
    DamagedDaemon d(dir());
    ASSERT_TRUE(d.waitListening());
    EXPECT_EQ(d.stop(), 0);
    EXPECT_FALSE(d.err().contains(QStringLiteral("warning"))) << d.err().toStdString();
}

// The reader helpers of a running korveld (its child processes).
QList<pid_t> helpersOf(qint64 server) {
    QList<pid_t> pids;
    QFile children(QStringLiteral("/proc/%1/task/%1/children").arg(server));
    if (!children.open(QIODevice::ReadOnly)) return pids;
    for (const QByteArray& pid : children.readAll().split(' '))
        if (pid.trimmed().toInt() > 0) pids.append(pid_t(pid.trimmed().toInt()));
    return pids;
}

// Reader limits under which each bound on the time taken below lies halfway
// between what korveld should take and what it would take if it waited for
// the next limit: the silence (4 s) ends a call well within half the call's
// own limit (30 s).
constexpr ReaderTimes kStallTimes{30000, 4000};

// Holds (SIGSTOP) every reader helper of a running korveld; returns them.
QList<pid_t> holdHelpers(Daemon& d) {
    const QList<pid_t> helpers = helpersOf(d.process().processId());
    for (pid_t pid : helpers) EXPECT_EQ(::kill(pid, SIGSTOP), 0);
    return helpers;
}

// A helper that stops answering fails its request after the silence limit,
// not the call's time limit; the next request gets a fresh helper.
TEST_F(KorveldTest, StoppedHelperFailsOneRequestAfterItsSilence) {
    DamagedDaemon d(dir(), kStallTimes);
    ASSERT_TRUE(d.waitListening()) << d.out().toStdString();
    const QStringList dishes = d.ask(QStringLiteral("$GetDishes=") + kHealthy);
    ASSERT_TRUE(dishes.value(0).startsWith(QStringLiteral("$Dishes=")));
    ASSERT_FALSE(holdHelpers(d).isEmpty());

    QElapsedTimer timer;
    timer.start();
    // Refused (the read failed): the refusal frame, then the empty reply.
    const QStringList stalled = d.ask(QStringLiteral("$GetDishes=") + kBroken, 2);
    ASSERT_EQ(stalled.size(), 2);
    EXPECT_TRUE(stalled[0].startsWith(QStringLiteral("$Mess=База блюд повреждена: таблица ")))
        << stalled[0].toStdString();
    EXPECT_EQ(stalled[1], QStringLiteral("$Dishes=$No_Dishes"));
    EXPECT_LT(timer.elapsed(), kStallTimes.timeoutMs / 2);
    EXPECT_EQ(d.ask(QStringLiteral("$GetDishes=") + kHealthy), dishes);
    // The group whose read stalled is read by the fresh helper.
    EXPECT_TRUE(d.ask(QStringLiteral("$GetDishes=") + kBroken)
                    .value(0)
                    .startsWith(QStringLiteral("$Dishes=")));
    EXPECT_EQ(d.stop(), 0);
}

// A stop signal ends korveld at once even while it waits for a stopped
// helper, long before the silence limit would end that wait.
TEST_F(KorveldTest, AStoppedHelperNeverHoldsAStop) {
    DamagedDaemon d(dir(), kStallTimes);
    ASSERT_TRUE(d.waitListening()) << d.out().toStdString();
    ASSERT_TRUE(d.ask(QStringLiteral("$GetDishes=") + kHealthy)
                    .value(0)
                    .startsWith(QStringLiteral("$Dishes=")));
    const QList<pid_t> held = holdHelpers(d);
    ASSERT_FALSE(held.isEmpty());
    d.send(QStringLiteral("$GetDishes=") + kBroken);  // a group not read yet
    std::string why;
    ASSERT_TRUE(waitForRequestIn(held, 10000, &why)) << why;
    QElapsedTimer timer;
    timer.start();
    EXPECT_EQ(d.stop(), 0);
    EXPECT_LT(timer.elapsed(), kStallTimes.silenceMs / 2);
    EXPECT_TRUE(d.out().contains(QStringLiteral("Сервер остановлен!")));
}

TEST_F(KorveldTest, BaseReplacedWhileRunning) {
    DamagedDaemon d(dir());
    ASSERT_TRUE(d.waitListening()) << d.out().toStdString();
    const QStringList tables = d.ask(QStringLiteral("$GetDishTables"));
    const QStringList broken = d.ask(QStringLiteral("$GetDishes=") + kBroken);
    const QStringList healthy = d.ask(QStringLiteral("$GetDishes=") + kHealthy);
    const QStringList norms = d.ask(QStringLiteral("$Get_Man_Norm"));
    ASSERT_TRUE(broken.value(0).startsWith(QStringLiteral("$Dishes=")));
    ASSERT_NE(broken.value(0), QStringLiteral("$Dishes=$No_Dishes"));

    // A copy that does not open at all (libmdb loops in its catalog): the
    // whole file is refused.
    replaceDishBase(damaged([](QByteArray& f) { return damage::cyclicPropertyChain(f, "Supy"); }),
                    false);
    const QString damagedFile = QStringLiteral("$Mess=База блюд повреждена");
    EXPECT_EQ(d.ask(QStringLiteral("$GetDishTables"), 2),
              (QStringList{damagedFile, QStringLiteral("$BB=$Not_Found_Tables")}));
    EXPECT_EQ(d.ask(QStringLiteral("$GetDishes=") + kHealthy, 2),
              (QStringList{damagedFile, QStringLiteral("$Dishes=$No_Dishes")}));
    EXPECT_EQ(d.ask(QStringLiteral("$Get_Man_Norm")), norms);

    // A copy, written into the same file, whose Supy cannot be read.
    replaceDishBase(damaged([](QByteArray& f) { return damage::zeroUsageMap(f, "Supy"); }), true);
    EXPECT_EQ(d.ask(QStringLiteral("$GetDishTables")), tables);
    EXPECT_EQ(
        d.ask(QStringLiteral("$GetDishes=") + kBroken, 2),
        (QStringList{damagedTable(QStringLiteral("Supy")), QStringLiteral("$Dishes=$No_Dishes")}));
    EXPECT_EQ(d.ask(QStringLiteral("$GetDishes=") + kHealthy), healthy);

    // The healthy file is back: served again, without a restart.
    replaceDishBase(m_healthy, false);
    EXPECT_EQ(d.ask(QStringLiteral("$GetDishTables")), tables);
    EXPECT_EQ(d.ask(QStringLiteral("$GetDishes=") + kBroken), broken);
    EXPECT_EQ(d.ask(QStringLiteral("$GetDishes=") + kHealthy), healthy);
    EXPECT_EQ(d.ask(QStringLiteral("$Get_Man_Norm")), norms);
    EXPECT_TRUE(d.running());
    EXPECT_EQ(d.stop(), 0);
}

}  // namespace
}  // namespace korvel::test
