/*
 * Gives readers of damaged bases bounded runs and gathers what came of them. The same CPU, wall
 * time and memory bounds travel three ways: as a struct to a reader made here, through this
 * process's environment to the readers the db layer makes, and through a child's environment to
 * korvel-base. The walk through the db layer takes table and column names from a second, separate
 * reader and counts refused tables instead of failing on them.
 */
#include "damaged/damagedtest.h"

#include "base/baserefusal.h"
#include "base/failure.h"
#include "base/operator.h"
#include "db/dbase.h"
#include "db/tablereaderfactory.h"
#include "jetreader/libmdbreader.h"
#include "support/testenv.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QProcess>
#include <QProcessEnvironment>

#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace korvel::test {

db::SupervisedReader::Limits testLimits() {
    db::SupervisedReader::Limits l;
    l.cpuSeconds = 2;
    l.timeoutMs = 10000;
    l.memoryBytes = 512LL << 20;
    return l;
}

// None of the limits above hold here: a crash or an endless loop in libmdb takes the whole test
// program with it.
std::unique_ptr<db::TableReader> inProcessReader() {
    return std::make_unique<db::LibmdbReader>();
}

namespace {

// The helper's end of its socket to the server, by number: the only socket
// it holds.
int helperSocketNumber(pid_t helper) {
    const QDir fds(QStringLiteral("/proc/%1/fd").arg(helper));
    // System is needed in the filter: a link to socket:[N] points at no real path, and Qt lists
    // such dangling links only with it.
    for (const QString& name :
         fds.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
        char target[64] = {};
        const QByteArray link = QFile::encodeName(fds.filePath(name));
        // readlink adds no terminating zero; reading at most 63 bytes into the zeroed 64 leaves
        // one for strncmp.
        if (::readlink(link.constData(), target, sizeof target - 1) > 0 &&
            std::strncmp(target, "socket:", 7) == 0)
            return name.toInt();
    }
    return -1;
}

}  // namespace

bool waitForRequestIn(const QList<pid_t>& helpers, int ms, std::string* why) {
    std::vector<pollfd> ends;
    auto closeAll = [&ends] {
        for (const pollfd& p : ends) ::close(p.fd);
    };
    for (pid_t helper : helpers) {
        const int number = helperSocketNumber(helper);
        // By system call: the C library's declarations are not C++-ready in
        // every version.
        const int pidfd = number >= 0 ? int(::syscall(SYS_pidfd_open, helper, 0)) : -1;
        const int end = pidfd >= 0 ? int(::syscall(SYS_pidfd_getfd, pidfd, number, 0)) : -1;
        // Saved before close, which may overwrite errno; the message uses it only when a socket
        // number was found.
        const int error = errno;
        if (pidfd >= 0) ::close(pidfd);
        if (end < 0) {
            *why = "no socket of helper " + std::to_string(helper) +
                   (number < 0 ? std::string(" found") : ": " + std::string(std::strerror(error)));
            closeAll();
            return false;
        }
        ends.push_back({end, POLLIN, 0});
    }
    int ready;
    // Polling consumes nothing, so the request is still there for the helper once it resumes. With
    // no helpers given, the poll waits out ms and gives 0, which counts as a timeout.
    do {
        ready = ::poll(ends.data(), nfds_t(ends.size()), ms);
    } while (ready < 0 && errno == EINTR);
    closeAll();
    if (ready <= 0) *why = "no request reached the helpers within " + std::to_string(ms) + " ms";
    return ready > 0;
}

void DamagedTest::SetUp() {
    ASSERT_TRUE(m_dir.isValid());
    // The readers the db layer makes take their limits from here.
    qputenv("KORVEL_READER_CPU_SECONDS", "2");
    qputenv("KORVEL_READER_TIMEOUT_MS", "10000");
    qputenv("KORVEL_READER_MEMORY_MB", "512");
    db::setTableReaderFactory({});
    db::SupervisedReader::forgetFaults();
    ConnectInit();
}

void DamagedTest::TearDown() {
    ConnectInit();
}

