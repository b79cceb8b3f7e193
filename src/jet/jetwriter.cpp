/*
 * Lays tables out as the pages of a Jet 4 database, from rows held in memory or from row sources
 * read one at a time, and hands the pages to a sink for a byte array or a file. Both paths check
 * names and columns first, let DatabaseBuilder::begin() fix page numbers and reserve map rows, run
 * one TableWriter per user table up to finish(), and close with end(). TableSpec is the shared
 * state: each stage fills in page numbers, map pointers or counts that the definitions and usage
 * maps need later. Errors travel as QString reasons, where empty means success.
 */
#include "jet/jetwriter.h"

#include "jet/jetpages.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>

#include <cmath>
#include <limits>
#include <optional>
#include <vector>

// The layout written here is docs/jet4-format.md; section numbers below refer
// to it. Pages go to the file as they are finished, so a file of any size
// takes little memory when its rows come one at a time (StreamedDatabase).

namespace korvel::jet {
namespace {

using detail::FileBuilder;
using detail::RowPage;

// Jet column type codes (§4).
enum : quint8 {
    kTypeBool = 0x01,
    kTypeLong = 0x04,
    kTypeInt = 0x03,
    kTypeDouble = 0x07,
    kTypeDate = 0x08,
    kTypeBinary = 0x09,
    kTypeText = 0x0A,
    kTypeOle = 0x0B,
    kTypeMemo = 0x0C,
};

constexpr quint8 kFlagFixed = 0x01;
constexpr quint8 kFlagUpdatable = 0x02;
constexpr quint8 kFlagSystem = 0x10;

constexpr int kInlineMemoMax = 64;    // Access refuses longer inline long values
// A fresh page has room for 4096 - 14 - 2 = 4080 bytes in one row, so a row of this size fits any
// empty page.
constexpr int kMaxLvalRow = 4076;     // one LVAL row
// With its 4-byte next pointer a full piece is 4076 bytes, the same as kMaxLvalRow.
constexpr int kChainPieceMax = 4072;  // data bytes of a chained LVAL row (after the next pointer)
constexpr int kMinChainPiece = 256;   // below this a piece opens a fresh page instead
// Stands as the owner of long-value pages, where a data page names the TDEF page of its table.
constexpr quint32 kLvalOwner = 0x4C41564C;  // "LVAL" read as a little-endian uint32

// Any code outside these four counts as fixed, so a new variable-length type has to be added here.
// Boolean counts as fixed too, although it takes no bytes in the fixed area.
bool isFixedType(quint8 type) {
    return type != kTypeText && type != kTypeMemo && type != kTypeBinary && type != kTypeOle;
}
bool isLongValueType(quint8 type) {
    return type == kTypeMemo || type == kTypeOle;
}

// One column as the definition describes it. The type, flags and length come first;
// layoutColumns() sets number and either varIndex or fixedOffset; begin() reserves the maps;
// TableWriter collects lvalPages.
struct ColSpec {
    QString name;
    quint8 type = kTypeText;
    quint8 flags = 0;
    bool compress = true;
    quint16 number = 0;
    quint16 varIndex = 0;
    quint16 fixedOffset = 0;
    quint16 length = 0;
    // The column's own usage maps (long-value columns only).
    quint32 ownedMap = 0;
    // Reserved like ownedMap, but filled with an empty page list in DatabaseBuilder::end().
    quint32 freeMap = 0;
    // Kept in the order the pages were opened; UsageMaps::fill() takes them as an ascending list.
    std::vector<quint32> lvalPages;
};

// A checked value, ready to be laid out.
struct Cell {
    // A fresh cell is NULL, which the catalog relies on for the columns it never sets.
    bool null = true;
    qint64 integer = 0;      // Long, Integer, Boolean (0/1)
    double real = 0;         // Double, DateTime
    QByteArray bytes;        // Text, Memo: the encoded text (§6)
    // 0 means the value is inline. No stored value can have that reference, because page 0 is the
    // header page.
    quint32 lvalRef = 0;     // Memo stored outside the row: pg_row of its (first) LVAL row
    quint32 lvalLength = 0;  // its encoded length (bytes is emptied once it is stored)
    // Tells encodeRow() which form of pointer to write: one whole LVAL row, or the first row of a
    // chain.
    bool chained = false;
};

// One table on its way into the file. It must outlive its TableWriter, which writes page numbers
// back into it, and the definition is built from it only after all rows are laid out.
struct TableSpec {
    QString name;
    bool system = false;
    std::vector<ColSpec> cols;
    // Goes into the definition. For a streamed table it is unknown, and stays 0, until the source
    // has ended.
    qsizetype rowCount = 0;
    // Stays empty for a streamed table, which keeps just one row of cells outside the spec.
    std::vector<Cell> cells;  // rowCount × cols.size(), row-major
    int varCount = 0;
    int fixedSize = 0;
    // Also the owner of the table's data pages and its Id in the catalog, so it must be set before
    // the first row is placed.
    quint32 tdefPage = 0;
    quint32 ownedMap = 0;
    quint32 freeMap = 0;
    std::vector<quint32> dataPages;

