#include "jet/jetwriter.h"

#include "jet/jetpages.h"

#include <QSaveFile>

#include <cmath>
#include <limits>
#include <optional>
#include <vector>

// The layout written here is docs/jet4-format.md; section numbers below refer
// to it. A file is built whole in memory, then written in one go.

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
constexpr int kMaxLvalRow = 4076;     // one LVAL row
constexpr int kChainPieceMax = 4072;  // data bytes of a chained LVAL row (after the next pointer)
constexpr int kMinChainPiece = 256;   // below this a piece opens a fresh page instead
constexpr quint32 kLvalOwner = 0x4C41564C;  // "LVAL" read as a little-endian uint32

bool isFixedType(quint8 type) {
    return type != kTypeText && type != kTypeMemo && type != kTypeBinary && type != kTypeOle;
}
bool isLongValueType(quint8 type) {
    return type == kTypeMemo || type == kTypeOle;
}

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
    quint32 freeMap = 0;
    std::vector<quint32> lvalPages;
};

// A checked value, ready to be laid out.
struct Cell {
    bool null = true;
    qint64 integer = 0;   // Long, Integer, Boolean (0/1)
    double real = 0;      // Double, DateTime
    QByteArray bytes;     // Text, Memo: the encoded text (§6)
    quint32 lvalRef = 0;  // Memo stored outside the row: pg_row of its (first) LVAL row
    bool chained = false;
};

struct TableSpec {
    QString name;
    bool system = false;
    std::vector<ColSpec> cols;
    qsizetype rowCount = 0;
    std::vector<Cell> cells;  // rowCount × cols.size(), row-major
    int varCount = 0;
    int fixedSize = 0;
    quint32 tdefPage = 0;
    quint32 ownedMap = 0;
    quint32 freeMap = 0;
    std::vector<quint32> dataPages;

    Cell& cell(qsizetype row, size_t col) { return cells[size_t(row) * cols.size() + col]; }
};

// Numbers columns, assigns var-table slots and fixed offsets (§4).
void layoutColumns(TableSpec& t) {
    int fixedOffset = 0;
    int varIndex = 0;
    for (size_t i = 0; i < t.cols.size(); ++i) {
        ColSpec& c = t.cols[i];
        c.number = quint16(i);
        if (isFixedType(c.type)) {
            c.flags |= kFlagFixed;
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
    c.compress = c.type == kTypeText || c.type == kTypeMemo;
    return c;
}

QString typeNameOf(const QVariant& v) {
    return v.metaType().name() ? QString::fromLatin1(v.metaType().name()) : QStringLiteral("?");
}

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
            if (const std::optional<qint64> i = integerOf(v)) {
                cell->real = double(*i);
                return {};
            }
            if (v.typeId() != QMetaType::Double && v.typeId() != QMetaType::Float)
                return QStringLiteral("expected a number, got %1").arg(typeNameOf(v));
            cell->real = v.toDouble();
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
                const QDateTime dt = v.toDateTime();
                date = dt.date();
                time = dt.time();
            } else if (v.typeId() == QMetaType::QDate) {
                date = v.toDate();
            } else {
                return QStringLiteral("expected a date and time, got %1").arg(typeNameOf(v));
            }
            if (!date.isValid() || !time.isValid())
                return QStringLiteral("not a valid date and time");
            if (date.year() < 100 || date.year() > 9999)
                return QStringLiteral("the year %1 is outside 100..9999").arg(date.year());
            cell->real = toOleDate(date, time);
            return {};
        }
        default:
            return QStringLiteral("internal: unexpected column type");
    }
}

