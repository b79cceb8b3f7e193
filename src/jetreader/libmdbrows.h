#pragma once

// The rows of a table as libmdb reads them (Jet 3 files, encrypted pages),
// for LibmdbReader::readRows.

#include "jetreader/readerstate.h"

#include <QVariantList>

#include <functional>
#include <vector>

namespace korvel::db {

// Every row of the table that libmdb reads, in stored order, with the
// wanted columns' values (the others null), given to take until it answers
// false. Before each row, budgetLeft tells what is left of the answer's
// budget: a memo longer than that is cut one byte past it, so that the row
// is then past the budget.
void forEachLibmdbRow(LibmdbReader::Handle& h, const TableState& state,
                      const std::vector<bool>& wanted, const std::function<qint64()>& budgetLeft,
                      const std::function<bool(QVariantList&&)>& take);

}  // namespace korvel::db