    // With 5 columns, row 2 and column 3 is cells[13]. One row's cells are contiguous, so &cell(r,
    // 0) can be passed on as a pointer to the whole row.
    Cell& cell(qsizetype row, size_t col) { return cells[size_t(row) * cols.size() + col]; }
};

// Numbers columns, assigns var-table slots and fixed offsets (§4).
void layoutColumns(TableSpec& t) {
    // Long, Text, Boolean, Double, Memo gives fixed offsets 0 for the Long and 4 for the Double,
    // var slots 0 for the Text and 1 for the Memo, fixedSize 12 and varCount 2.
    int fixedOffset = 0;
    int varIndex = 0;
    for (size_t i = 0; i < t.cols.size(); ++i) {
        ColSpec& c = t.cols[i];
        c.number = quint16(i);
        if (isFixedType(c.type)) {
            c.flags |= kFlagFixed;
            // A Boolean lives in the row's bit mask, so it must not advance fixedOffset; otherwise
            // the fixed columns after it would be shifted by a byte that encodeRow() never fills.
            if (c.type == kTypeBool) {
                c.length = 1;
                c.fixedOffset = 0;
            } else {
                c.fixedOffset = quint16(fixedOffset);
                fixedOffset += c.length;
            }
        } else {
            c.varIndex = quint16(varIndex++);
        }
    }
    t.varCount = varIndex;
    t.fixedSize = fixedOffset;
}

ColSpec userColumn(const Column& column) {
    ColSpec c;
    c.name = column.name;
    c.flags = kFlagUpdatable;
    switch (column.type) {
        case ColumnType::Text:
            c.type = kTypeText;
            // Counted in bytes, at two per character, the uncompressed size.
            c.length = 2 * kMaxTextChars;
            break;
        case ColumnType::Memo:
            c.type = kTypeMemo;
            break;
        case ColumnType::Long:
            c.type = kTypeLong;
            c.length = 4;
            break;
        case ColumnType::Integer:
            c.type = kTypeInt;
            c.length = 2;
            break;
        case ColumnType::Double:
            c.type = kTypeDouble;
            c.length = 8;
            break;
        case ColumnType::Boolean:
            c.type = kTypeBool;
            c.length = 1;
            break;
        case ColumnType::DateTime:
            c.type = kTypeDate;
            c.length = 8;
            break;
    }
    // Read in two places that have to agree: encodeText() is allowed to compress by it, and the
    // column's record in the definition announces it.
    c.compress = c.type == kTypeText || c.type == kTypeMemo;
    return c;
}

QString typeNameOf(const QVariant& v) {
    // An invalid type has no name, so the null pointer is caught here. The result is used in
    // messages only.
    return v.metaType().name() ? QString::fromLatin1(v.metaType().name()) : QStringLiteral("?");
}

// Accepts integer types alone. A bool, a floating-point number or a numeric string gives nullopt,
// so the caller refuses it instead of converting it silently.
std::optional<qint64> integerOf(const QVariant& v) {
    switch (v.typeId()) {
        case QMetaType::Int:
        case QMetaType::Short:
        case QMetaType::Long:
        case QMetaType::LongLong:
        case QMetaType::SChar:
        case QMetaType::Char:
            return v.toLongLong();
        case QMetaType::UInt:
        case QMetaType::UShort:
        case QMetaType::ULong:
        case QMetaType::UChar:
            return qint64(v.toULongLong());
        case QMetaType::ULongLong: {
            const qulonglong u = v.toULongLong();
            if (u > qulonglong(std::numeric_limits<qint64>::max()))
                return std::numeric_limits<qint64>::max();
            return qint64(u);
        }
        default:
            return std::nullopt;
    }
}

// Checks one value against its column and turns it into a Cell; an empty
// result means it fits, else the reason.
QString prepareCell(const ColSpec& col, const QVariant& v, Cell* cell) {
    // The cell stays usable as a NULL when this is set, since encodeRow() looks at no other field
    // of a NULL cell except for a Boolean, which is refused here.
    cell->null = v.isNull() || !v.isValid();
    if (cell->null) {
        if (col.type == kTypeBool)
            return QStringLiteral("a boolean cannot be NULL (Jet keeps it as a bit of the row)");
        return {};
    }
    switch (col.type) {
        case kTypeText:
        case kTypeMemo: {
            if (v.typeId() != QMetaType::QString)
                return QStringLiteral("expected a text, got %1").arg(typeNameOf(v));
            const QString s = v.toString();
            if (col.type == kTypeText && s.size() > kMaxTextChars)
                return QStringLiteral("a text of %1 characters; a text column holds at most %2")
                    .arg(s.size())
                    .arg(kMaxTextChars);
            std::optional<QByteArray> bytes = detail::encodeText(s, col.compress);
            if (!bytes)
                return QStringLiteral(
                    "a text that begins with U+FEFF and holds a character Jet cannot mix "
                    "into it (a code whose low byte is 0)");
            // The limit applies to the encoded bytes, so a compressed memo may hold more
            // characters than an uncompressed one.
            if (bytes->size() > kMaxMemoBytes)
                return QStringLiteral("a memo of %1 bytes; Jet holds at most %2")
                    .arg(bytes->size())
                    .arg(kMaxMemoBytes);
            cell->bytes = *bytes;
            return {};
        }
        case kTypeLong:
        case kTypeInt: {
            const std::optional<qint64> i = integerOf(v);
            if (!i) return QStringLiteral("expected an integer, got %1").arg(typeNameOf(v));
            // Both column types share this branch, so the range depends on the column: 40000 fits
            // a Long but is refused for an Integer, whose maximum is 32767. Passing this check is
            // what makes the narrowing casts in encodeRow() lossless.
            const qint64 lo = col.type == kTypeLong ? std::numeric_limits<qint32>::min()
                                                    : std::numeric_limits<qint16>::min();
            const qint64 hi = col.type == kTypeLong ? std::numeric_limits<qint32>::max()
                                                    : std::numeric_limits<qint16>::max();
            if (*i < lo || *i > hi)
                return QStringLiteral("%1 is out of range for %2 column (%3..%4)")
                    .arg(*i)
                    .arg(col.type == kTypeLong ? QStringLiteral("a long")
                                               : QStringLiteral("an integer"))
                    .arg(lo)
                    .arg(hi);
            cell->integer = *i;
            return {};
        }
        case kTypeDouble: {
            // Integers are accepted for a Double column as well. Beyond 2^53 in magnitude not
            // every integer has an exact double, so such a value may be rounded.
            if (const std::optional<qint64> i = integerOf(v)) {
                cell->real = double(*i);
                return {};
            }
            if (v.typeId() != QMetaType::Double && v.typeId() != QMetaType::Float)
                return QStringLiteral("expected a number, got %1").arg(typeNameOf(v));
            cell->real = v.toDouble();
            // Refuses NaN and both infinities before they can reach a row.
            if (!std::isfinite(cell->real))
                return QStringLiteral("%1 is not a finite number").arg(cell->real);
            return {};
        }
        case kTypeBool:
            if (v.typeId() != QMetaType::Bool)
                return QStringLiteral("expected a boolean, got %1").arg(typeNameOf(v));
            cell->integer = v.toBool() ? 1 : 0;
            return {};
        case kTypeDate: {
            QDate date;
            QTime time(0, 0);
            if (v.typeId() == QMetaType::QDateTime) {
                // Date and time are taken as the value itself shows them, without conversion to
                // another time zone. A plain QDate keeps the midnight set above.
                const QDateTime dt = v.toDateTime();
                date = dt.date();
                time = dt.time();
            } else if (v.typeId() == QMetaType::QDate) {
                date = v.toDate();
            } else {
                return QStringLiteral("expected a date and time, got %1").arg(typeNameOf(v));
            }
            // Needed before toOleDate(), which would quietly count an invalid time as midnight.
            if (!date.isValid() || !time.isValid())
                return QStringLiteral("not a valid date and time");
            if (date.year() < 100 || date.year() > 9999)
                return QStringLiteral("the year %1 is outside 100..9999").arg(date.year());
            cell->real = toOleDate(date, time);
            return {};
        }
        // Binary and OLE columns occur only in the catalog, whose cells are filled by
        // fillCatalog() without passing through here.
        default:
            return QStringLiteral("internal: unexpected column type");
    }
}

// Checks a user table's name and columns and fills its spec.
QString prepareColumns(const QString& tableName, const QList<Column>& columns, TableSpec* spec) {
    const QString tableLabel = QStringLiteral("table \"%1\"").arg(tableName);
    if (tableName.isEmpty()) return QStringLiteral("a table without a name");
    if (tableName.size() > kMaxNameChars)
        return tableLabel +
               QStringLiteral(": the name is longer than %1 characters").arg(kMaxNameChars);
    if (columns.isEmpty()) return tableLabel + QStringLiteral(": no columns");
    if (columns.size() > kMaxColumns)
        return tableLabel +
               QStringLiteral(": %1 columns, at most %2").arg(columns.size()).arg(kMaxColumns);
    spec->name = tableName;
    spec->cols.clear();
    for (qsizetype i = 0; i < columns.size(); ++i) {
        const QString& name = columns[i].name;
        if (name.isEmpty())
            return tableLabel + QStringLiteral(": column %1 has no name").arg(i + 1);
        if (name.size() > kMaxNameChars)
            return tableLabel +
                   QStringLiteral(", column \"%1\": the name is longer than %2 characters")
                       .arg(name)
                       .arg(kMaxNameChars);
        // Compares each name with the ones before it, ignoring case, so "Id" and "ID" clash. The
        // work grows with the square of the column count, which the kMaxColumns check above
        // bounds.
        for (qsizetype j = 0; j < i; ++j)
            if (columns[j].name.compare(name, Qt::CaseInsensitive) == 0)
                return tableLabel + QStringLiteral(": two columns named \"%1\"").arg(name);
        spec->cols.push_back(userColumn(columns[i]));
    }
    // Has to wait until all columns are in the list, because it also sets varCount and fixedSize
    // for the whole table.
    layoutColumns(*spec);
    return {};
}

// Checks row r (from 1) of a table and turns it into cells[0 .. columns).
QString prepareRow(const TableSpec& spec, const Row& row, qsizetype r, Cell* cells) {
    // Must come first: the loop below indexes the row by the spec's column count.
    if (row.size() != qsizetype(spec.cols.size()))
        return QStringLiteral("table \"%1\", row %2: %3 values for %4 columns")
            .arg(spec.name)
            .arg(r)
            .arg(row.size())
            .arg(spec.cols.size());
    for (size_t c = 0; c < spec.cols.size(); ++c) {
        // The streamed path reuses one buffer for all its rows. Without this reset a short memo
        // would inherit lvalRef and chained from the row before and be written as a pointer to the
        // wrong text.
        cells[c] = Cell{};
        const QString why = prepareCell(spec.cols[c], row[qsizetype(c)], &cells[c]);
        if (!why.isEmpty()) return cellError(spec.name, r, spec.cols[c].name, why);
    }
    return {};
}

// Checks a whole user table and fills its spec and cells.
QString prepareTable(const Table& table, TableSpec* spec) {
    QString why = prepareColumns(table.name, table.columns, spec);
    if (!why.isEmpty()) return why;
    spec->rowCount = table.rows.size();
    // Sized once before the loop, so the row pointers passed to prepareRow() stay valid.
    // prepareColumns() has refused a table without columns, so cell(r, 0) exists for each row.
    spec->cells.assign(size_t(spec->rowCount) * spec->cols.size(), Cell{});
    for (qsizetype r = 0; r < table.rows.size(); ++r) {
        why = prepareRow(*spec, table.rows[r], r + 1, &spec->cell(r, 0));
        if (!why.isEmpty()) return why;
    }
    return {};
}

// MSysObjects as Access lays it out (§8).
TableSpec catalogSpec() {
    struct Def {
        const char* name;
        quint8 type;
        quint16 length;
    };
    // The order fixes the column numbers, and CatalogCol addresses the columns by these positions,
    // so an insertion here means renumbering there.
    static const Def defs[] = {
        {"Id", kTypeLong, 4},
        {"ParentId", kTypeLong, 4},
        {"Name", kTypeText, 510},
        {"Type", kTypeInt, 2},
        {"DateCreate", kTypeDate, 8},
        {"DateUpdate", kTypeDate, 8},
        {"Owner", kTypeBinary, 255},
        {"Flags", kTypeLong, 4},
        {"Database", kTypeMemo, 0},
        {"Connect", kTypeMemo, 0},
        {"ForeignName", kTypeText, 510},
        {"RmtInfoShort", kTypeBinary, 255},
        {"RmtInfoLong", kTypeOle, 0},
        {"Lv", kTypeOle, 0},
        {"LvProp", kTypeOle, 0},
        {"LvModule", kTypeOle, 0},
        {"LvExtra", kTypeOle, 0},
    };
    TableSpec t;
    t.name = QStringLiteral("MSysObjects");
    t.system = true;
    for (const Def& d : defs) {
        ColSpec c;
        c.name = QString::fromLatin1(d.name);
        c.type = d.type;
        c.length = d.length;
        c.flags = kFlagUpdatable | kFlagSystem;
        // Matches fillCatalog(), which encodes names with compression switched off.
        c.compress = false;
        t.cols.push_back(c);
    }
    layoutColumns(t);
    return t;
}

// Positions in the list of catalogSpec(). Position 6, Owner, is skipped, and like the other
// columns not named here it stays NULL in all catalog rows.
enum CatalogCol {
    kId = 0,
    kParentId = 1,
    kName = 2,
    kType = 3,
    kDateCreate = 4,
    kDateUpdate = 5,
    kFlags = 7
};

void fillCatalog(TableSpec& cat, const std::vector<TableSpec>& tables, double created) {
    struct Entry {
        quint32 id;
        quint32 parent;
        QString name;
        int type;
        // 0x80000000 passes through qint32 as -2147483648, and encodeRow() writes the same four
        // bytes back.
        quint32 flags;
    };
    // The fourth entry is the catalog itself. Its id 2 is its TDEF page, so it depends on begin()
    // adding that page third. It and the user tables have the "Tables" entry, 0x0F000001, as
    // parent.
    std::vector<Entry> entries = {
        {0x0F000001, 0x0F000000, QStringLiteral("Tables"), 3, 0x80000000},
        {0x0F000002, 0x0F000000, QStringLiteral("Databases"), 3, 0x80000000},
        {0x0F000003, 0x0F000000, QStringLiteral("Relationships"), 3, 0x80000000},
        {2, 0x0F000001, QStringLiteral("MSysObjects"), 1, 0x80000000},
    };
    // Reads tdefPage, so begin() must have run before this.
    for (const TableSpec& t : tables) entries.push_back({t.tdefPage, 0x0F000001, t.name, 1, 0});
    cat.rowCount = qsizetype(entries.size());
    cat.cells.assign(entries.size() * cat.cols.size(), Cell{});
    for (size_t r = 0; r < entries.size(); ++r) {
        const Entry& e = entries[r];
        // Hands out a cell and marks it non-NULL in one step; a cell filled without it would be
        // dropped by encodeRow().
        auto set = [&](int col) -> Cell& {
            Cell& c = cat.cell(qsizetype(r), size_t(col));
            c.null = false;
            return c;
        };
        set(kId).integer = qint32(e.id);
        set(kParentId).integer = qint32(e.parent);
        set(kName).bytes = *detail::encodeText(e.name, false);
        set(kType).integer = e.type;
        set(kDateCreate).real = created;
        set(kDateUpdate).real = created;
        set(kFlags).integer = qint32(e.flags);
    }
}

// The table definition (§4), as one byte run starting at page offset 0.
QByteArray tableDefinition(const TableSpec& t) {
    using namespace detail;
    // After this 63-byte head come 25 bytes per column, the names, 10 bytes per long-value column
    // and a 2-byte end marker. One Long column named "Id" gives 63 + 25 + 6 + 2 = 96 bytes. The
    // length depends on the columns alone, so the page count begin() works out stays right when
    // the row count and pointers are filled in later.
    QByteArray d(63, '\0');
    d[0] = 0x02;
    d[1] = 0x01;
    put32(d, 12, 1625);
    put32(d, 16, quint32(t.rowCount));
    d[24] = 0x01;
    d[40] = t.system ? 0x53 : 0x4E;
    put16(d, 41, quint16(t.cols.size()));
    put16(d, 43, quint16(t.varCount));
    put16(d, 45, quint16(t.cols.size()));
    put32(d, 47, 0);  // logical indexes
    put32(d, 51, 0);  // real indexes
    put32(d, 55, t.ownedMap);
    put32(d, 59, t.freeMap);
    for (const ColSpec& c : t.cols) {
        QByteArray e(25, '\0');
        e[0] = char(c.type);
        put32(e, 1, 1625);
        put16(e, 5, c.number);
        put16(e, 7, isFixedType(c.type) ? 0 : c.varIndex);
        if (c.type == kTypeText || c.type == kTypeMemo) put32(e, 11, 0x0409);
        e[15] = char(c.flags);
        e[16] = c.compress ? 1 : 0;
        put16(e, 21, c.fixedOffset);
        put16(e, 23, c.length);
        d += e;
    }
    // A second pass, since the names follow all the column records instead of sitting beside their
    // own. The prefix counts bytes: 4 for "Id".
    for (const ColSpec& c : t.cols) {
        const QByteArray name = ucs2(c.name);
        append16(d, quint16(name.size()));
        d += name;
    }
    // A third pass for the long-value columns only; number ties each entry to its column.
    for (const ColSpec& c : t.cols) {
        if (!isLongValueType(c.type)) continue;
        append16(d, c.number);
        append32(d, c.ownedMap);
        append32(d, c.freeMap);
    }
    d += QByteArray("\xFF\xFF", 2);
    // Patched in once the end is known. It is the length of the unbroken run, without the 8-byte
    // heads that placeDefinition() puts on further pages.
    put32(d, 8, quint32(d.size()));
    return d;
}

// One row (§5).
QByteArray encodeRow(const TableSpec& t, const Cell* cells) {
    using namespace detail;
    // The row is the column count, the fixed area, the variable data, the end offset, the variable
    // offsets, their count and the mask. A Long 7 and a Text "ab" in UCS-2 give 2 + 4 + 4 + 2 + 2
    // + 2 + 1 = 17 bytes, with text offset 6, end offset 10 and mask 0x03.
    const size_t n = t.cols.size();
    QByteArray row;
    row.reserve(64);
    append16(row, quint16(n));
    QByteArray fixed(t.fixedSize, '\0');
    // One bit per column rounded up to whole bytes, so 9 columns take 2. A set bit means the value
    // is not NULL.
    QByteArray mask((int(n) + 7) / 8, '\0');
    std::vector<quint16> varOffsets(size_t(t.varCount), 0);
    QByteArray var;
    for (size_t c = 0; c < n; ++c) {
        const ColSpec& col = t.cols[c];
        const Cell& cell = cells[c];
        // Column 10 is bit 2 of byte 1, so it adds 4 to that byte.
        if (!cell.null) mask[int(c / 8)] = char(mask[int(c / 8)] | (1 << (c % 8)));
        if (col.type == kTypeBool) {
            // For a Boolean the bit is the value itself: the line above set it for any non-NULL
            // cell, so a false has to clear it again.
            if (cell.null || cell.integer == 0)
                mask[int(c / 8)] = char(mask[int(c / 8)] & ~(1 << (c % 8)));
            continue;
        }
        if (isFixedType(col.type)) {
            // The bytes of a NULL stay zero but keep their place, because the offsets in the
            // definition hold for all rows.
            if (cell.null) continue;
            switch (col.type) {
                case kTypeLong:
                    put32(fixed, col.fixedOffset, quint32(qint32(cell.integer)));
                    break;
                case kTypeInt:
                    put16(fixed, col.fixedOffset, quint16(qint16(cell.integer)));
                    break;
                case kTypeDouble:
                case kTypeDate:
                    putDouble(fixed, col.fixedOffset, cell.real);
                    break;
                default:
                    break;
            }
            continue;
        }
        // Recorded before the NULL test, so a NULL gets the offset at which the next value starts
        // and its length comes out as zero. Offsets count from the row's first byte, hence the 2
        // for the column count.
        varOffsets[col.varIndex] = quint16(2 + t.fixedSize + var.size());
        if (cell.null) continue;
        if (isLongValueType(col.type)) {
            // §7: a 12-byte header, the bytes inline or a pointer to LVAL rows.
            const quint32 len = cell.lvalRef == 0 ? quint32(cell.bytes.size()) : cell.lvalLength;
            // The top bit marks a value kept in the row: a 10-byte memo has the length word
            // 0x8000000A and takes 22 bytes here.
            if (cell.lvalRef == 0) {
                append32(var, len | 0x80000000u);
                append32(var, 0);
                append32(var, 0);
                var += cell.bytes;
            } else {
                // A value in one LVAL row has bit 0x40000000 set, a chain has neither flag: 1000
                // bytes in one row give 0x400003E8, 5000 bytes in a chain give 0x00001388.
                append32(var, cell.chained ? len : (len | 0x40000000u));
                append32(var, cell.lvalRef);
                append32(var, 0);
            }
        } else {
            var += cell.bytes;
        }
    }
    row += fixed;
    row += var;
    // A table without variable columns has none of these fields, not even a count of 0. The
    // offsets are written last slot first, so reading back from the mask meets the count, then
    // slot 0, slot 1 and so on up to the end offset.
    if (t.varCount > 0) {
        append16(row, quint16(2 + t.fixedSize + var.size()));  // EOD
        for (int i = t.varCount - 1; i >= 0; --i) append16(row, varOffsets[size_t(i)]);
        append16(row, quint16(t.varCount));
    }
    row += mask;
    return row;
}

// Lays one table out: long memos on LVAL pages of their own (§7), one run of
// pages per long-value column, and rows on data pages owned by its TDEF page.
// A page goes to the file as soon as nothing more will be put on it. Data
// pages are numbered when the table ends, after its LVAL pages, so a table
// whose memos come row by row is laid out as one whose memos come first.
class TableWriter {
public:
    // Starts with no LVAL page for any column; -1 stands for none, and the first long value of a
    // column opens one.
    TableWriter(FileBuilder& file, TableSpec& t, const QString& spoolFolder)
        : m_file(file), m_t(t), m_spool(spoolFolder), m_lvalPage(t.cols.size(), -1) {}

