#pragma once

// Starting the reader helper (korvel-jetreader) and waiting for its end: a
// process of its own with a socket to this side as descriptor 3, its
// standard error in a memory file (libmdb's last words, for the log line of
// a fault), standard input from /dev/null, and the signals that end it at
// their defaults whatever this process does with them.

#include "base/result.h"
#include "jetwire/tablereader.h"

#include <QString>

#include <optional>

#include <sys/types.h>

namespace korvel::db {

struct HelperArguments {
    QString program;
    int cpuSeconds = 0;
    qint64 memoryBytes = 0;
    qint64 answerBytes = 0;
    RowSource rows = RowSource::Auto;
};

struct SpawnedHelper {
    pid_t pid = 0;
    int sock = -1;   // this side's end of the socket
    int errFd = -1;  // the helper's standard error (-1 when there is no memory file)
};

// The helper started, or why not (in words, for the caller's error).
Result<SpawnedHelper> spawnHelper(const HelperArguments& arguments);

// The last 4 KiB the helper wrote on its standard error (errFd of
// SpawnedHelper; nothing for -1).
QByteArray helperErrorTail(int errFd);

// Waits for the helper to end; after graceMs it is killed. Its wait status,
// or nothing when it cannot be waited for.
std::optional<int> reapHelper(pid_t pid, int graceMs);
// Reaps an ended helper off the caller's path: a large helper can take a
// while to be torn down by the kernel, and nobody needs to wait for that.
void reapHelperLater(pid_t pid);

}  // namespace korvel::db
