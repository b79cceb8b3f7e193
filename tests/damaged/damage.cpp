/*
 * Works on Jet 4 database files held as byte arrays: it parses enough of the page layout to find
 * tables, rows and long values, then changes chosen bytes to make damaged copies. Data flows from
 * the catalog on page 2 to a table's definition page, to the data pages that name that definition
 * as owner, to the rows split into fields. The named damages return an error text, empty on
 * success, and edit the caller's array. Mutator does the parsing once for a healthy file and then
 * derives any number of mutants from a seed and an index. Random choices come from mt19937 with
 * plain modulo, so the order of draws is part of what a seed means.
 */
#include "damage.h"

#include "jet/jetwriter.h"

#include <QFile>
#include <QSet>
#include <QTimeZone>

#include <optional>
#include <random>

namespace korvel::test::damage {

namespace {

// The low 13 bits of a row's slot are its start within the page; the upper three are flags. Twelve
// bits would not do: with 4096-byte pages, an empty row at the page's end starts at 4096, which
// needs bit 12.
constexpr int kRowMask = 0x1FFF;
// The page of the catalog table's own definition. Like other tables, its data pages carry this
// number as their owner, so tableRows() finds the catalog's rows with it too.
constexpr int kCatalogPage = 2;

// The cast matters because char may be signed: a byte 0xFF must read as 255, not -1. The readers
// here leave bounds to the caller, who has to know that the offset lies in the array.
quint8 u8(const QByteArray& b, qsizetype at) {
    return quint8(b.at(at));
}
// Numbers in the file are little-endian: the bytes 34 12 read as 0x1234.
quint16 u16(const QByteArray& b, qsizetype at) {
    return quint16(u8(b, at) | (u8(b, at + 1) << 8));
}
quint32 u32(const QByteArray& b, qsizetype at) {
    return quint32(u16(b, at)) | (quint32(u16(b, at + 2)) << 16);
}
// Overwrites two existing bytes, low byte first, and leaves the array's size alone, so offsets
// computed earlier stay valid.
void put16(QByteArray& b, qsizetype at, quint16 v) {
    b[at] = char(v & 0xFF);
    b[at + 1] = char(v >> 8);
}
void put32(QByteArray& b, qsizetype at, quint32 v) {
    put16(b, at, quint16(v & 0xFFFF));
    put16(b, at + 2, quint16(v >> 16));
}
QByteArray le16(quint16 v) {
    QByteArray b(2, 0);
    put16(b, 0, v);
    return b;
}
QByteArray le32(quint32 v) {
    QByteArray b(4, 0);
    put32(b, 0, v);
    return b;
}

// Widened before the multiplication, so that a large page number does not overflow int.
qsizetype pageAt(int page) {
    return qsizetype(page) * kPageSize;
}
// Counts whole pages; a partial page at the end of a cut file is left out, so a page below this
// count can be read to its last byte.
int pageCount(const QByteArray& file) {
    return int(file.size() / kPageSize);
}

// One column of a definition. A fixed column's value lies at fixedOffset in a row's fixed area;
// another column's is field varIndex of the variable ones. number is the column's bit in the row's
// null mask.
struct ColumnDef {
    QString name;
    int type = 0;
    int number = 0;
    int varIndex = 0;
    int fixedOffset = 0;
    int size = 0;
    bool fixed = false;
};

struct TableDef {
    int numVarCols = 0;
    int numCols = 0;
    // A pointer to a row, in the form long values use too: the page in the upper 24 bits, the row
    // in the low 8. 0x1205 is row 5 of page 0x12.
    quint32 usageMap = 0;
    QList<ColumnDef> columns;
    // The result points into columns, so it lives no longer than this TableDef and is null when no
    // name matches.
    const ColumnDef* column(const QString& name) const {
        for (const ColumnDef& c : columns)
            if (c.name.compare(name, Qt::CaseInsensitive) == 0) return &c;
        return nullptr;
    }
};

// Text that starts with FF FE is compressed: one byte per character, with a zero byte switching
// between that and two-byte characters. FF FE 41 00 16 04 gives "A", then the zero switches, then
// U+0416. Without the mark the whole text is two-byte characters.
QString decodeText(const QByteArray& raw) {
    if (raw.size() >= 2 && u8(raw, 0) == 0xFF && u8(raw, 1) == 0xFE) {
        QString out;
        bool compressed = true;
        qsizetype i = 2;
        while (i < raw.size()) {
            if (u8(raw, i) == 0) {
                compressed = !compressed;
                ++i;
            } else if (compressed) {
                out += QChar(u8(raw, i++));
            } else if (i + 1 < raw.size()) {
                out += QChar(u16(raw, i));
                i += 2;
            } else {
                // One byte is left where a two-byte character is expected: what was decoded so far
                // is the result.
                break;
            }
        }
        return out;
    }
    QString out;
    for (qsizetype i = 0; i + 1 < raw.size(); i += 2) out += QChar(u16(raw, i));
    return out;
}

// The definition of the table whose TDEF starts at page, continuation pages
// joined (each adds the bytes after its 8-byte header).
std::optional<TableDef> readTableDef(const QByteArray& file, int page, QString* error) {
    // The page must be whole and inside the file before its type byte is read; 0x02 is the type of
    // a definition page.
    if (page <= 0 || page >= pageCount(file) || u8(file, pageAt(page)) != 0x02) {
        *error = QStringLiteral("page %1 is not a table definition").arg(page);
        return std::nullopt;
    }
    QByteArray def = file.mid(pageAt(page), kPageSize);
    quint32 next = u32(def, 4);
    // Bytes 4 to 7 of a definition page name its continuation, 0 for none. The guard ends the walk
    // after 64 pages, so a definition whose pages link in a circle cannot hang it.
    for (int guard = 0; next != 0 && guard < 64; ++guard) {
        if (int(next) >= pageCount(file)) {
            *error = QStringLiteral("definition continues past the end of the file");
            return std::nullopt;
        }
        def += file.mid(pageAt(int(next)) + 8, kPageSize - 8);
        next = u32(file, pageAt(int(next)) + 4);
    }
    TableDef t;
    t.numVarCols = u16(def, 43);
    t.numCols = u16(def, 45);
    const int realIndexes = int(u32(def, 51));
    t.usageMap = u32(def, 55);
    // The column entries follow a 63-byte head and 12 bytes per real index: with 2 indexes the
    // first entry is at 63 + 24 = 87.
    qsizetype at = 63 + qsizetype(12) * realIndexes;
    // Checked for the 25-byte entries as a whole, so the loop below needs no bounds of its own. A
    // negative index count would place the entries inside the head.
    if (t.numCols <= 0 || realIndexes < 0 || at + qsizetype(25) * t.numCols > def.size()) {
        *error = QStringLiteral("definition at page %1 is malformed").arg(page);
        return std::nullopt;
    }
    // Leaves `at` just past the last entry, which is where the names begin.
    for (int i = 0; i < t.numCols; ++i, at += 25) {
        ColumnDef c;
        c.type = u8(def, at);
        c.number = u16(def, at + 5);
        c.varIndex = u16(def, at + 7);
        c.fixed = (u8(def, at + 15) & 0x01) != 0;
        c.fixedOffset = u16(def, at + 21);
        c.size = u16(def, at + 23);
        t.columns.append(c);
    }
    // The names follow in the order of the entries, each with its length in bytes before it. A
    // name that runs past the end is shortened by mid(); the next column then fails the length
    // check.
    for (ColumnDef& c : t.columns) {
        if (at + 2 > def.size()) {
            *error = QStringLiteral("column names cut short at page %1").arg(page);
            return std::nullopt;
        }
        const int len = u16(def, at);
        c.name = decodeText(def.mid(at + 2, len));
        at += 2 + len;
    }
    return t;
}

// start and end are a half-open range of offsets within the page: end is the first byte after the
// row.
struct RowPlace {
    int page = 0;
    int row = 0;
    int start = 0;  // within the page, flags removed
    int end = 0;
};

// The live rows of the data pages that belong to the table at tdefPage.
QList<RowPlace> tableRows(const QByteArray& file, int tdefPage) {
    QList<RowPlace> rows;
    // Page 0 is the file's header and holds no rows.
    for (int p = 1; p < pageCount(file); ++p) {
        const qsizetype base = pageAt(p);
        // Type 0x01 is a data page, and bytes 4 to 7 name its owner. Long-value pages have the
        // same type but the letters LVAL in that place, so they do not match a table's page
        // number.
        if (u8(file, base) != 0x01 || u32(file, base + 4) != quint32(tdefPage)) continue;
        const int n = u16(file, base + 12);
        // The second condition keeps the slot reads inside the page even when the row count is
        // nonsense.
        for (int r = 0; r < n && 14 + 2 * r + 2 <= kPageSize; ++r) {
            const quint16 raw = u16(file, base + 14 + 2 * r);
            const int start = raw & kRowMask;
            // Rows are packed from the page's end downwards, so a row ends where the one before it
            // starts. With starts 4000 and 3900 on a 4096-byte page, row 0 is 4000 to 4096 and row
            // 1 is 3900 to 4000.
            const int end = r == 0 ? kPageSize : (u16(file, base + 14 + 2 * (r - 1)) & kRowMask);
            // Rows with either of the top two flags are left out, and so are empty ones. Their
            // slots still count as the end of the row that follows, which is why the end is read
            // from the slot and not from the last row kept.
            if ((raw & 0xC000) != 0 || start >= end || end > kPageSize) continue;
            rows.append({p, r, start, end});
        }
    }
    return rows;
}

// A Jet 4 row split into its parts, for rewriting one variable field.
struct RowParts {
    quint16 columnCount = 0;
    QByteArray fixedArea;
    QList<QByteArray> varFields;
    QList<int> varOffsets;  // where each variable field starts in the row
    QByteArray nullMask;
};

// Reads the row from its end: the null mask, before it the number v of variable fields, before
// that v + 1 offsets in reverse order. In a 40-byte row of 5 columns the mask is byte 39, v is at
// 37, offset 0 at 35, offset 1 at 33. The row must come from a table with variable columns, since
// others store no such count.
std::optional<RowParts> splitRow(const QByteArray& row) {
    if (row.size() < 2) return std::nullopt;
    RowParts parts;
    parts.columnCount = u16(row, 0);
    const int maskSize = (parts.columnCount + 7) / 8;
    const qsizetype end = row.size();
    if (end < 2 + maskSize + 2) return std::nullopt;
    parts.nullMask = row.mid(end - maskSize);
    const int v = u16(row, end - maskSize - 2);
    QList<int> offsets;
    // One more offset than fields: the last one is the end of the variable data and gives the last
    // field its length.
    for (int i = 0; i <= v; ++i) {
        const qsizetype at = end - maskSize - 4 - 2 * i;
        // Stops a nonsense v as soon as its offsets would reach into the column count at the row's
        // start.
        if (at < 2) return std::nullopt;
        offsets.append(u16(row, at));
    }
    // Ascending offsets inside the row are what make the field lengths below non-negative and the
    // fields readable.
    for (int i = 0; i < v; ++i)
        if (offsets[i] > offsets[i + 1] || offsets[i + 1] > end) return std::nullopt;
    if (offsets.value(0, 2) < 2) return std::nullopt;
    // The fixed area runs from after the column count to the first variable field; with v = 0 the
    // single offset, the end of the data, bounds it.
    parts.fixedArea = row.mid(2, offsets.value(0, 2) - 2);
    for (int i = 0; i < v; ++i) {
        parts.varFields.append(row.mid(offsets[i], offsets[i + 1] - offsets[i]));
        parts.varOffsets.append(offsets[i]);
    }
    return parts;
}

// The inverse of splitRow(). Offsets are worked out afresh from the field sizes and varOffsets is
// ignored, so a field may be replaced by one of another length. A fixed area of 8 bytes and fields
// of 3 and 5 bytes give offsets 10 and 13 and the end 18, written as 18, 13, 10, then the count 2.
QByteArray joinRow(const RowParts& parts) {
    QByteArray row = le16(parts.columnCount) + parts.fixedArea;
    QList<int> offsets;
    for (const QByteArray& f : parts.varFields) {
        offsets.append(int(row.size()));
        row += f;
    }
    row += le16(quint16(row.size()));  // end of the variable data
    // Last field first, so that offset 0 ends up next to the count, where splitRow() looks for it.
    for (qsizetype i = offsets.size() - 1; i >= 0; --i) row += le16(quint16(offsets[i]));
    row += le16(quint16(parts.varFields.size()));
    row += parts.nullMask;
    return row;
}

// Replaces row `row` of data page `page` by bytes and packs the page again.
QString replaceRow(QByteArray& file, int page, int row, const QByteArray& bytes) {
    // The page is rebuilt in a separate buffer and copied over the old one at the very end, so a
    // failure on the way leaves the file as it was.
    const qsizetype base = pageAt(page);
    const int n = u16(file, base + 12);
    QList<QByteArray> rows;
    QList<quint16> flags;
    // Flagged rows are collected too: other structures name a row by its number, so no slot may
    // disappear or move up.
    for (int r = 0; r < n; ++r) {
        const quint16 raw = u16(file, base + 14 + 2 * r);
        const int start = raw & kRowMask;
        const int end = r == 0 ? kPageSize : (u16(file, base + 14 + 2 * (r - 1)) & kRowMask);
        // A row of length 0 (start equal to end) is allowed here; a start beyond the end would
        // give a negative length.
        if (start > end) return QStringLiteral("page %1 has overlapping rows").arg(page);
        rows.append(r == row ? bytes : file.mid(base + start, end - start));
        // 0xE000 keeps the three flag bits, which are put back on the row's new start below.
        flags.append(raw & 0xE000);
    }
    int pos = kPageSize;
    QByteArray body(kPageSize, 0);
    QList<quint16> offsets;
    for (int r = 0; r < n; ++r) {
        pos -= int(rows[r].size());
        // The slot array ends at 14 + 2 * n, and the rows, growing down from the page's end, must
        // not run into it.
        if (pos < 14 + 2 * n) return QStringLiteral("row does not fit on page %1").arg(page);
        body.replace(pos, rows[r].size(), rows[r]);
        offsets.append(quint16(pos) | flags[r]);
    }
    // The 14-byte head is copied whole, which keeps type, owner and row count; the slots and the
    // free space are then written for the new layout.
    body.replace(0, 14, file.mid(base, 14));
    for (int r = 0; r < n; ++r) put16(body, 14 + 2 * r, offsets[r]);
    // Free space is the gap between the slots and the lowest row: with 2 rows, the lower one at
    // 3900, it is 3900 - 18 = 3882.
    put16(body, 2, quint16(pos - (14 + 2 * n)));
    file.replace(base, kPageSize, body);
    return {};
}

// Appends a long-value page holding one row; returns its page number.
int appendLvalPage(QByteArray& file, const QByteArray& row) {
    // A file that ends in a partial page is filled up with zeros first, or the new page would not
    // start on a page boundary.
    if (file.size() % kPageSize != 0)
        file.append(QByteArray(kPageSize - file.size() % kPageSize, 0));
    const int page = pageCount(file);
    QByteArray p(kPageSize, 0);
    p[0] = 0x01;
    p[1] = 0x01;
    p.replace(4, 4, QByteArrayLiteral("LVAL"));
    // One row, so 14 bytes of head and one 2-byte slot: the row may take at most kPageSize - 16
    // bytes. A row of 100 bytes on a 4096-byte page starts at 3996 and leaves 3980 free.
    put16(p, 12, 1);
    const int start = kPageSize - int(row.size());
    put16(p, 14, quint16(start));
    put16(p, 2, quint16(start - 16));
    p.replace(start, row.size(), row);
    file.append(p);
    return page;
}

// Type 1 is a table in the catalog. error must not be null; the catalog's own error, if there is
// one, is kept in preference to the "no table" text.
std::optional<CatalogEntry> findTable(const QByteArray& file, const QString& table,
                                      QString* error) {
    const QList<CatalogEntry> entries = readCatalog(file, error);
    for (const CatalogEntry& e : entries)
        if (e.type == 1 && e.name.compare(table, Qt::CaseInsensitive) == 0) return e;
    if (error->isEmpty()) *error = QStringLiteral("no table \"%1\" in the catalog").arg(table);
    return std::nullopt;
}

// Gives the table's catalog row the LvProp value `value` (the field's bytes,
// long-value header included).
QString setLvProp(QByteArray& file, const QString& table, const QByteArray& value) {
    // Splits the table's catalog row, swaps one variable field, marks it present and repacks the
    // page. It fails when the longer row no longer fits on its page, so values put here have to be
    // small.
    QString error;
    const std::optional<CatalogEntry> entry = findTable(file, table, &error);
    if (!entry) return error;
    const std::optional<TableDef> catalog = readTableDef(file, kCatalogPage, &error);
    if (!catalog) return error;
    const ColumnDef* lvProp = catalog->column(QStringLiteral("LvProp"));
    if (!lvProp || lvProp->fixed) return QStringLiteral("the catalog has no LvProp column");
    const qsizetype base = pageAt(entry->page);
    // The entry gives only page and row number, so the row's bounds are read from the slots again,
    // as in tableRows().
    const quint16 raw = u16(file, base + 14 + 2 * entry->row);
    const int start = raw & kRowMask;
    const int end =
        entry->row == 0 ? kPageSize : (u16(file, base + 14 + 2 * (entry->row - 1)) & kRowMask);
    std::optional<RowParts> parts = splitRow(file.mid(base + start, end - start));
    if (!parts) return QStringLiteral("the catalog row of \"%1\" cannot be split").arg(table);
    while (parts->varFields.size() <= lvProp->varIndex) parts->varFields.append(QByteArray());
    // A row may store fewer variable fields than the table has; the empty fields added above give
    // the following index a place.
    parts->varFields[lvProp->varIndex] = value;
    // A set bit in the null mask means the column has a value. Column 10 is bit 2 of byte 1.
    // Without it a reader would take the new value for null.
    const int bit = lvProp->number;
    if (bit / 8 >= parts->nullMask.size())
        return QStringLiteral("the catalog row's null mask is too short");
    parts->nullMask[bit / 8] = char(u8(parts->nullMask, bit / 8) | (1 << (bit % 8)));
    return replaceRow(file, entry->page, entry->row, joinRow(*parts));
}

QByteArray ucs2(const QString& s) {
    QByteArray out;
    for (QChar c : s) out += le16(c.unicode());
    return out;
}

// "MR2" and a block of names with one name, as Access starts a property blob.
QByteArray propertyHeaderAndNames() {
    // The name block's length counts its own 4 bytes and the 2-byte type. "Description" is 22
    // bytes, 24 with its length word, so the block says 30 and the blob so far is 4 + 30 = 34
    // bytes.
    const QByteArray name = ucs2(QStringLiteral("Description"));
    const QByteArray names = le16(quint16(name.size())) + name;
    return QByteArrayLiteral("MR2\0") + le32(quint32(6 + names.size())) + le16(0x80) + names;
}

}  // namespace

// error may be null. It is cleared at the start, so an empty text afterwards means the catalog was
// read, even if the list is empty.
QList<CatalogEntry> readCatalog(const QByteArray& file, QString* error) {
    QString local;
    QString* err = error ? error : &local;
    err->clear();
    // Three whole pages are the least that contain page 2.
    if (file.size() < 3 * kPageSize) {
        *err = QStringLiteral("file too short for a catalog");
        return {};
    }
    const std::optional<TableDef> def = readTableDef(file, kCatalogPage, err);
    if (!def) return {};
    const ColumnDef* id = def->column(QStringLiteral("Id"));
    const ColumnDef* name = def->column(QStringLiteral("Name"));
    const ColumnDef* type = def->column(QStringLiteral("Type"));
    const ColumnDef* flags = def->column(QStringLiteral("Flags"));
    // The checks on fixed and variable matter as much as the names: below, Id, Type and Flags are
    // taken from the row's fixed area and Name from its variable fields.
    if (!id || !name || !type || !flags || !id->fixed || !type->fixed || !flags->fixed ||
        name->fixed) {
        *err = QStringLiteral("catalog columns missing");
        return {};
    }
    QList<CatalogEntry> entries;
    for (const RowPlace& place : tableRows(file, kCatalogPage)) {
        const QByteArray row = file.mid(pageAt(place.page) + place.start, place.end - place.start);
        const std::optional<RowParts> parts = splitRow(row);
        // A row that cannot be split, or whose fixed area ends before Flags does, is left out
        // without an error.
        if (!parts || parts->fixedArea.size() < flags->fixedOffset + 4) continue;
        CatalogEntry e;
        // The low 24 bits of a table's Id are the page of its definition.
        e.tdefPage = int(u32(parts->fixedArea, id->fixedOffset) & 0xFFFFFF);
        e.type = u16(parts->fixedArea, type->fixedOffset) & 0x7F;
        e.flags = u32(parts->fixedArea, flags->fixedOffset);
        e.name = decodeText(parts->varFields.value(name->varIndex));
        // page and row say where the catalog row itself lies, not the table's data; setLvProp()
        // uses them to rewrite that row.
        e.page = place.page;
        e.row = place.row;
        entries.append(e);
    }
    return entries;
}

// Leaves the existing map row in place and points the definition at a new, empty row on the same
// page. The file keeps its size and no row moves.
QString zeroUsageMap(QByteArray& file, const QString& table) {
    QString error;
    const std::optional<CatalogEntry> entry = findTable(file, table, &error);
    if (!entry) return error;
    const std::optional<TableDef> def = readTableDef(file, entry->tdefPage, &error);
    if (!def) return error;
    const int mapPage = int(def->usageMap >> 8);
    if (mapPage <= 0 || mapPage >= pageCount(file))
        return QStringLiteral("usage map of \"%1\" points outside the file").arg(table);
    const qsizetype base = pageAt(mapPage);
    const int n = u16(file, base + 12);
    // The new row has no bytes but needs a slot: with n = 2 rows the slots will end at 14 + 6 =
    // 20, which must not pass the start of the last row. With no row on the page there is no start
    // to copy.
    if (n == 0 || 14 + 2 * (n + 1) > (u16(file, base + 14 + 2 * (n - 1)) & kRowMask))
        return QStringLiteral("no room for an empty row on page %1").arg(mapPage);
    // A new last row that starts where the one before it starts: length 0.
    put16(file, base + 14 + 2 * n, u16(file, base + 14 + 2 * (n - 1)) & kRowMask);
    put16(file, base + 12, quint16(n + 1));
    // Offset 55 is where readTableDef() reads the map pointer; the new row's number goes into its
    // low byte.
    put32(file, pageAt(entry->tdefPage) + 55, (quint32(mapPage) << 8) | quint32(n));
    return {};
}

QString zeroLengthPropertyRecord(QByteArray& file, const QString& table) {
    // A value block (type 0) whose length field says 0, then room that a
    // reader may look at while it parses the block's head.
    const QByteArray blob = propertyHeaderAndNames() + le32(0) + le16(0x00) + QByteArray(32, 0);
    // A long value's 12-byte head is its length with the kind in the top bits, a page-and-row
    // pointer and four more bytes. The bit 0x80000000 says the data follows in the row itself, so
    // the pointer stays 0.
    const QByteArray value = le32(quint32(blob.size()) | 0x80000000u) + le32(0) + le32(0) + blob;
    return setLvProp(file, table, value);
}

QString cyclicPropertyChain(QByteArray& file, const QString& table) {
    const QByteArray blob = propertyHeaderAndNames();
    // The new row has to contain its own address, so the page number is worked out before the page
    // exists. A partial last page will be filled up and counted, hence the 1. The comparison below
    // confirms the guess.
    const int page = pageCount(file) + (file.size() % kPageSize ? 1 : 0);
    // Page 500 gives 0x1F400.
    const quint32 self = quint32(page) << 8;  // row 0 of the new page
    if (appendLvalPage(file, le32(self) + blob) != page)
        return QStringLiteral("long-value page landed elsewhere");
    // A chain (no flag bits) whose first piece is the self-linked row.
    const QByteArray value = le32(quint32(blob.size())) + le32(self) + le32(0);
    // The field in the catalog is just the 12-byte head. The stated length is that of one piece,
    // while the piece's next pointer never becomes 0, so following pointers alone does not end.
    return setLvProp(file, table, value);
}

// A well-formed inline value: length and head are right, and only the blob's first four bytes
// differ from the "MR2" signature.
QString foreignPropertyBlob(QByteArray& file, const QString& table) {
    const QByteArray blob = QByteArrayLiteral("XYZ\0not a property blob");
    const QByteArray value = le32(quint32(blob.size()) | 0x80000000u) + le32(0) + le32(0) + blob;
    return setLvProp(file, table, value);
}

// Changes the first value found outside its row and returns; other values stay as they were. The
// edits are made in place, so no row moves and no length changes.
QString cyclicMemoChain(QByteArray& file, const QString& table, const QString& column) {
    QString error;
    const std::optional<CatalogEntry> entry = findTable(file, table, &error);
    if (!entry) return error;
    const std::optional<TableDef> def = readTableDef(file, entry->tdefPage, &error);
    if (!def) return error;
    const ColumnDef* col = def->column(column);
    // 0x0C is the memo type and 0x0B the OLE type; both keep their values in the same long-value
    // form.
    if (!col || (col->type != 0x0C && col->type != 0x0B))
        return QStringLiteral("no memo or OLE column \"%1\" in \"%2\"").arg(column, table);
    for (const RowPlace& place : tableRows(file, entry->tdefPage)) {
        const qsizetype rowAt = pageAt(place.page) + place.start;
        const std::optional<RowParts> parts = splitRow(file.mid(rowAt, place.end - place.start));
        if (!parts || col->varIndex >= parts->varFields.size()) continue;
        const QByteArray field = parts->varFields[col->varIndex];
        if (field.size() < 12) continue;
        const quint32 head = u32(field, 0);
        const quint8 kind = quint8(head >> 24);
        // The top byte of the head is the kind: 0x40 for a value in one long-value row, 0x00 for a
        // chain of rows.
        if (kind != 0x40 && kind != 0x00) continue;  // inline values have no chain
        const quint32 pgRow = u32(field, 4);
        const int lvalPage = int(pgRow >> 8);
        const int lvalRow = int(pgRow & 0xFF);
        if (lvalPage <= 0 || lvalPage >= pageCount(file)) continue;
        const qsizetype inRow = parts->varOffsets[col->varIndex];
        const qsizetype lvalBase = pageAt(lvalPage);
        if (lvalRow >= u16(file, lvalBase + 12)) continue;
        // The pointer came from the file, so its page and row number were checked above before
        // this slot is read.
        const int lvalStart = u16(file, lvalBase + 14 + 2 * lvalRow) & kRowMask;
        // The piece's next pointer names the piece itself; the value becomes
        // a chain so that readers follow it.
        put32(file, lvalBase + lvalStart, pgRow);
        // Clearing the top byte keeps the length: 0x40003000 becomes 0x00003000. Without this a
        // one-row value would be read as plain data and the pointer just written would be ignored.
        put32(file, rowAt + inRow, head & 0x00FFFFFFu);
        return {};
    }
    return QStringLiteral("no value of \"%1\" kept outside its row").arg(column);
}

// -1 stands for two things: no such column, or a fixed column, which tableBytes() stores with -1.
int TableBytes::varIndex(const QString& column) const {
    for (const auto& [name, index] : varIndexes)
        if (name.compare(column, Qt::CaseInsensitive) == 0) return index;
    return -1;
}

// Gives places as offsets in the whole file, not within a page, for tests that change single
// bytes. error must not be null; when it is set, the result is empty.
TableBytes tableBytes(const QByteArray& file, const QString& table, QString* error) {
    TableBytes out;
    const std::optional<CatalogEntry> entry = findTable(file, table, error);
    if (!entry) return out;
    const std::optional<TableDef> def = readTableDef(file, entry->tdefPage, error);
    if (!def) return out;
    out.definition = pageAt(entry->tdefPage);
    for (const ColumnDef& c : def->columns)
        out.varIndexes.append({c.name, c.fixed ? -1 : c.varIndex});
    const int mapPage = int(def->usageMap >> 8);
    const int mapRow = int(def->usageMap & 0xFF);
    // If the map pointer leads nowhere, the usage map's fields keep their defaults and the rest is
    // still filled in.
    if (mapPage > 0 && mapPage < pageCount(file) && mapRow < u16(file, pageAt(mapPage) + 12)) {
        const qsizetype base = pageAt(mapPage);
        out.usageMap = base + (u16(file, base + 14 + 2 * mapRow) & kRowMask);
        out.usageMapEnd =
            base + (mapRow == 0 ? kPageSize : (u16(file, base + 14 + 2 * (mapRow - 1)) & kRowMask));
    }
    for (const RowPlace& r : tableRows(file, entry->tdefPage)) {
        RowBytes row;
        row.page = r.page;
        row.row = r.row;
        row.slot = pageAt(r.page) + 14 + 2 * r.row;
        row.start = pageAt(r.page) + r.start;
        row.end = pageAt(r.page) + r.end;
        // Rows of a table without variable columns store no field count, so varCount keeps its
        // default for them.
        if (def->numVarCols > 0) {
            const int mask = (u16(file, row.start) + 7) / 8;
            // The offset of the count in the file, not the count itself. A row of 5 columns that
            // ends at 8192 has a 1-byte mask and its count at 8189.
            row.varCount = row.end - mask - 2;
        }
        out.rows.append(row);
    }
    return out;
}

quint16 get16(const QByteArray& file, qsizetype at) {
    return u16(file, at);
}

void set16(QByteArray& file, qsizetype at, quint16 value) {
    put16(file, at, value);
}

// Links the file's long-value rows into a single chain, those of other tables included, and points
// the column's values at its start. Each such value then reads as the data of the whole chain.
// Values of other tables lose their meaning, since the first 4 bytes of each linked row are
// overwritten.
QString memosIntoOneChain(QByteArray& file, const QString& table, const QString& column,
                          int* values) {
    QString error;
    const std::optional<CatalogEntry> entry = findTable(file, table, &error);
    if (!entry) return error;
    const std::optional<TableDef> def = readTableDef(file, entry->tdefPage, &error);
    if (!def) return error;
    const ColumnDef* col = def->column(column);
    if (!col || col->type != 0x0C)
        return QStringLiteral("no memo column \"%1\" in \"%2\"").arg(column, table);
    // The long-value rows, in file order: each names the next.
    QList<qsizetype> pieces;  // where each row starts in the file
    QList<quint32> places;    // its page and row
    for (int p = 1; p < pageCount(file); ++p) {
        const qsizetype base = pageAt(p);
        if (u8(file, base) != 0x01 || file.mid(base + 4, 4) != "LVAL") continue;
        const int n = u16(file, base + 12);
        // A pointer has 8 bits for the row, so rows from 256 on could not be named by the piece
        // before them.
        for (int r = 0; r < n && r < 256 && 14 + 2 * r + 2 <= kPageSize; ++r) {
            const quint16 raw = u16(file, base + 14 + 2 * r);
            const int start = raw & kRowMask;
            const int end = r == 0 ? kPageSize : (u16(file, base + 14 + 2 * (r - 1)) & kRowMask);
            // A piece needs at least 4 bytes to hold the pointer to the next one.
            if ((raw & 0xC000) != 0 || end - start < 4 || end > kPageSize) continue;
            pieces.append(base + start);
            places.append((quint32(p) << 8) | quint32(r));
        }
    }
    if (pieces.isEmpty()) return QStringLiteral("the file has no long-value rows");
    // Rows 0 and 1 of page 10 and row 0 of page 12 get the pointers 0xA01, 0xC00 and 0. The 0 ends
    // the chain, so it is long but finite.
    for (qsizetype i = 0; i < pieces.size(); ++i)
        put32(file, pieces[i], i + 1 < pieces.size() ? places[i + 1] : 0);
    int count = 0;
    for (const RowPlace& place : tableRows(file, entry->tdefPage)) {
        const qsizetype rowAt = pageAt(place.page) + place.start;
        const std::optional<RowParts> parts = splitRow(file.mid(rowAt, place.end - place.start));
        if (!parts || col->varIndex >= parts->varFields.size()) continue;
        // A null memo has an empty field with no head to rewrite. Values kept inline do have one
        // and are redirected like the others.
        if (parts->varFields[col->varIndex].size() < 12) continue;
        const qsizetype at = rowAt + parts->varOffsets[col->varIndex];
        put32(file, at, 0x3FFFFFFFu);  // a chain (no flag bits), of the largest length
        put32(file, at + 4, places.first());
        ++count;
    }
    // The count is reported even when it is 0 and an error is returned; by then the long-value
    // rows have already been linked.
    if (values) *values = count;
    return count > 0 ? QString() : QStringLiteral("no value of \"%1\" to point").arg(column);
}

// A length outside the file is brought into range: a negative one gives an empty array, one past
// the end the whole file.
QByteArray truncated(const QByteArray& file, qsizetype length) {
    return file.left(qBound<qsizetype>(0, length, file.size()));
}

QByteArray flipped(const QByteArray& file, quint32 seed, int count) {
    QByteArray out = file;
    // The modulo below needs a size other than 0.
    if (out.isEmpty()) return out;
    // mt19937's output is fixed by the standard (its distributions are not),
    // so a seed replays the same damage with any standard library.
    std::mt19937 gen(seed);
    for (int i = 0; i < count; ++i) {
        const qsizetype at = qsizetype(gen() % quint64(out.size()));
        // The value XORed in is 1 to 255, never 0, so a single flip does change its byte. Two
        // flips may still land on the same byte.
        out[at] = char(u8(out, at) ^ (1 + gen() % 255));
    }
    return out;
}

QByteArray sampleBase() {
    using namespace korvel::jet;
    Database db;
    // A constant, so that the creation time does not make the bytes differ from run to run.
    db.created = QDateTime(QDate(2024, 3, 1), QTime(9, 30), QTimeZone::utc());
    // The list table: each row pairs a display name with the name of one of the tables built
    // below.
    Table list{QStringLiteral("Base_ID"),
               {{QStringLiteral("BD_Name"), ColumnType::Text},
                {QStringLiteral("BD_Table"), ColumnType::Text}},
               {{QStringLiteral("Супы"), QStringLiteral("Soups")},
                {QStringLiteral("Салаты"), QStringLiteral("Salads")}}};
    db.tables.append(list);
    for (const QString& name : {QStringLiteral("Soups"), QStringLiteral("Salads")}) {
        Table t{name,
                {{QStringLiteral("l1"), ColumnType::Text},
                 {QStringLiteral("l2"), ColumnType::Long},
                 {QStringLiteral("l3"), ColumnType::Double},
                 {QStringLiteral("l4"), ColumnType::Boolean},
                 {QStringLiteral("l5"), ColumnType::Memo}},
                {}};
        for (int i = 0; i < 40; ++i) {
            // Stays an invalid QVariant, a null memo, for each fifth row: 0, 5, up to 35. Rows 3
            // and 7 get long texts and the other 30 short ones, so one table covers null, short
            // and long values.
            QVariant memo;
            if (i == 3)
                memo = QString(3000, QChar(u'щ'));  // one long-value row
            else if (i == 7)
                memo = QString(9000, QChar(u'ж'));  // a chain of rows
            else if (i % 5 != 0)
                memo = QStringLiteral("%1 г соли").arg(i);
            // Row 4 of Soups is "Soups 4", 4, 5.0, true and a short memo.
            t.rows.append(
                {QStringLiteral("%1 %2").arg(name).arg(i), i, i * 1.25, i % 2 == 0, memo});
        }
        db.tables.append(t);
    }
    QString error;
    QByteArray bytes = encodeDatabase(db, &error);
    Q_ASSERT_X(error.isEmpty(), "sampleBase", qPrintable(error));
    return bytes;
}

// An unreadable file and an empty one both give an empty array; callers that must tell them apart
// have to check for themselves.
QByteArray readFile(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return f.readAll();
}

bool writeFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
    return f.write(bytes) == bytes.size();
}

}  // namespace korvel::test::damage