    // Stores cell, a value of long-value column c, outside the row if it is
    // too long to stay inline, and records where.
    QString placeMemo(size_t c, Cell& cell) {
        using namespace detail;
        // 64 bytes stay in the row, 65 go to an LVAL page. The cell is left as it is, with lvalRef
        // 0, which encodeRow() takes as inline.
        if (cell.null || cell.bytes.size() <= kInlineMemoMax) return {};
        ColSpec& col = m_t.cols[c];
        // A reference into m_lvalPage, so the page opened for one value is still the one being
        // filled when the column's next value comes.
        qint64& current = m_lvalPage[c];
        // The page left behind is only queued, not closed: it may hold reserved pieces of the
        // current chain whose bytes are not there yet. stored() closes the queue once the value is
        // complete.
        auto newPage = [&] {
            if (current >= 0) m_finished.push_back(quint32(current));
            current = m_file.addRowPage(kLvalOwner);
            col.lvalPages.push_back(quint32(current));
        };
        // A value of this size fits a fresh page, so one newPage() is enough and the value is
        // never split.
        if (cell.bytes.size() <= kMaxLvalRow) {
            if (current < 0 || !m_file.rowPage(quint32(current)).fits(int(cell.bytes.size())))
                newPage();
            const int row = m_file.rowPage(quint32(current)).add(cell.bytes);
            cell.lvalRef = pgRow(quint32(current), row);
            cell.chained = false;
            return stored(cell);
        }
        // A chain: reserve every piece first, so each knows where the next lives.
        struct Piece {
            quint32 page;
            int row;
            qsizetype from;
            int size;
        };
        std::vector<Piece> pieces;
        qsizetype from = 0;
        // For 5000 bytes and no open page, the first piece takes 4072 on a new page; what remains
        // there is too little, so the other 928 go to a second page.
        while (from < cell.bytes.size()) {
            const qsizetype left = cell.bytes.size() - from;
            int room = current < 0 ? 0 : m_file.rowPage(quint32(current)).room() - 4;
            room = std::min(room, kChainPieceMax);
            // Takes the open page if it holds the whole rest, or at least 256 bytes. As something
            // is always left here, the bound is at least 1, so a full page with its negative room
            // leads to a new page and each round makes progress.
            if (room < std::min<qsizetype>(left, kMinChainPiece)) {
                newPage();
                room = std::min(m_file.rowPage(quint32(current)).room() - 4, kChainPieceMax);
            }
            const int size = int(std::min<qsizetype>(left, room));
            // The 4 bytes are for the next pointer. fill() below must supply exactly this size.
            const int row = m_file.rowPage(quint32(current)).reserve(4 + size);
            pieces.push_back({quint32(current), row, from, size});
            from += size;
        }
        for (size_t k = 0; k < pieces.size(); ++k) {
            const Piece& p = pieces[k];
            QByteArray bytes;
            bytes.reserve(4 + p.size);
            // The last piece points to 0, which ends the chain.
            append32(bytes,
                     k + 1 < pieces.size() ? pgRow(pieces[k + 1].page, pieces[k + 1].row) : 0);
            bytes.append(cell.bytes.constData() + p.from, p.size);
            m_file.rowPage(p.page).fill(p.row, bytes);
        }
        cell.lvalRef = pgRow(pieces.front().page, pieces.front().row);
        cell.chained = true;
        return stored(cell);
    }

