#pragma once

// Counts of the db layer's reading, process-wide, for the operator's
// metrics. Only the event loop's thread touches them.

#include <QString>
#include <QtGlobal>

namespace korvel::db {

// The two bases the server reads, as refusals are counted by.
enum class BaseKind { Dish, Norms };

// The refused reads of one base (base/baserefusal.h).
struct BaseRefusals {
    quint64 damaged = 0;
    quint64 changing = 0;
    // The last refusal's table (empty: the whole file) and cause label
    // ("damaged", "changing"; empty while there was none).
    QString lastTable;
    QString lastCause;
};

struct ReaderStats {
    quint64 baseReloads = 0;   // a base opened again because its file changed
    quint64 helperFaults = 0;  // a reader helper that crashed, hit a limit, stalled or ended
    quint64 helpersStarted = 0;
    quint64 rowReads = 0;  // queries whose rows were read, not served from those kept
    // A read done again, or a request run again from its start, because the
    // file changed while it was read or between two of the request's queries.
    quint64 rereads = 0;
    BaseRefusals refusals[2];  // by BaseKind
    BaseRefusals& refusalsOf(BaseKind base) { return refusals[base == BaseKind::Norms ? 1 : 0]; }
};

ReaderStats& readerStats();

}  // namespace korvel::db
