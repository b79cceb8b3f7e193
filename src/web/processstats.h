#pragma once

// What the kernel tells of a process in /proc: its CPU time, resident
// memory, descriptors and start, as /metrics exports them in the usual
// process_* form (for the server) and as korvel_reader_* (for its reader
// helpers).

#include <QtGlobal>

#include <optional>

namespace korvel {

struct ProcessStats {
    double cpuSeconds = 0;        // user and system time
    qint64 residentBytes = 0;     // resident set size
    qint64 openFds = -1;          // -1 when /proc/PID/fd cannot be listed
    qint64 maxFds = -1;           // the soft limit of open files; -1 for unlimited or unknown
    double startTimeSeconds = 0;  // since the Unix epoch
};

// pid 0: this process. nullopt when there is no such process (or /proc
// cannot be read).
std::optional<ProcessStats> readProcessStats(qint64 pid = 0);

}  // namespace korvel