    // Places every long memo of cells (one row) in column order.
    QString placeMemos(Cell* cells) {
        for (size_t c = 0; c < m_t.cols.size(); ++c) {
            if (!isLongValueType(m_t.cols[c].type)) continue;
            const QString why = placeMemo(c, cells[c]);
            if (!why.isEmpty()) return why;
        }
        return {};
    }

    // Lays row r (from 1) out, its memos placed already.
    QString placeRow(const Cell* cells, qsizetype r) {
        const QByteArray row = encodeRow(m_t, cells);
        if (row.size() > kMaxRowBytes)
            return QStringLiteral(
                       "table \"%1\", row %2: the row takes %3 bytes; a Jet row holds at most %4")
                .arg(m_t.name)
                .arg(r)
                .arg(row.size())
                .arg(kMaxRowBytes);
        // pageCount() does not include the table's data pages, since they get numbers only in
        // finish(). The spooled ones and the open one are therefore added by hand.
        const qint64 pages = qint64(m_file.pageCount()) + m_spool.count() + (m_dataPage ? 1 : 0);
        if (pages * detail::kPageSize > kMaxFileBytes)
            return QStringLiteral(
                       "table \"%1\", row %2: the file grows past %3 bytes, more "
                       "than a Jet file holds")
                .arg(m_t.name)
                .arg(r)
                .arg(kMaxFileBytes);
        if (!m_dataPage || !m_dataPage->fits(int(row.size()))) {
            // The full page goes to the spool, not the file, because its number is not known yet.
            if (m_dataPage && !m_spool.add(m_dataPage->bytes())) return m_spool.errorString();
            m_dataPage.emplace(m_t.tdefPage);
        }
        m_dataPage->add(row);
        return {};
    }

