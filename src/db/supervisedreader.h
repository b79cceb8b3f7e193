#pragma once

// The TableReader the server uses: every call runs in a helper process of our
// own (korvel-jetreader, beside the executable) that reads the file with
// libmdb under a memory limit and a per-call CPU limit, while this side waits
// with a per-call timeout. libmdb crashes, loops without end or allocates
// without bound on some damaged files; here that costs the helper, never the
// server. A crash, a limit or a timeout becomes a failed open or a failed read
// with a short error, one log line tells what happened (with the last words
// libmdb wrote on its standard error), and the next call starts a fresh
// helper, opening the file again when needed. A working helper says so at
// least every few hundred milliseconds; one that falls silent for
// silenceMs (stopped, stuck in the kernel) is ended and the call fails, and
// a stop request (requestStop) ends a wait at once.
//
// A file state that made the helper crash or hit a limit keeps that answer
// (process-wide, keyed by path, size, times and inode): the same bytes fault
// the same way, so a damaged base costs one helper run per fault, not one per
// request. A plain timeout is not kept (a slow network share may recover), nor
// a helper ended by a signal from outside (SIGKILL, SIGTERM, ...: the OOM
// killer or an operator), which says nothing about the file.

#include "jetwire/tablereader.h"

#include <QString>

#include <functional>
#include <memory>

namespace korvel::db {

class SupervisedReader : public TableReader {
public:
    struct Limits {
        int cpuSeconds = 10;                        // CPU time of one call in the helper
        int timeoutMs = 30000;                      // wall time of one call, seen from here
        int silenceMs = 3000;                       // longest silence of a working helper
        qint64 memoryBytes = 2048LL * 1024 * 1024;  // the helper's allocated memory
        // One answer's bytes as the helper encodes them: past it the helper
        // stops and answers OverBudget. This side refuses an answer of more
        // than this and one frame's slack (kAnswerSlack) on the wire, or one
        // whose rows would take more than decodedFactor times it here, before
        // it makes them: a helper that lies cannot make the server allocate
        // more.
        qint64 answerBytes = 64LL * 1024 * 1024;
    };
    static constexpr qint64 kAnswerSlack = 1024 * 1024;
    static constexpr int kDecodedFactor = 4;
    // The defaults, each overridable from the environment:
    // KORVEL_READER_CPU_SECONDS, KORVEL_READER_TIMEOUT_MS, KORVEL_READER_SILENCE_MS,
    // KORVEL_READER_MEMORY_MB, KORVEL_READER_ANSWER_MB.
    static Limits defaultLimits();
    // $KORVEL_JETREADER when set, else korvel-jetreader in the folder of this
    // process's executable (a build tree), else the installation's
    // <libexecdir>/korvel/korvel-jetreader (base/installpaths.h).
    static QString helperProgram();
    // Forgets the kept faults (tests).
    static void forgetFaults();

    // rows: who reads the tables' rows in the helper (the servers: Auto).
    explicit SupervisedReader(Limits limits = defaultLimits(), QString program = helperProgram(),
                              RowSource rows = RowSource::Auto);
    ~SupervisedReader() override;
    SupervisedReader(const SupervisedReader&) = delete;
    SupervisedReader& operator=(const SupervisedReader&) = delete;

    OpenResult open(const QString& path) override;
    ReadResult readSchema(const QString& name) override;
    ReadResult readRows(const QString& name, const RowRequest& request) override;
    // readRows with the rows handed over a chunk at a time as they arrive
    // (a few hundred KB of the helper's answer each), so that a table of any
    // size passes through in little memory: chunk gets the table's head (its
    // name and columns, no rows) and the chunk's rows, to take or drop. The
    // result holds no rows. Its status is the answer's: when it is not Ok,
    // the rows handed over were not the table (it changed, or was refused
    // part way).
    using RowChunk = std::function<void(const TableData& head, QList<QVariantList>& rows)>;
    ReadResult readRowsInChunks(const QString& name, const RowRequest& request,
                                const RowChunk& chunk);
    void close() override;
    qint64 helperProcessId() const override { return helperPid(); }

    // The running helper's process id (0 when none) and how many helpers this
    // reader has started, for tests.
    qint64 helperPid() const;
    int helpersStarted() const;

    struct Impl;

private:
    std::unique_ptr<Impl> d;
};

}  // namespace korvel::db
