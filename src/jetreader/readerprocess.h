#pragma once

// The helper side of the supervised reader: the serving loop of the program
// korvel-jetreader. It answers the requests of readerprotocol.h with the
// in-process LibmdbReader, under limits of its own: a limit on allocated memory for
// the whole process, and a CPU-time limit that is moved before every request,
// so that each call (not the helper's whole life) gets its budget, and a
// budget of bytes for each answer (LibmdbReader::setAnswerBudget). A fault
// inside libmdb ends the process; the parent sees it and starts a fresh one.
// The helper offers itself to the kernel's OOM killer first (oom_score_adj),
// so that memory running short ends a helper, not the server.

#include "jetwire/tablereader.h"

#include <cstdint>

namespace korvel::db {

struct ReaderProcessLimits {
    std::int64_t memoryBytes = 0;  // RLIMIT_DATA; 0 = unlimited
    int cpuSeconds = 0;            // per request; 0 = unlimited
    std::int64_t answerBytes = 0;  // per answer; 0 = unlimited
};

// What the helper writes to /proc/self/oom_score_adj (1000: the first to go).
inline constexpr int kHelperOomScoreAdj = 1000;

// Serves requests on fd until it reaches end of file; returns the exit status.
// Before it serves, stdout is pointed at stderr, so that whatever libmdb
// prints outside its quiet sections never mixes with the answers. rows says
// who reads the tables' rows (the servers: Auto).
int runReaderProcess(int fd, const ReaderProcessLimits& limits, RowSource rows = RowSource::Auto);

}  // namespace korvel::db