QString DamagedTest::put(const QString& name, const QByteArray& bytes) {
    const QString path = dir() + u'/' + name;
    QFile f(path);
    // A failed check is recorded but does not stop the caller, which still gets the path.
    EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    EXPECT_EQ(f.write(bytes), bytes.size());
    return path;
}

QStringList DamagedTest::helperLines() const {
    QStringList lines;
    for (const QString& l : m_op.logLines())
        if (l.startsWith(QStringLiteral("Чтение базы "))) lines.append(l);
    return lines;
}

bool DamagedTest::logHas(const QString& fragment) const {
    for (const QString& l : m_op.logLines())
        if (l.contains(fragment)) return true;
    return false;
}

std::string DamagedTest::log() const {
    return m_op.logLines().join(QStringLiteral("\n")).toStdString();
}

DumpRun DamagedTest::dump(const QString& file, const QString& table) {
    DumpRun run;
    QProcess p;
    // Starts from the parent's variables, because the environment set below replaces the child's
    // whole.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("KORVEL_READER_CPU_SECONDS"), QStringLiteral("2"));
    env.insert(QStringLiteral("KORVEL_READER_TIMEOUT_MS"), QStringLiteral("10000"));
    env.insert(QStringLiteral("KORVEL_READER_MEMORY_MB"), QStringLiteral("512"));
    p.setProcessEnvironment(env);
    QStringList args = {QStringLiteral("dump"), file};
    if (!table.isEmpty()) args.append(table);
    p.start(binDir() + QStringLiteral("/korvel-base"), args);
    if (!p.waitForStarted(10000)) return run;
    // 60 s bounds the entire program, well above the 10 s reader limit. A run killed here or never
    // started comes back with finished false, status -1 and no output; a crash within the time
    // also gives finished false.
    if (!p.waitForFinished(60000)) {
        p.kill();
        p.waitForFinished();
        return run;
    }
    run.finished = p.exitStatus() == QProcess::NormalExit;
    run.status = p.exitCode();
    run.out = p.readAllStandardOutput();
    run.err = QString::fromUtf8(p.readAllStandardError());
    return run;
}

bool DamagedTest::isJson(const QByteArray& out) {
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(out, &error);
    return error.error == QJsonParseError::NoError && doc.isObject();
}

ReadOutcome DamagedTest::readAllThroughDb(const QString& file) {
    ReadOutcome outcome;
    const QFileInfo info(file);
    try {
        outcome.connect = ConnectSet(info.fileName(), QStringLiteral("Base_ID"), true, QString(),
                                     info.absolutePath());
    } catch (const ProgramEnd& end) {
        // connect keeps its initial 0 here, since the assignment never completed; programEnd tells
        // this case apart.
        outcome.programEnd = end.reason;
        return outcome;
    }
    if (outcome.connect == -1) return outcome;
    const QString self = QString::number(outcome.connect);
    // The tables and their columns as the file lists them (a reader of its
    // own: the db layer has no catalog call).
    db::SupervisedReader lister(testLimits());
    const db::OpenResult opened = lister.open(file);
    for (const QString& table : opened.tables) {
        const db::ReadResult shape = lister.readTable(table);
        SetActBase(self);
        ++outcome.tables;
        try {
            rsQuery(QStringLiteral("SELECT * FROM [%1]").arg(table));
        } catch (const BaseRefused&) {
            // A table the db layer will not answer from: refused, not read.
            ++outcome.failedQueries;
            continue;
        }
        const int count = rsCount();
        // Rows seen by the lister but none by the db layer count as a failure: 3 rows in shape
        // against a count of 0 adds one. An empty table, or one the lister could not read, adds
        // nothing.
        if (count <= 0 && shape.status == db::ReadResult::Ok && !shape.table.rows.isEmpty())
            ++outcome.failedQueries;
        for (int i = 0; i < count; ++i) {
            for (const db::ColumnInfo& c : shape.table.columns) (void)flGet(c.name);
            // Counted before moving on, so a record already read stays counted when rsNext throws:
            // a throw at i = 4 leaves 5 rows, and the next table is still walked.
            ++outcome.rows;
            try {
                rsNext();
            } catch (const Failure&) {
                break;
            }
        }
    }
    return outcome;
}

}  // namespace korvel::test