    // Writes out the pages still open and numbers the data pages.
    QString finish() {
        // Open LVAL pages were never queued by newPage(), so they join the queue here.
        for (qint64 page : m_lvalPage)
            if (page >= 0) m_finished.push_back(quint32(page));
        QString why = closeFinished();
        if (!why.isEmpty()) return why;
        if (m_dataPage && !m_spool.add(m_dataPage->bytes())) return m_spool.errorString();
        m_dataPage.reset();
        // Has to be read before drain(), which empties the spool.
        const quint32 count = m_spool.count();
        // Comes after the last LVAL page is numbered, so the data pages form one unbroken,
        // ascending run: with 20 pages so far and 3 spooled they become 20, 21 and 22. A table
        // without rows gets no data page.
        const quint32 first = m_file.allocate(count);
        for (quint32 i = 0; i < count; ++i) m_t.dataPages.push_back(first + i);
        if (!m_spool.drain(m_file, first)) return m_spool.errorString();
        return {};
    }

private:
    // The memo's bytes are on their pages: the row needs only its length.
    QString stored(Cell& cell) {
        // The length must be saved before the bytes are dropped. From here on encodeRow() relies
        // on lvalRef and lvalLength, and the memory of a long memo is free before the next one
        // comes.
        cell.lvalLength = quint32(cell.bytes.size());
        cell.bytes = QByteArray();
        return closeFinished();
    }