// Checks a user table and fills its spec; every error names table/row/column.
QString prepareTable(const Table& table, TableSpec* spec) {
    const QString tableLabel = QStringLiteral("table \"%1\"").arg(table.name);
    if (table.name.isEmpty()) return QStringLiteral("a table without a name");
    if (table.name.size() > kMaxNameChars)
        return tableLabel +
               QStringLiteral(": the name is longer than %1 characters").arg(kMaxNameChars);
    if (table.columns.isEmpty()) return tableLabel + QStringLiteral(": no columns");
    if (table.columns.size() > kMaxColumns)
        return tableLabel + QStringLiteral(": %1 columns, at most %2")
                                .arg(table.columns.size())
                                .arg(kMaxColumns);
    spec->name = table.name;
    spec->cols.clear();
    for (qsizetype i = 0; i < table.columns.size(); ++i) {
        const QString& name = table.columns[i].name;
        if (name.isEmpty())
            return tableLabel + QStringLiteral(": column %1 has no name").arg(i + 1);
        if (name.size() > kMaxNameChars)
            return tableLabel +
                   QStringLiteral(", column \"%1\": the name is longer than %2 characters")
                       .arg(name)
                       .arg(kMaxNameChars);
        for (qsizetype j = 0; j < i; ++j)
            if (table.columns[j].name.compare(name, Qt::CaseInsensitive) == 0)
                return tableLabel + QStringLiteral(": two columns named \"%1\"").arg(name);
        spec->cols.push_back(userColumn(table.columns[i]));
    }
    layoutColumns(*spec);
    spec->rowCount = table.rows.size();
    spec->cells.assign(size_t(spec->rowCount) * spec->cols.size(), Cell{});
    for (qsizetype r = 0; r < table.rows.size(); ++r) {
        const Row& row = table.rows[r];
        if (row.size() != qsizetype(spec->cols.size()))
            return tableLabel + QStringLiteral(", row %1: %2 values for %3 columns")
                                    .arg(r + 1)
                                    .arg(row.size())
                                    .arg(spec->cols.size());
        for (size_t c = 0; c < spec->cols.size(); ++c) {
            const QString why = prepareCell(spec->cols[c], row[qsizetype(c)], &spec->cell(r, c));
            if (!why.isEmpty()) return cellError(table.name, r + 1, spec->cols[c].name, why);
        }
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
        c.compress = false;
        t.cols.push_back(c);
    }
    layoutColumns(t);
    return t;
}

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
        quint32 flags;
    };
    std::vector<Entry> entries = {
        {0x0F000001, 0x0F000000, QStringLiteral("Tables"), 3, 0x80000000},
        {0x0F000002, 0x0F000000, QStringLiteral("Databases"), 3, 0x80000000},
        {0x0F000003, 0x0F000000, QStringLiteral("Relationships"), 3, 0x80000000},
        {2, 0x0F000001, QStringLiteral("MSysObjects"), 1, 0x80000000},
    };
    for (const TableSpec& t : tables) entries.push_back({t.tdefPage, 0x0F000001, t.name, 1, 0});
    cat.rowCount = qsizetype(entries.size());
    cat.cells.assign(entries.size() * cat.cols.size(), Cell{});
    for (size_t r = 0; r < entries.size(); ++r) {
        const Entry& e = entries[r];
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
    for (const ColSpec& c : t.cols) {
        const QByteArray name = ucs2(c.name);
        append16(d, quint16(name.size()));
        d += name;
    }
    for (const ColSpec& c : t.cols) {
        if (!isLongValueType(c.type)) continue;
        append16(d, c.number);
        append32(d, c.ownedMap);
        append32(d, c.freeMap);
    }
    d += QByteArray("\xFF\xFF", 2);
    put32(d, 8, quint32(d.size()));
    return d;
}

