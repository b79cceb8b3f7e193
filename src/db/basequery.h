#pragma once

// A query of an open base: the result set it gives (the system's
// ResultSets(k)) and the run of a table name or SQL text on the base's
// current state, under the rules of the innermost request scope
// (requestscope.h). Internal to the db module.

#include "base/failure.h"
#include "base/idlerelease.h"
#include "db/keptrows.h"
#include "db/openbase.h"

#include <QList>
#include <QString>
#include <QVariantList>

#include <memory>

namespace korvel::db {

// A connection's current result set, wholly in memory.
// Positions: -1 before the first record, rows.size() past the last.
struct ResultSet {
    std::shared_ptr<const TableSchema> schema;  // null for the empty set of a failed query
    std::shared_ptr<const RowsRead> table;      // the rows read for the query
    QList<int> columns;
    QList<int> rows;
    int pos = 0;

    ResultSet() = default;
    ResultSet(const ResultSet&) = delete;
    ResultSet& operator=(const ResultSet&) = delete;
    ~ResultSet() { releaseWhenIdle(std::move(table)); }  // rows that were not kept

    int count() const { return int(rows.size()); }
    int absolutePosition() const { return pos >= 0 && pos < count() ? pos : -1; }
    void moveFirst() {
        if (rows.isEmpty()) throw Failure::noCurrentRecord();
        pos = 0;
    }
    void moveLast() {
        if (rows.isEmpty()) throw Failure::noCurrentRecord();
        pos = count() - 1;
    }
    void moveNext() {
        if (pos >= count()) throw Failure::noCurrentRecord();
        ++pos;
    }
};

// Runs a table name or an SQL text on an open base, opened again first when
// its file has changed. A read that finds the file changed while it read is
// done again, a few times at most; then it is refused as Changing. In a
// request scope the first query of a base takes the state it reads for the
// request; a later query that finds another state voids the request's reads
// of that base: the request runs again, or on its last attempt is refused.
// Throws Failure for what the engine would fail (a table the file lacks, SQL
// it does not take) and BaseRefused for a refusal.
std::unique_ptr<ResultSet> runSource(OpenBase& base, const QString& source,
                                     const QVariantList& params);

}  // namespace korvel::db
