#pragma once

// The key index of LibmdbReader: per Text column that a request keys on,
// the places of the rows by their folded text, kept while the file is open.

#include "jetreader/readerstate.h"

namespace korvel::db {

// The index of one Text column, built by one scan of the table's data pages
// (no memo is read), within the budget of all indexes.
ColumnIndex& columnIndex(LibmdbReader::Handle& h, TableState& state, int column);

}  // namespace korvel::db