    QString closeFinished() {
        for (quint32 page : m_finished)
            if (!m_file.closePage(page)) return m_file.errorString();
        m_finished.clear();
        return {};
    }

    FileBuilder& m_file;
    TableSpec& m_t;
    detail::PageSpool m_spool;
    // Empty until the first row, so a table without rows spools nothing.
    std::optional<RowPage> m_dataPage;
    std::vector<qint64> m_lvalPage;   // per column: the LVAL page being filled, or -1
    std::vector<quint32> m_finished;  // LVAL pages to write out once the memo is whole
};

// Adds the TDEF pages of t (one, or a chain for a long definition).
void placeDefinition(FileBuilder& file, TableSpec& t, quint32 firstPage) {
    using namespace detail;
    // Built a second time here, now with the final row count and map pointers; begin() used it
    // just for its length.
    const QByteArray def = tableDefinition(t);
    std::vector<QByteArray> pages;
    QByteArray first = def.left(kPageSize);
    qsizetype at = first.size();
    pages.push_back(first);
    while (at < def.size()) {
        // A further page has its own 8-byte head and carries 4088 bytes of the definition. The
        // first page needs none added, since the definition's own first bytes serve as its head.
        QByteArray page(8, '\0');
        page[0] = 0x02;
        page[1] = 0x01;
        const QByteArray chunk = def.mid(at, kPageSize - 8);
        page += chunk;
        at += chunk.size();
        pages.push_back(page);
    }
    for (size_t i = 0; i < pages.size(); ++i) {
        QByteArray& p = pages[i];
        // Taken before the resize below, after which the size would be 4096 for any page.
        const int used = int(p.size());
        put16(p, 2,
              quint16(i + 1 == pages.size() ? kPageSize - 8 - (i == 0 ? used : used - 8) : 0));
        // The pages are numbered in sequence, which works because begin() adds them without
        // another page in between. The last page keeps 0 as its next pointer.
        if (i + 1 < pages.size()) put32(p, 4, firstPage + quint32(i) + 1);
        p.resize(kPageSize, '\0');
        file.setRawPage(firstPage + quint32(i), p);
    }
}

int definitionPageCount(const TableSpec& t) {
    // Must agree with the split in placeDefinition(). The expression rounds up: 4096 bytes need 1
    // page, 4097 need 2, 8184 still 2 and 8185 need 3.
    const qsizetype len = tableDefinition(t).size();
    if (len <= detail::kPageSize) return 1;
    return 1 + int((len - detail::kPageSize + detail::kPageSize - 9) / (detail::kPageSize - 8));
}

}  // namespace

QString cellError(const QString& table, qsizetype row, const QString& column, const QString& what) {
    return QStringLiteral("table \"%1\", row %2, column \"%3\": %4")
        .arg(table)
        .arg(row)
        .arg(column, what);
}

double toOleDate(const QDate& date, const QTime& time) {
    // Day 0 is 1899-12-30. The fraction always counts away from zero: 1900-01-01 12:00 is 2.5,
    // while 1899-12-29 06:00 is day -1 with a quarter, written as -1.25.
    const qint64 days = QDate(1899, 12, 30).daysTo(date);
    const double fraction = (time.isValid() ? time.msecsSinceStartOfDay() : 0) / 86400000.0;
    return days >= 0 ? double(days) + fraction : double(days) - fraction;
}

void fromOleDate(double value, QDate* date, QTime* time) {
    // Gives an invalid date and time for NaN, infinities and far-off values, which also keeps the
    // cast to qint64 below in range.
    if (!std::isfinite(value) || std::fabs(value) > 3.0e6) {
        *date = QDate();
        *time = QTime();
        return;
    }
    // Truncating toward zero undoes the sign rule of toOleDate(): -1.25 splits into day -1 and
    // 0.25, which is 06:00. Rounding down would give day -2.
    qint64 days = qint64(std::trunc(value));
    qint64 ms = std::llround(std::fabs(value - double(days)) * 86400000.0);
    // Rounding can reach a full day, which QTime cannot hold: 2.9999999999 becomes day 3 at 00:00.
    // Adding a day is right for negative values too, because the time of day runs forward there as
    // well.
    if (ms >= 86400000) {
        ms -= 86400000;
        days += 1;
    }
    *date = QDate(1899, 12, 30).addDays(days);
    *time = QTime::fromMSecsSinceStartOfDay(int(ms));
}

namespace {

// The steps every file takes: the fixed pages and the definitions' places
// first, then the tables one by one (TableWriter), then the catalog, the
// definitions, the usage maps and the header.
class DatabaseBuilder {
public:
    DatabaseBuilder(detail::PageSink& sink, QString spoolFolder)
        : m_file(sink), m_maps(m_file), m_spoolFolder(std::move(spoolFolder)) {}