// One row (§5).
QByteArray encodeRow(const TableSpec& t, qsizetype r) {
    using namespace detail;
    const size_t n = t.cols.size();
    QByteArray row;
    row.reserve(64);
    append16(row, quint16(n));
    QByteArray fixed(t.fixedSize, '\0');
    QByteArray mask((int(n) + 7) / 8, '\0');
    std::vector<quint16> varOffsets(size_t(t.varCount), 0);
    QByteArray var;
    for (size_t c = 0; c < n; ++c) {
        const ColSpec& col = t.cols[c];
        const Cell& cell = t.cells[size_t(r) * n + c];
        if (!cell.null) mask[int(c / 8)] = char(mask[int(c / 8)] | (1 << (c % 8)));
        if (col.type == kTypeBool) {
            if (cell.null || cell.integer == 0)
                mask[int(c / 8)] = char(mask[int(c / 8)] & ~(1 << (c % 8)));
            continue;
        }
        if (isFixedType(col.type)) {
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
        varOffsets[col.varIndex] = quint16(2 + t.fixedSize + var.size());
        if (cell.null) continue;
        if (isLongValueType(col.type)) {
            // §7: a 12-byte header, the bytes inline or a pointer to LVAL rows.
            const quint32 len = quint32(cell.bytes.size());
            if (cell.lvalRef == 0) {
                append32(var, len | 0x80000000u);
                append32(var, 0);
                append32(var, 0);
                var += cell.bytes;
            } else {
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
    if (t.varCount > 0) {
        append16(row, quint16(2 + t.fixedSize + var.size()));  // EOD
        for (int i = t.varCount - 1; i >= 0; --i) append16(row, varOffsets[size_t(i)]);
        append16(row, quint16(t.varCount));
    }
    row += mask;
    return row;
}

// Puts every long memo of the table's long-value columns on LVAL pages of
// their own (§7), one run of pages per column, and records the pointers.
void placeLongValues(FileBuilder& file, TableSpec& t) {
    using namespace detail;
    const size_t n = t.cols.size();
    for (size_t c = 0; c < n; ++c) {
        ColSpec& col = t.cols[c];
        if (!isLongValueType(col.type)) continue;
        qint64 current = -1;
        auto pageWithRoom = [&](int rowBytes) -> RowPage& {
            if (current < 0 || !file.rowPage(quint32(current)).fits(rowBytes)) {
                current = file.addRowPage(kLvalOwner);
                col.lvalPages.push_back(quint32(current));
            }
            return file.rowPage(quint32(current));
        };
        for (qsizetype r = 0; r < t.rowCount; ++r) {
            Cell& cell = t.cells[size_t(r) * n + c];
            if (cell.null || cell.bytes.size() <= kInlineMemoMax) continue;
            if (cell.bytes.size() <= kMaxLvalRow) {
                RowPage& page = pageWithRoom(int(cell.bytes.size()));
                const int row = page.add(cell.bytes);
                cell.lvalRef = pgRow(quint32(current), row);
                cell.chained = false;
                continue;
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
            while (from < cell.bytes.size()) {
                const qsizetype left = cell.bytes.size() - from;
                int room = current < 0 ? 0 : file.rowPage(quint32(current)).room() - 4;
                room = std::min(room, kChainPieceMax);
                if (room < std::min<qsizetype>(left, kMinChainPiece)) {
                    current = file.addRowPage(kLvalOwner);
                    col.lvalPages.push_back(quint32(current));
                    room = std::min(file.rowPage(quint32(current)).room() - 4, kChainPieceMax);
                }
                const int size = int(std::min<qsizetype>(left, room));
                const int row = file.rowPage(quint32(current)).reserve(4 + size);
                pieces.push_back({quint32(current), row, from, size});
                from += size;
            }
            for (size_t k = 0; k < pieces.size(); ++k) {
                const Piece& p = pieces[k];
                QByteArray bytes;
                bytes.reserve(4 + p.size);
                append32(bytes,
                         k + 1 < pieces.size() ? pgRow(pieces[k + 1].page, pieces[k + 1].row) : 0);
                bytes.append(cell.bytes.constData() + p.from, p.size);
                file.rowPage(p.page).fill(p.row, bytes);
            }
            cell.lvalRef = pgRow(pieces.front().page, pieces.front().row);
            cell.chained = true;
        }
    }
}

// Lays the table's rows on data pages owned by its TDEF page.
QString placeRows(FileBuilder& file, TableSpec& t) {
    using namespace detail;
    qint64 current = -1;
    for (qsizetype r = 0; r < t.rowCount; ++r) {
        const QByteArray row = encodeRow(t, r);
        if (row.size() > kMaxRowBytes)
            return QStringLiteral(
                       "table \"%1\", row %2: the row takes %3 bytes; a Jet row holds at most %4")
                .arg(t.name)
                .arg(r + 1)
                .arg(row.size())
                .arg(kMaxRowBytes);
        if (current < 0 || !file.rowPage(quint32(current)).fits(int(row.size()))) {
            current = file.addRowPage(t.tdefPage);
            t.dataPages.push_back(quint32(current));
        }
        file.rowPage(quint32(current)).add(row);
    }
    return {};
}

// Adds the TDEF pages of t (one, or a chain for a long definition).
void placeDefinition(FileBuilder& file, TableSpec& t, quint32 firstPage) {
    using namespace detail;
    const QByteArray def = tableDefinition(t);
    std::vector<QByteArray> pages;
    QByteArray first = def.left(kPageSize);
    qsizetype at = first.size();
    pages.push_back(first);
    while (at < def.size()) {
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
        const int used = int(p.size());
        put16(p, 2,
              quint16(i + 1 == pages.size() ? kPageSize - 8 - (i == 0 ? used : used - 8) : 0));
        if (i + 1 < pages.size()) put32(p, 4, firstPage + quint32(i) + 1);
        p.resize(kPageSize, '\0');
        file.setRawPage(firstPage + quint32(i), p);
    }
}

int definitionPageCount(const TableSpec& t) {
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
    const qint64 days = QDate(1899, 12, 30).daysTo(date);
    const double fraction = (time.isValid() ? time.msecsSinceStartOfDay() : 0) / 86400000.0;
    return days >= 0 ? double(days) + fraction : double(days) - fraction;
}

void fromOleDate(double value, QDate* date, QTime* time) {
    if (!std::isfinite(value) || std::fabs(value) > 3.0e6) {
        *date = QDate();
        *time = QTime();
        return;
    }
    qint64 days = qint64(std::trunc(value));
    qint64 ms = std::llround(std::fabs(value - double(days)) * 86400000.0);
    if (ms >= 86400000) {
        ms -= 86400000;
        days += 1;
    }
    *date = QDate(1899, 12, 30).addDays(days);
    *time = QTime::fromMSecsSinceStartOfDay(int(ms));
}

QByteArray encodeDatabase(const Database& db, QString* error) {
    using namespace detail;
    auto fail = [&](const QString& why) {
        if (error) *error = why;
        return QByteArray();
    };
    if (db.password.size() > kMaxPasswordChars)
        return fail(QStringLiteral("a database password of %1 characters; at most %2")
                        .arg(db.password.size())
                        .arg(kMaxPasswordChars));
    std::vector<TableSpec> tables(size_t(db.tables.size()));
    for (qsizetype i = 0; i < db.tables.size(); ++i) {
        const QString why = prepareTable(db.tables[i], &tables[size_t(i)]);
        if (!why.isEmpty()) return fail(why);
        for (qsizetype j = 0; j < i; ++j)
            if (db.tables[j].name.compare(db.tables[i].name, Qt::CaseInsensitive) == 0)
                return fail(QStringLiteral("two tables named \"%1\"").arg(db.tables[i].name));
        if (db.tables[i].name.compare(QLatin1String("MSysObjects"), Qt::CaseInsensitive) == 0)
            return fail(QStringLiteral("table \"%1\": the name belongs to the catalog")
                            .arg(db.tables[i].name));
    }
    const QDateTime created = db.created.isValid() ? db.created : QDateTime::currentDateTime();
    const double createdOle = toOleDate(created.date(), created.time());

    // Pages 0..3 (§8): header, global usage map, catalog TDEF, usage-map rows.
    FileBuilder file;
    file.addRawPage();   // 0, filled last
    file.addRowPage(1);  // 1, the global usage map, filled last
    TableSpec catalog = catalogSpec();
    catalog.tdefPage = file.addRawPage();  // 2

    UsageMaps maps(file);
    auto reserveMaps = [&](TableSpec& t) {
        t.ownedMap = maps.reserve();
        t.freeMap = maps.reserve();
        for (ColSpec& c : t.cols) {
            if (!isLongValueType(c.type)) continue;
            c.ownedMap = maps.reserve();
            c.freeMap = maps.reserve();
        }
    };
    reserveMaps(catalog);
    for (TableSpec& t : tables) reserveMaps(t);

    for (TableSpec& t : tables) {
        const int count = definitionPageCount(t);
        t.tdefPage = file.addRawPage();
        for (int i = 1; i < count; ++i) file.addRawPage();
    }
    for (TableSpec& t : tables) {
        placeLongValues(file, t);
        const QString why = placeRows(file, t);
        if (!why.isEmpty()) return fail(why);
    }
    fillCatalog(catalog, tables, createdOle);
    placeRows(file, catalog);

    // Definitions last: they carry the row counts and map pointers.
    placeDefinition(file, catalog, catalog.tdefPage);
    for (TableSpec& t : tables) placeDefinition(file, t, t.tdefPage);

    auto fillMaps = [&](const TableSpec& t) -> QString {
        QString why = maps.fill(t.ownedMap, t.dataPages);
        if (why.isEmpty()) why = maps.fill(t.freeMap, {});
        for (const ColSpec& c : t.cols) {
            if (!isLongValueType(c.type) || !why.isEmpty()) continue;
            why = maps.fill(c.ownedMap, c.lvalPages);
            if (why.isEmpty()) why = maps.fill(c.freeMap, {});
        }
        return why;
    };
    QString why = fillMaps(catalog);
    for (const TableSpec& t : tables)
        if (why.isEmpty()) why = fillMaps(t);
    if (!why.isEmpty()) return fail(why);

    fillGlobalMap(file);
    file.setRawPage(0, headerPage(db.password, createdOle));
    return file.bytes();
}

QString writeDatabase(const Database& db, const QString& path) {
    QString error;
    const QByteArray bytes = encodeDatabase(db, &error);
    if (bytes.isEmpty()) return error.isEmpty() ? QStringLiteral("nothing to write") : error;
    QSaveFile out(path);
    out.setDirectWriteFallback(false);
    if (!out.open(QIODevice::WriteOnly))
        return QStringLiteral("cannot write %1: %2").arg(path, out.errorString());
    if (out.write(bytes) != bytes.size()) {
        const QString why = out.errorString();
        out.cancelWriting();
        return QStringLiteral("cannot write %1: %2").arg(path, why);
    }
    if (!out.commit()) return QStringLiteral("cannot write %1: %2").arg(path, out.errorString());
    return {};
}

}  // namespace korvel::jet
