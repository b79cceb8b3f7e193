#pragma once

// What the damaged-base tests share: a PlainOperator that records the log, a
// clean registry, a temporary folder, small limits for the reader helper, and
// runs of korvel-base dump.

#include "base/plainoperator.h"
#include "db/supervisedreader.h"
#include "jetwire/tablereader.h"
#include "support/operatorscope.h"
#include "support/printers.h"

#include <gtest/gtest.h>
#include <QByteArray>
#include <QStringList>
#include <QTemporaryDir>

#include <QList>

#include <memory>
#include <ostream>

#include <sys/types.h>

namespace korvel::test {

// Limits that keep a test short: 2 s of CPU, 10 s of wall time, 512 MiB.
db::SupervisedReader::Limits testLimits();
// libmdb in this process (the path the helper replaces), for comparisons.
std::unique_ptr<db::TableReader> inProcessReader();

// Waits until a request lies unread in one of these reader helpers' sockets:
// the helpers are held (SIGSTOP), so the request's caller has sent it and
// waits for the answer. Works on the helpers' own end of the socket (copied
// with pidfd_getfd and closed again before returning, so that a helper's end
// still closes when it dies). True when a request came within ms; false with
// *why on timeout or when a helper cannot be looked into.
bool waitForRequestIn(const QList<pid_t>& helpers, int ms, std::string* why);

struct DumpRun {
    bool finished = false;  // within its time
    int status = -1;
    QByteArray out;
    QString err;
};

// What reading a whole base through the db layer gave.
struct ReadOutcome {
    int connect = 0;  // ConnectSet's result
    int tables = 0;   // tables queried
    qint64 rows = 0;  // records walked
    int failedQueries = 0;
    QString programEnd;  // the text of a question answered No, which ends the program
};

class DamagedTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    QString dir() const { return m_dir.path(); }
    // Writes bytes into the temporary folder as name; returns the full path.
    QString put(const QString& name, const QByteArray& bytes);

    // The log lines the reader helper's faults wrote.
    QStringList helperLines() const;
    bool logHas(const QString& fragment) const;
    std::string log() const;

    // korvel-base dump FILE [TABLE], with the test limits, under a timeout.
    DumpRun dump(const QString& file, const QString& table = QString());
    static bool isJson(const QByteArray& out);

    // ConnectSet on file (source "Base_ID"), then every table the file lists
    // queried with SELECT * and walked to its end, every field read. A
    // question that ends the program (a password the header seems to hold)
    // ends the walk.
    ReadOutcome readAllThroughDb(const QString& file);

    PlainOperator m_op;
    OperatorScope m_opScope{m_op};
    QTemporaryDir m_dir;
};

}  // namespace korvel::test