    static QString checkPassword(const QString& password) {
        if (password.size() > kMaxPasswordChars)
            return QStringLiteral("a database password of %1 characters; at most %2")
                .arg(password.size())
                .arg(kMaxPasswordChars);
        return {};
    }

    // Table i's name against the catalog's and those of the tables before it.
    static QString checkName(const std::vector<TableSpec>& tables, size_t i) {
        // Looks only at earlier tables, so the callers run it for each i in turn, after
        // prepareColumns() has set that table's name.
        for (size_t j = 0; j < i; ++j)
            if (tables[j].name.compare(tables[i].name, Qt::CaseInsensitive) == 0)
                return QStringLiteral("two tables named \"%1\"").arg(tables[i].name);
        if (tables[i].name.compare(QLatin1String("MSysObjects"), Qt::CaseInsensitive) == 0)
            return QStringLiteral("table \"%1\": the name belongs to the catalog")
                .arg(tables[i].name);
        return {};
    }

    // Pages 0..3 (§8): header, global usage map, catalog TDEF, usage-map rows;
    // then the tables' TDEF pages.
    void begin(std::vector<TableSpec>& tables) {
        // The order of these calls decides the page numbers, and other code depends on them, such
        // as the catalog's own entry with id 2.
        m_file.addRawPage();   // 0, filled last
        m_file.addRowPage(1);  // 1, the global usage map, filled last
        m_catalog = catalogSpec();
        m_catalog.tdefPage = m_file.addRawPage();  // 2
        // Only the places are reserved, two rows per table and two per long-value column, 16 for
        // the catalog. The definitions can then hold the pointers while the page lists are still
        // growing.
        auto reserveMaps = [&](TableSpec& t) {
            t.ownedMap = m_maps.reserve();
            t.freeMap = m_maps.reserve();
            for (ColSpec& c : t.cols) {
                if (!isLongValueType(c.type)) continue;
                c.ownedMap = m_maps.reserve();
                c.freeMap = m_maps.reserve();
            }
        };
        reserveMaps(m_catalog);
        for (TableSpec& t : tables) reserveMaps(t);
        for (TableSpec& t : tables) {
            // Row count and most pointers may still change, but not the definition's length. Its
            // pages must be consecutive, so nothing else may be added inside this loop.
            const int count = definitionPageCount(t);
            t.tdefPage = m_file.addRawPage();
            for (int i = 1; i < count; ++i) m_file.addRawPage();
        }
    }

    TableWriter tableWriter(TableSpec& t) { return TableWriter(m_file, t, m_spoolFolder); }

