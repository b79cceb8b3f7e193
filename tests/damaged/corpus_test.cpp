// A seeded corpus of damaged copies of the demo dish base, each opened and
// read in full through the db layer. A finding is replayed from its seed:
//   damaged_probe make flip bl_base.mdb out.mdb SEED COUNT
// (or truncate, for the seeds that cut the file; see mutate()).
#include "damaged/damage.h"
#include "damaged/damagedtest.h"

#include "db/dbase.h"
#include "support/connectresult.h"
#include "support/testenv.h"

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>

namespace korvel::test {
namespace {

constexpr int kShards = 4;
constexpr int kPerShard = 50;  // 200 copies in all

// The demo dish base as korvel-base demo writes it (once per run).
const QByteArray& demoDishBase(QString* why) {
    static QByteArray bytes;
    static QString error;
    static bool done = false;
    if (!done) {
        done = true;
        QTemporaryDir out;
        QProcess p;
        p.start(binDir() + QStringLiteral("/korvel-base"), {QStringLiteral("demo"), out.path()});
        if (!p.waitForFinished(60000) || p.exitCode() != 0)
            error = QStringLiteral("korvel-base demo failed: ") +
                    QString::fromUtf8(p.readAllStandardError());
        else
            bytes = damage::readFile(out.path() + QStringLiteral("/DB/bl_base.mdb"));
        if (bytes.isEmpty() && error.isEmpty())
            error = QStringLiteral("korvel-base demo wrote no DB/bl_base.mdb");
    }
    *why = error;
    return bytes;
}

// Seed n: every tenth copy is cut at a length drawn from the seed, the others
// get 1 to 48 random byte flips.
QByteArray mutate(const QByteArray& healthy, quint32 seed, QString* how) {
    if (seed % 10 == 9) {
        const qsizetype length = qsizetype((quint64(seed) * 2654435761u) % quint64(healthy.size()));
        *how = QStringLiteral("truncate %1").arg(length);
        return damage::truncated(healthy, length);
    }
    const int count = 1 + int(seed % 48);
    *how = QStringLiteral("flip %1 %2").arg(seed).arg(count);
    return damage::flipped(healthy, seed, count);
}

class CorpusTest : public DamagedTest, public ::testing::WithParamInterface<int> {};

TEST_P(CorpusTest, MutatedDemoBasesNeverCrashOrHang) {
    QString why;
    const QByteArray& healthy = demoDishBase(&why);
    ASSERT_FALSE(healthy.isEmpty()) << why.toStdString();

    // The healthy base first: the walk itself must work.
    const ReadOutcome baseline = readAllThroughDb(put(QStringLiteral("healthy.mdb"), healthy));
    ASSERT_EQ(baseline.connect, connectedAs(1)) << log();
    ASSERT_GT(baseline.rows, 0);
    ASSERT_EQ(baseline.failedQueries, 0) << log();

    int unopened = 0, ended = 0, failing = 0, faults = 0;
    for (int i = 0; i < kPerShard; ++i) {
        const quint32 seed = quint32(GetParam() * kPerShard + i + 1);
        QString how;
        const QByteArray bytes = mutate(healthy, seed, &how);
        SCOPED_TRACE(how.toStdString());
        ConnectInit();
        m_op.clear();
        // A name of its own per copy: a new file, never one rewritten in place.
        const QString file = put(QStringLiteral("copy%1.mdb").arg(seed), bytes);
        QElapsedTimer timer;
        timer.start();
        const ReadOutcome o = readAllThroughDb(file);
        // The limits end any loop within a few seconds per call.
        EXPECT_LT(timer.elapsed(), 60000) << "seed " << seed;
        if (o.endCause) {
            // Only the password question may end it: flipped header bytes
            // can make a password appear.
            EXPECT_EQ(*o.endCause, ProgramEnd::Cause::PasswordRefused)
                << o.programEnd.toStdString();
            ++ended;
            continue;
        }
        EXPECT_TRUE(o.connect == connectedAs(1) || o.connect == kNotOpened ||
                    o.connect == withoutSourceTableAs(1))
            << testing::PrintToString(o.connect);
        unopened += o.connect == kNotOpened;
        failing += o.failedQueries;
        faults += int(helperLines().size());
        QFile::remove(file);
    }
    std::printf(
        "shard %d: %d copies, %d not opened, %d ended by the password question, "
        "%d failed queries, %d helper faults\n",
        GetParam(), kPerShard, unopened, ended, failing, faults);
}

INSTANTIATE_TEST_SUITE_P(Seeds, CorpusTest, ::testing::Range(0, kShards));

}  // namespace
}  // namespace korvel::test
