#pragma once

// Counts of the db layer's reading, process-wide, for the operator's
// metrics. Only the event loop's thread touches them.

#include <QtGlobal>

namespace korvel::db {

struct ReaderStats {
    quint64 baseReloads = 0;   // a base opened again because its file changed
    quint64 helperFaults = 0;  // a reader helper that crashed, hit a limit, stalled or ended
    quint64 helpersStarted = 0;
    quint64 rowReads = 0;  // queries whose rows were read, not served from those kept
};

ReaderStats& readerStats();

}  // namespace korvel::db