    QString end(std::vector<TableSpec>& tables, const QString& password, double createdOle) {
        // Needs the tables' TDEF numbers from begin(); the row counts and page lists used further
        // down need each table's writer to have finished.
        fillCatalog(m_catalog, tables, createdOle);
        {
            // The catalog goes through the same writer as a user table. Its long-value cells are
            // all NULL, so there are no memos to place before the rows.
            TableWriter catalog = tableWriter(m_catalog);
            for (qsizetype r = 0; r < m_catalog.rowCount; ++r) {
                const QString why = catalog.placeRow(&m_catalog.cell(r, 0), r + 1);
                if (!why.isEmpty()) return why;
            }
            const QString why = catalog.finish();
            if (!why.isEmpty()) return why;
        }
        // Definitions last: they carry the row counts and map pointers.
        placeDefinition(m_file, m_catalog, m_catalog.tdefPage);
        for (TableSpec& t : tables) placeDefinition(m_file, t, t.tdefPage);

        // Fills the rows reserved in begin(). After a first error the remaining maps are skipped
        // and that error is returned.
        auto fillMaps = [&](const TableSpec& t) -> QString {
            QString why = m_maps.fill(t.ownedMap, t.dataPages);
            if (why.isEmpty()) why = m_maps.fill(t.freeMap, {});
            for (const ColSpec& c : t.cols) {
                if (!isLongValueType(c.type) || !why.isEmpty()) continue;
                why = m_maps.fill(c.ownedMap, c.lvalPages);
                if (why.isEmpty()) why = m_maps.fill(c.freeMap, {});
            }
            return why;
        };
        QString why = fillMaps(m_catalog);
        for (const TableSpec& t : tables)
            if (why.isEmpty()) why = fillMaps(t);
        if (!why.isEmpty()) return why;

        // Comes after the last map, because a long page list adds bitmap pages at the end and this
        // one needs the final page count.
        detail::fillGlobalMap(m_file);
        m_file.setRawPage(0, detail::headerPage(password, createdOle));
        // Writes the pages still held back, such as the header, definitions and map rows. Before
        // this call the sink has only part of the file.
        if (!m_file.finish()) return m_file.errorString();
        return {};
    }

private:
    // Must stay declared before m_maps, which is constructed with a reference to it.
    FileBuilder m_file;
    detail::UsageMaps m_maps;
    QString m_spoolFolder;
    TableSpec m_catalog;
};

double createdOleOf(const QDateTime& given) {
    // Without a valid date given, the current local time is used.
    const QDateTime created = given.isValid() ? given : QDateTime::currentDateTime();
    return toOleDate(created.date(), created.time());
}

// Every value is checked before the first page is laid out. Each table's
// memos are placed column by column, then its rows.
QString buildDatabase(const Database& db, detail::PageSink& sink, const QString& spoolFolder) {
    if (QString why = DatabaseBuilder::checkPassword(db.password); !why.isEmpty()) return why;
    std::vector<TableSpec> tables(size_t(db.tables.size()));
    for (size_t i = 0; i < tables.size(); ++i) {
        QString why = prepareTable(db.tables[qsizetype(i)], &tables[i]);
        if (why.isEmpty()) why = DatabaseBuilder::checkName(tables, i);
        if (!why.isEmpty()) return why;
    }
    const double createdOle = createdOleOf(db.created);
    DatabaseBuilder builder(sink, spoolFolder);
    builder.begin(tables);
    for (TableSpec& t : tables) {
        TableWriter writer = builder.tableWriter(t);
        const size_t n = t.cols.size();
        // Going column by column gives each memo column a run of neighbouring pages. placeMemo()
        // turns the cells into pointers, so this has to be done before placeRow() encodes them.
        for (size_t c = 0; c < n; ++c) {
            if (!isLongValueType(t.cols[c].type)) continue;
            for (qsizetype r = 0; r < t.rowCount; ++r) {
                const QString why = writer.placeMemo(c, t.cell(r, c));
                if (!why.isEmpty()) return why;
            }
        }
        for (qsizetype r = 0; r < t.rowCount; ++r) {
            const QString why = writer.placeRow(&t.cell(r, 0), r + 1);
            if (!why.isEmpty()) return why;
        }
        QString why = writer.finish();
        if (!why.isEmpty()) return why;
        // Swapping with an empty vector releases the memory, which clear() would not have to do.
        // rowCount stays for the definition.
        std::vector<Cell>().swap(t.cells);  // laid out: only the counts are needed now
    }
    return builder.end(tables, db.password, createdOle);
}

// Rows are checked and laid out as the sources give them, one at a time.
QString buildStreamed(const StreamedDatabase& db, detail::PageSink& sink,
                      const QString& spoolFolder) {
    QString why = DatabaseBuilder::checkPassword(db.password);
    if (!why.isEmpty()) return why;
    std::vector<TableSpec> tables(size_t(db.tables.size()));
    // The columns of all tables are checked before any row is read, since begin() needs them to
    // reserve maps and definition pages.
    for (size_t i = 0; i < tables.size(); ++i) {
        const StreamedTable& table = db.tables[qsizetype(i)];
        why = prepareColumns(table.name, table.columns, &tables[i]);
        if (why.isEmpty()) why = DatabaseBuilder::checkName(tables, i);
        if (!why.isEmpty()) return why;
    }
    const double createdOle = createdOleOf(db.created);
    DatabaseBuilder builder(sink, spoolFolder);
    builder.begin(tables);
    for (qsizetype i = 0; i < db.tables.size(); ++i) {
        TableSpec& t = tables[size_t(i)];
        const RowSource& next = db.tables[i].rows;
        TableWriter writer = builder.tableWriter(t);
        // One row's worth of cells, used again for each row; prepareRow() resets them.
        std::vector<Cell> cells(t.cols.size());
        Row row;
        qsizetype r = 0;
        // A table without a row source is written as an empty table.
        while (next && next(row)) {
            ++r;
            why = prepareRow(t, row, r, cells.data());
            if (why.isEmpty()) why = writer.placeMemos(cells.data());
            if (why.isEmpty()) why = writer.placeRow(cells.data(), r);
            if (!why.isEmpty()) return why;
        }
        // next() returns false both at the end and on a failure, so the source is asked which it
        // was. Otherwise a source that broke off would pass for a shorter table.
        if (db.tables[i].sourceError) why = db.tables[i].sourceError();
        if (!why.isEmpty()) return why;
        // Must be set before builder.end(), which writes it into the definition.
        t.rowCount = r;
        why = writer.finish();
        if (!why.isEmpty()) return why;
    }
    return builder.end(tables, db.password, createdOle);
}

// Pages written into a file as they are finished.
class FileSink : public detail::PageSink {
public:
    explicit FileSink(QFileDevice& file) : m_file(file) {}
    bool writePage(quint32 page, const char* data) override {
        const qint64 at = qint64(page) * detail::kPageSize;
        // Pages may come in any order, the header among the last. The seek is skipped when the
        // file already stands at the right place, as with consecutive pages.
        if (m_file.pos() != at && !m_file.seek(at)) return false;
        // A partial write counts as a failure too.
        return m_file.write(data, detail::kPageSize) == detail::kPageSize;
    }
    QString errorString() const override { return m_file.errorString(); }

private:
    QFileDevice& m_file;
};

// Writes through a temporary name beside path, renamed over it at the end; on
// any failure nothing is left behind and path keeps what it held.
template <typename Build>
QString writeFile(const QString& path, Build build) {
    QSaveFile out(path);
    // If no temporary file can be made beside the target, open() fails instead of writing straight
    // into path, where a later error would have destroyed the old content.
    out.setDirectWriteFallback(false);
    if (!out.open(QIODevice::WriteOnly))
        return QStringLiteral("cannot write %1: %2").arg(path, out.errorString());
    FileSink sink(out);
    // The target's folder is also where the page spool puts its temporary file if it outgrows its
    // memory budget.
    const QString why = build(sink, QFileInfo(path).absolutePath());
    if (!why.isEmpty()) {
        // Read before cancelWriting(), which sets an error of its own. With no device error the
        // reason lies elsewhere, for example in the data, and why is returned unchanged.
        const bool written = out.error() == QFileDevice::NoError;
        const QString ioError = out.errorString();
        out.cancelWriting();
        return written ? why : QStringLiteral("cannot write %1: %2").arg(path, ioError);
    }
    if (!out.commit()) return QStringLiteral("cannot write %1: %2").arg(path, out.errorString());
    return {};
}

}  // namespace

QByteArray encodeDatabase(const Database& db, QString* error) {
    detail::ByteSink sink;
    // The result is built in memory, but a large table's data pages may still pass through a
    // temporary file in the system's temp folder.
    const QString why = buildDatabase(db, sink, QDir::tempPath());
    if (!why.isEmpty()) {
        // error may be null; failure then shows only as an empty array.
        if (error) *error = why;
        return QByteArray();
    }
    return sink.take();
}

Status writeDatabase(const Database& db, const QString& path) {
    const QString why = writeFile(path, [&](detail::PageSink& sink, const QString& folder) {
        return buildDatabase(db, sink, folder);
    });
    return why.isEmpty() ? Status::done() : Status::failure(why);
}

// The row sources are called while the temporary file is open, and an error from them leaves path
// untouched.
Status writeDatabase(const StreamedDatabase& db, const QString& path) {
    const QString why = writeFile(path, [&](detail::PageSink& sink, const QString& folder) {
        return buildStreamed(db, sink, folder);
    });
    return why.isEmpty() ? Status::done() : Status::failure(why);
}

}  // namespace korvel::jet