namespace korvel::test::damage {

namespace {

QString hex(quint32 v) {
    return QStringLiteral("0x%1").arg(v, 0, 16);
}

// A memo or OLE value's 12-byte head, and the long-value row it names.
struct MemoHead {
    qsizetype at = 0;  // in the file
    int lvalPage = 0;  // 0: inline
    int lvalRow = 0;
};

}  // namespace

// What make() needs to know of one table, found once in the healthy file. Offsets refer to that
// file and hold in a mutant too, because damage other than truncation overwrites bytes without
// moving them.
struct Mutator::Shape {
    QString name;
    int tdefPage = 0;
    TableDef def;
    // -1 when the definition's pointer leads to no usable map row; make() then damages the pointer
    // instead.
    qsizetype mapAt = -1;  // the usage map row, in the file
    qsizetype mapEnd = -1;
    QList<int> pages;  // data pages, then the map's and the long-value pages
    QList<RowPlace> rows;
    QList<MemoHead> memos;
};

QString Mutator::kindName(int kind) {
    // The position in this list is the kind's number, so a kind added or moved in the enum needs
    // the same change here.
    static const char* const names[] = {"page head",        "row slot",         "row column count",
                                        "variable offsets", "null mask",        "memo pointer",
                                        "long-value chain", "usage map",        "definition counts",
                                        "truncation",       "table byte flips", "any byte flip"};
    return kind >= 0 && kind < kKinds ? QString::fromLatin1(names[kind]) : QStringLiteral("?");
}

Mutator::Mutator(const QByteArray& healthy) : m_healthy(healthy) {
    const QList<CatalogEntry> catalog = readCatalog(healthy, &m_why);
    for (const CatalogEntry& e : catalog) {
        if (!e.isUserTable()) continue;
        // A table whose definition cannot be read is passed over; its error is not kept.
        QString error;
        std::optional<TableDef> def = readTableDef(healthy, e.tdefPage, &error);
        if (!def) continue;
        auto shape = std::make_shared<Shape>();
        shape->name = e.name;
        shape->tdefPage = e.tdefPage;
        shape->def = *def;
        shape->rows = tableRows(healthy, e.tdefPage);
        // The set is for finding repeats only. make() picks from the list, whose order follows the
        // file; a QSet's own order may vary between runs and would break replay by seed.
        QSet<int> pages;
        for (const RowPlace& r : shape->rows)
            if (!pages.contains(r.page)) {
                pages.insert(r.page);
                shape->pages.append(r.page);
            }
        const int mapPage = int(def->usageMap >> 8);
        const int mapRow = int(def->usageMap & 0xFF);
        if (mapPage > 0 && mapPage < pageCount(healthy)) {
            const qsizetype base = pageAt(mapPage);
            if (mapRow < u16(healthy, base + 12)) {
                const int start = u16(healthy, base + 14 + 2 * mapRow) & kRowMask;
                const int end = mapRow == 0
                                    ? kPageSize
                                    : (u16(healthy, base + 14 + 2 * (mapRow - 1)) & kRowMask);
                // An empty map row has no byte to damage, so mapAt stays -1.
                if (start < end) {
                    shape->mapAt = base + start;
                    shape->mapEnd = base + end;
                    shape->pages.append(mapPage);
                }
            }
        }
        for (const RowPlace& r : shape->rows) {
            const qsizetype rowAt = pageAt(r.page) + r.start;
            const std::optional<RowParts> parts = splitRow(healthy.mid(rowAt, r.end - r.start));
            if (!parts) continue;
            for (const ColumnDef& c : def->columns) {
                if (c.fixed || (c.type != 0x0C && c.type != 0x0B)) continue;
                if (c.varIndex >= parts->varFields.size()) continue;
                if (parts->varFields[c.varIndex].size() < 12) continue;
                MemoHead m;
                m.at = rowAt + parts->varOffsets[c.varIndex];
                const quint32 head = u32(healthy, m.at);
                // The top bit marks an inline value, whose pointer means nothing; lvalPage then
                // stays 0. For a chain this notes the page of the first piece and not those of
                // later ones.
                if (!(head & 0x80000000u)) {
                    const quint32 pgRow = u32(healthy, m.at + 4);
                    m.lvalPage = int(pgRow >> 8);
                    m.lvalRow = int(pgRow & 0xFF);
                    if (m.lvalPage > 0 && m.lvalPage < pageCount(healthy) &&
                        !shape->pages.contains(m.lvalPage))
                        shape->pages.append(m.lvalPage);
                }
                shape->memos.append(m);
            }
        }
        // make() draws a row before it looks at the kind, so a table without live rows cannot be
        // used.
        if (!shape->rows.isEmpty()) m_tables.append(shape);
    }
    if (m_tables.isEmpty() && m_why.isEmpty()) m_why = QStringLiteral("no user table with rows");
}

// The result depends on the healthy file, seed and index alone. Kinds take turns with the index: i
// and i + kKinds damage the same kind of place with different draws. Adding, removing or moving a
// draw changes what existing seeds produce.
Mutator::Mutant Mutator::make(quint32 seed, quint32 index) const {
    Mutant m;
    m.bytes = m_healthy;
    m.kind = int(index % kKinds);
    // Without a usable table the healthy bytes come back with an empty description.
    if (m_tables.isEmpty()) return m;
    // mt19937's output is fixed by the standard (its distributions are not).
    std::mt19937 gen(seed * 2654435761u + index * 40503u + 1);
    auto rnd = [&] { return quint32(gen()); };
    // Gives 0 to n - 1. For n of 0 or less it gives 0 and takes no draw.
    auto pick = [&](qsizetype n) { return n > 0 ? qsizetype(rnd() % quint64(n)) : 0; };
    QByteArray& b = m.bytes;
    const Shape& t = *m_tables[pick(m_tables.size())];
    const qsizetype size = b.size();

    // A new value for a 16-bit field: near the old one, an edge, or any.
    auto new16 = [&](quint16 old) -> quint16 {
        // For an old value of 100 the cases give 101, 99, 0, 0xFFFF, one bit changed, 102 to 131,
        // 69 to 98, 201, or any value. Results wrap at 16 bits, so 0 - 1 becomes 0xFFFF.
        switch (rnd() % 9) {
            case 0:
                return quint16(old + 1);
            case 1:
                return quint16(old - 1);
            case 2:
                return 0;
            case 3:
                return 0xFFFF;
            case 4:
                return quint16(old ^ (1u << (rnd() % 16)));
            case 5:
                return quint16(old + 2 + rnd() % 30);
            case 6:
                return quint16(old - 2 - rnd() % 30);
            case 7:
                return quint16(old * 2 + 1);
            default:
                return quint16(rnd());
        }
    };
    auto new32 = [&](quint32 old) -> quint32 {
        switch (rnd() % 8) {
            case 0:
                return old + 1;
            case 1:
                return old - 1;
            case 2:
                return 0;
            case 3:
                return old ^ (1u << (rnd() % 32));
            case 4:
                return old ^ (quint32(1 + rnd() % 255) << (8 * (rnd() % 4)));  // one byte
            case 5:
                // In a page-and-row pointer this keeps the row and moves to the next page.
                return old + 256;
            case 6:
                // In a long value's head this bit says that the data is inline.
                return old | 0x80000000u;
            default:
                return rnd();
        }
    };
    auto set16 = [&](qsizetype at, quint16 v, const QString& what) {
        // Outside the file nothing is written and m.how stays empty; the end of make() then flips
        // a byte of the row instead.
        if (at < 0 || at + 2 > size) return;
        const quint16 old = u16(b, at);
        // A drawn value equal to the old one would leave the file healthy, so its lowest bit is
        // changed.
        if (v == old) v = quint16(old ^ 1);
        put16(b, at, v);
        m.how = QStringLiteral("%1 %2: %3 -> %4").arg(t.name, what, hex(old), hex(v));
    };
    auto set32 = [&](qsizetype at, quint32 v, const QString& what) {
        if (at < 0 || at + 4 > size) return;
        const quint32 old = u32(b, at);
        if (v == old) v = old ^ 1;
        put32(b, at, v);
        m.how = QStringLiteral("%1 %2: %3 -> %4").arg(t.name, what, hex(old), hex(v));
    };
    // Returns its description rather than setting m.how, so that several flips can be joined into
    // one text. The offset must lie in the file.
    auto flip = [&](qsizetype at) {
        const quint8 x = quint8(1 + rnd() % 255);
        b[at] = char(u8(b, at) ^ x);
        return QStringLiteral("%1^%2").arg(at).arg(hex(x));
    };
    // Drawn for every kind, also for those that do not use it: it serves as the place for the
    // fallback flips.
    const RowPlace& row = t.rows[pick(t.rows.size())];
    const qsizetype rowAt = pageAt(row.page) + row.start;
    const qsizetype rowEnd = pageAt(row.page) + row.end;
    const QString rowName = QStringLiteral("page %1 row %2").arg(row.page).arg(row.row);

    switch (m.kind) {
        case PageHead: {
            const qsizetype base = pageAt(row.page);
            switch (rnd() % 4) {
                case 0:
                    b[base] = char(rnd() % 3 == 0 ? 0x02 : rnd() % 256);
                    m.how = QStringLiteral("%1 page %2 type -> %3")
                                .arg(t.name)
                                .arg(row.page)
                                .arg(u8(b, base));
                    break;
                case 1: {
                    quint32 owner = new32(quint32(t.tdefPage));
                    // One time in three the page is given to a table drawn from the list, so that
                    // its rows would turn up under another definition. Should the draw hit the
                    // same table, set32() changes the number anyway.
                    if (rnd() % 3 == 0 && m_tables.size() > 1)
                        owner = quint32(m_tables[pick(m_tables.size())]->tdefPage);
                    set32(base + 4, owner, QStringLiteral("page %1 owner").arg(row.page));
                    break;
                }
                case 2:
                    set16(base + 12, new16(u16(b, base + 12)),
                          QStringLiteral("page %1 row count").arg(row.page));
                    break;
                default:
                    set16(base + 2, new16(u16(b, base + 2)),
                          QStringLiteral("page %1 free space").arg(row.page));
                    break;
            }
            break;
        }
        case RowSlot: {
            const qsizetype slot = pageAt(row.page) + 14 + 2 * row.row;
            const quint16 old = u16(b, slot);
            quint16 v;
            switch (rnd() % 6) {
                case 0:
                    // 0x4000 is the deleted flag; 0x8000 in the next case is the other flag that
                    // makes tableRows() skip a row.
                    v = quint16(old ^ 0x4000);
                    break;
                case 1:
                    v = quint16(old ^ 0x8000);
                    break;
                case 2:
                    // The edges of a 4096-byte page: a start of 0x1000 lies at its very end,
                    // 0x0FFF on its last byte.
                    v = rnd() % 2 ? 0x1000 : 0x0FFF;
                    break;
                case 3:
                    // Copies a neighbouring slot. With the previous slot's start the row gets
                    // length 0, since it ends where that row starts. Row 0 has no previous slot
                    // and takes the next word.
                    v = u16(b, slot + (row.row > 0 && rnd() % 2 ? -2 : 2));
                    break;
                default:
                    v = new16(old);
                    break;
            }
            set16(slot, v, QStringLiteral("page %1 slot %2").arg(row.page).arg(row.row));
            break;
        }
        case RowColumnCount: {
            const quint16 cols = u16(b, rowAt);
            // Eight columns are one byte of null mask: going from 5 to 13 makes the mask 2 bytes,
            // and everything found from the row's end shifts by one byte. The list is built in
            // full before one is chosen, so new16() takes its draws whichever is used.
            const quint16 choices[] = {
                quint16(cols + 1), quint16(cols - 1), quint16(cols + 8), quint16(cols - 8), 0,
                new16(cols)};
            set16(rowAt, choices[rnd() % 6], rowName + QStringLiteral(" column count"));
            break;
        }
        case VarOffsets:
        case NullMask: {
            const int cols = u16(b, rowAt);
            const int mask = (cols + 7) / 8;
            // Both kinds work from the row's end as splitRow() does: the mask last, the field
            // count in the 2 bytes before it.
            const qsizetype maskAt = rowEnd - mask;
            if (m.kind == NullMask && mask > 0) {
                const qsizetype at = maskAt + pick(mask);
                const quint8 old = u8(b, at);
                // A third each: the whole byte cleared or set, one bit changed, or any value.
                const quint8 v = rnd() % 3 == 0   ? quint8(rnd() % 2 ? 0 : 0xFF)
                                 : rnd() % 2 == 0 ? quint8(old ^ (1u << (rnd() % 8)))
                                                  : quint8(rnd());
                b[at] = char(v == old ? old ^ 1 : v);
                m.how = QStringLiteral("%1 %2 null mask byte %3: %4 -> %5")
                            .arg(t.name, rowName)
                            .arg(at - maskAt)
                            .arg(hex(old), hex(u8(b, at)));
                break;
            }
            const qsizetype countAt = maskAt - 2;
            // Reached by NullMask when the row has no mask bytes, and by rows with no offsets to
            // damage: both get a flip somewhere in the row.
            if (m.kind == NullMask || t.def.numVarCols == 0 || countAt < rowAt + 2) {
                m.how = QStringLiteral("%1 %2 flip %3")
                            .arg(t.name, rowName, flip(rowAt + pick(rowEnd - rowAt)));
                break;
            }
            const int v = u16(b, countAt);
            if (rnd() % 4 == 0) {
                const quint16 choices[] = {quint16(v + 1), quint16(v - 1), 0,
                                           quint16(t.def.numCols + 1 + rnd() % 4),
                                           new16(quint16(v))};
                set16(countAt, choices[rnd() % 5], rowName + QStringLiteral(" variable count"));
                break;
            }
            // v + 1 because the end of the data is stored as one more offset after those of the
            // fields.
            const int i = int(pick(v + 1));
            const qsizetype at = countAt - 2 - 2 * i;
            // The place would fall into the column count. Leaving m.how empty hands over to the
            // flip at the end of make().
            if (at < rowAt + 2) break;
            const quint16 old = u16(b, at);
            const int rowLength = int(rowEnd - rowAt);
            quint16 value;
            switch (rnd() % 5) {
                case 0:  // swapped with its neighbour: out of order
                    // Offsets are stored in reverse, so number i + 1 lies 2 bytes lower. Field i
                    // then starts where the next one does and has length 0.
                    value = i < v ? u16(b, at - 2) : u16(b, at + 2);
                    break;
                case 1:
                    // From the row's length to 7 past it: at or just beyond the row's end.
                    value = quint16(rowLength + rnd() % 8);
                    break;
                case 2:
                    value = quint16(rnd() % (rowLength + 1));
                    break;
                default:
                    value = new16(old);
                    break;
            }
            set16(at, value, rowName + QStringLiteral(" variable offset %1").arg(i));
            break;
        }
        case MemoPointer: {
            if (t.memos.isEmpty()) {
                m.how = QStringLiteral("%1 %2 flip %3")
                            .arg(t.name, rowName, flip(rowAt + pick(rowEnd - rowAt)));
                break;
            }
            const MemoHead& memo = t.memos[pick(t.memos.size())];
            const quint32 head = u32(b, memo.at);
            const qsizetype pages = size / kPageSize;
            if (rnd() % 2 == 0) {
                const quint32 length = head & 0x3FFFFFFFu;
                // The top two bits are the kind, the low 30 the length. A choice may equal the old
                // head: 0x40000BB8 with the kind set to 0x40000000 again is unchanged, and set32()
                // then makes it 0x40000BB9.
                const quint32 choices[] = {head | 0x80000000u,
                                           (head & 0x3FFFFFFFu) | 0x40000000u,
                                           head & 0x3FFFFFFFu,
                                           head | 0xC0000000u,
                                           (head & 0xC0000000u) | (length + 1 + rnd() % 100),
                                           (head & 0xC0000000u) | (length > 0 ? length - 1 : 0),
                                           (head & 0xC0000000u) | (length * 2),
                                           head & 0xC0000000u,
                                           new32(head)};
                set32(memo.at, choices[rnd() % 9], QStringLiteral("memo head at %1").arg(memo.at));
            } else {
                const quint32 pgRow = u32(b, memo.at + 4);
                // In order: the next row, the same row on the next page, no pointer, a page just
                // past the file's end, a row of the table itself instead of a long-value row, or a
                // changed value.
                const quint32 choices[] = {pgRow + 1,
                                           pgRow + 256,
                                           0,
                                           quint32(pages + rnd() % 4) << 8,
                                           quint32(row.page) << 8 | quint32(row.row),
                                           new32(pgRow)};
                set32(memo.at + 4, choices[rnd() % 6],
                      QStringLiteral("memo pointer at %1").arg(memo.at + 4));
            }
            break;
        }
        case LongValueChain: {
            QList<const MemoHead*> kept;
            for (const MemoHead& memo : t.memos)
                if (memo.lvalPage > 0) kept.append(&memo);
            if (kept.isEmpty()) {
                m.how = QStringLiteral("%1 %2 flip %3")
                            .arg(t.name, rowName, flip(rowAt + pick(rowEnd - rowAt)));
                break;
            }
            const MemoHead& memo = *kept[pick(kept.size())];
            const qsizetype base = pageAt(memo.lvalPage);
            // The row number is checked against the page before its slot is used; if it does not
            // fit, the fallback flip applies.
            if (base + kPageSize > size || memo.lvalRow >= u16(b, base + 12)) break;
            const qsizetype slot = base + 14 + 2 * memo.lvalRow;
            if (rnd() % 3 == 0) {
                set16(slot, new16(u16(b, slot)),
                      QStringLiteral("long-value page %1 slot %2")
                          .arg(memo.lvalPage)
                          .arg(memo.lvalRow));
                break;
            }
            // The first 4 bytes of a chained piece are the pointer to the next. For a value kept
            // in a single row they are data, and the damage then falls on its text.
            const qsizetype at = base + (u16(b, slot) & kRowMask);
            const quint32 self = quint32(memo.lvalPage) << 8 | quint32(memo.lvalRow);
            const MemoHead& other = *kept[pick(kept.size())];
            // A piece that follows itself, an early end, the next row, the first piece of a value
            // drawn from the same list, or a changed pointer.
            const quint32 choices[] = {self, 0, self + 1,
                                       quint32(other.lvalPage) << 8 | quint32(other.lvalRow),
                                       new32(u32(b, at))};
            set32(at, choices[rnd() % 5],
                  QStringLiteral("long-value row %1:%2 next").arg(memo.lvalPage).arg(memo.lvalRow));
            break;
        }
        case UsageMap: {
            // One time in five, or when there is no map row to damage, the definition's pointer to
            // the map is changed instead.
            if (t.mapAt < 0 || rnd() % 5 == 0) {
                set32(pageAt(t.tdefPage) + 55, new32(t.def.usageMap),
                      QStringLiteral("definition's usage map pointer"));
                break;
            }
            const qsizetype length = t.mapEnd - t.mapAt;
            switch (rnd() % 4) {
                case 0: {
                    // The map row starts with a type byte, then a 4-byte start page, then the
                    // bitmap; the cases below take these in turn.
                    const quint8 old = u8(b, t.mapAt);
                    b[t.mapAt] = char(rnd() % 2 ? old ^ 1 : rnd() % 256);
                    m.how = QStringLiteral("%1 usage map type %2 -> %3")
                                .arg(t.name)
                                .arg(old)
                                .arg(u8(b, t.mapAt));
                    break;
                }
                case 1:
                case 2: {
                    if (length < 5) break;
                    // Byte 3 is the highest of the start page, so a change there moves it by at
                    // least 16,777,216 pages.
                    const int k = rnd() % 2 ? 3 : int(rnd() % 4);  // often the top byte
                    const quint8 old = u8(b, t.mapAt + 1 + k);
                    b[t.mapAt + 1 + k] = char(old ^ quint8(1 + rnd() % 255));
                    m.how = QStringLiteral("%1 usage map start page byte %2: %3 -> %4")
                                .arg(t.name)
                                .arg(k)
                                .arg(hex(old), hex(u8(b, t.mapAt + 1 + k)));
                    break;
                }
                default: {
                    // At least one bitmap byte must follow the 5 bytes of type and start page.
                    if (length < 6) break;
                    const qsizetype at = t.mapAt + 5 + pick(length - 5);
                    m.how = QStringLiteral("%1 usage map bitmap flip %2").arg(t.name, flip(at));
                    break;
                }
            }
            break;
        }
        case DefinitionCounts: {
            const qsizetype def = pageAt(t.tdefPage);
            const int realIndexes = int(u32(b, def + 51));
            switch (rnd() % 4) {
                case 0: {
                    const quint16 v = quint16(t.def.numVarCols);
                    const quint16 choices[] = {quint16(v + 1), quint16(v - 1), 0, new16(v)};
                    set16(def + 43, choices[rnd() % 4],
                          QStringLiteral("definition's variable column count"));
                    break;
                }
                case 1: {
                    const quint16 v = quint16(t.def.numCols);
                    const quint16 choices[] = {quint16(v + 1), quint16(v - 1), 0, new16(v)};
                    set16(def + 45, choices[rnd() % 4],
                          QStringLiteral("definition's column count"));
                    break;
                }
                case 2:
                    // One index more or less moves the place where a reader looks for the column
                    // entries by 12 bytes. A count of 0 less one is stored as 0xFFFFFFFF.
                    set32(def + 51, rnd() % 2 ? quint32(realIndexes + 1) : quint32(realIndexes - 1),
                          QStringLiteral("definition's index count"));
                    break;
                default: {
                    const int c = int(pick(t.def.numCols));
                    const qsizetype entry = def + 63 + 12 * qsizetype(realIndexes) + 25 * c;
                    // Offsets counted from the first page hold only there; an entry on a
                    // continuation page is left alone and the fallback flip is used.
                    if (entry + 25 > def + kPageSize) break;
                    const QString what = QStringLiteral("column %1 ").arg(c);
                    switch (rnd() % 6) {
                        case 0:
                            b[entry] = char(rnd() % 2 ? 0x0A : 1 + rnd() % 18);
                            m.how = QStringLiteral("%1 %2type -> %3")
                                        .arg(t.name, what)
                                        .arg(u8(b, entry));
                            break;
                        case 1:
                            // Adding 0xFF in one byte is subtracting 1. The high byte is not
                            // touched, so 255 + 1 gives 0 in the low byte.
                            b[entry + 5] = char(u8(b, entry + 5) + (rnd() % 2 ? 1 : 0xFF));
                            m.how = QStringLiteral("%1 %2number -> %3")
                                        .arg(t.name, what)
                                        .arg(u8(b, entry + 5));
                            break;
                        case 2:
                            set16(entry + 7, new16(u16(b, entry + 7)),
                                  what + QStringLiteral("variable index"));
                            break;
                        case 3:
                            // A reader then looks for a fixed column's value among the variable
                            // fields, or the other way round.
                            b[entry + 15] = char(u8(b, entry + 15) ^ 0x01);
                            m.how = QStringLiteral("%1 %2fixed flag toggled").arg(t.name, what);
                            break;
                        case 4:
                            set16(entry + 21, new16(u16(b, entry + 21)),
                                  what + QStringLiteral("fixed offset"));
                            break;
                        default:
                            set16(entry + 23, new16(u16(b, entry + 23)),
                                  what + QStringLiteral("size"));
                            break;
                    }
                    break;
                }
            }
            break;
        }
        case Truncation: {
            const qsizetype pages = size / kPageSize;
            // Half of the cuts fall on a page boundary, from 1 page to one less than the file has;
            // the others fall anywhere after the first three pages, so the catalog's definition
            // page survives those.
            qsizetype length;
            if (rnd() % 2 == 0)
                length = qsizetype(1 + pick(pages - 1)) * kPageSize;
            else
                length = qsizetype(3) * kPageSize + pick(size - 3 * kPageSize);
            b = truncated(b, length);
            m.how = QStringLiteral("cut at %1 (page %2 + %3)")
                        .arg(length)
                        .arg(length / kPageSize)
                        .arg(length % kPageSize);
            break;
        }
        case TableByteFlips: {
            QStringList flips;
            const int count = 1 + int(rnd() % 3);
            for (int i = 0; i < count; ++i) {
                // One flip in four goes to the definition page, the others to the data, map and
                // long-value pages. The list is not empty, since a table kept in m_tables has at
                // least one row.
                const int page = rnd() % 4 == 0 ? t.tdefPage : t.pages[pick(t.pages.size())];
                flips << flip(pageAt(page) + pick(kPageSize));
            }
            m.how = QStringLiteral("%1 pages: flip %2").arg(t.name, flips.join(u' '));
            break;
        }
        default:
            m.how = QStringLiteral("flip %1").arg(flip(pick(size)));
            break;
    }
    // Catches the cases above that found no place for their damage. The row's offsets still hold
    // here, because a truncation has set its description and does not come this way.
    if (m.how.isEmpty())
        m.how = QStringLiteral("%1 flip %2").arg(t.name, flip(rowAt + pick(rowEnd - rowAt)));
    return m;
}

}  // namespace korvel::test::damage
