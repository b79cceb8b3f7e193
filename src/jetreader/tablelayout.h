#pragma once

// A table as the page reader sees it: libmdb's reading of its definition
// (the page reader reads no definition itself, so that column counts and
// sizes are libmdb's by construction), and a row's place in the file.

#include <QByteArray>
#include <QList>

#include <cstdint>

namespace korvel::db {

// One column as the table definition describes it (libmdb's reading of it).
struct ColumnLayout {
    int type = 0;         // Jet's type code
    int number = 0;       // the column's number: its bit in the null mask
    int varIndex = 0;     // its slot in a row's table of variable offsets
    int fixedOffset = 0;  // its place in the fixed area (fixed columns)
    bool fixed = false;
    int size = 0;          // declared size in bytes
    int numericScale = 0;  // NUMERIC columns: digits after the point
};

struct TableLayout {
    std::uint32_t definitionPage = 0;  // the TDEF page: owner of the table's data pages
    int variableColumns = 0;           // the definition's count of variable columns
    QList<ColumnLayout> columns;       // in the order rows are reported
    QByteArray usageMap;               // the owned-pages map row, as stored
};

// A row's place in the file. Only the db layer's helper ever sees one.
struct RowLocation {
    std::uint32_t page = 0;
    std::uint16_t row = 0;
};

}  // namespace korvel::db
