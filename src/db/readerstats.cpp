/*
 * Holds the single set of counters that callers share.
 */
#include "db/readerstats.h"

namespace korvel::db {

ReaderStats& readerStats() {
    // Built on first call, counts at zero.
    static ReaderStats stats;
    return stats;
}

}  // namespace korvel::db
