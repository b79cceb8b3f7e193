#include "damage.h"

#include "jet/jetwriter.h"

#include <QFile>
#include <QTimeZone>

#include <optional>
#include <random>

namespace korvel::test::damage {

namespace {

constexpr int kRowMask = 0x1FFF;
constexpr int kCatalogPage = 2;

quint8 u8(const QByteArray& b, qsizetype at) {
    return quint8(b.at(at));
}
quint16 u16(const QByteArray& b, qsizetype at) {
    return quint16(u8(b, at) | (u8(b, at + 1) << 8));
}
quint32 u32(const QByteArray& b, qsizetype at) {
    return quint32(u16(b, at)) | (quint32(u16(b, at + 2)) << 16);
}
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

qsizetype pageAt(int page) {
    return qsizetype(page) * kPageSize;
}
int pageCount(const QByteArray& file) {
    return int(file.size() / kPageSize);
}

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
    quint32 usageMap = 0;
    QList<ColumnDef> columns;
    const ColumnDef* column(const QString& name) const {
        for (const ColumnDef& c : columns)
            if (c.name.compare(name, Qt::CaseInsensitive) == 0) return &c;
        return nullptr;
    }
};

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
    if (page <= 0 || page >= pageCount(file) || u8(file, pageAt(page)) != 0x02) {
        *error = QStringLiteral("page %1 is not a table definition").arg(page);
        return std::nullopt;
    }
    QByteArray def = file.mid(pageAt(page), kPageSize);
    quint32 next = u32(def, 4);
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
    qsizetype at = 63 + qsizetype(12) * realIndexes;
    if (t.numCols <= 0 || realIndexes < 0 || at + qsizetype(25) * t.numCols > def.size()) {
        *error = QStringLiteral("definition at page %1 is malformed").arg(page);
        return std::nullopt;
    }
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

struct RowPlace {
    int page = 0;
    int row = 0;
    int start = 0;  // within the page, flags removed
    int end = 0;
};

// The live rows of the data pages that belong to the table at tdefPage.
QList<RowPlace> tableRows(const QByteArray& file, int tdefPage) {
    QList<RowPlace> rows;
    for (int p = 1; p < pageCount(file); ++p) {
        const qsizetype base = pageAt(p);
        if (u8(file, base) != 0x01 || u32(file, base + 4) != quint32(tdefPage)) continue;
        const int n = u16(file, base + 12);
        for (int r = 0; r < n && 14 + 2 * r + 2 <= kPageSize; ++r) {
            const quint16 raw = u16(file, base + 14 + 2 * r);
            const int start = raw & kRowMask;
            const int end = r == 0 ? kPageSize : (u16(file, base + 14 + 2 * (r - 1)) & kRowMask);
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
    for (int i = 0; i <= v; ++i) {
        const qsizetype at = end - maskSize - 4 - 2 * i;
        if (at < 2) return std::nullopt;
        offsets.append(u16(row, at));
    }
    for (int i = 0; i < v; ++i)
        if (offsets[i] > offsets[i + 1] || offsets[i + 1] > end) return std::nullopt;
    if (offsets.value(0, 2) < 2) return std::nullopt;
    parts.fixedArea = row.mid(2, offsets.value(0, 2) - 2);
    for (int i = 0; i < v; ++i) {
        parts.varFields.append(row.mid(offsets[i], offsets[i + 1] - offsets[i]));
        parts.varOffsets.append(offsets[i]);
    }
    return parts;
}

QByteArray joinRow(const RowParts& parts) {
    QByteArray row = le16(parts.columnCount) + parts.fixedArea;
    QList<int> offsets;
    for (const QByteArray& f : parts.varFields) {
        offsets.append(int(row.size()));
        row += f;
    }
    row += le16(quint16(row.size()));  // end of the variable data
    for (qsizetype i = offsets.size() - 1; i >= 0; --i) row += le16(quint16(offsets[i]));
    row += le16(quint16(parts.varFields.size()));
    row += parts.nullMask;
    return row;
}

// Replaces row `row` of data page `page` by bytes and packs the page again.
QString replaceRow(QByteArray& file, int page, int row, const QByteArray& bytes) {
    const qsizetype base = pageAt(page);
    const int n = u16(file, base + 12);
    QList<QByteArray> rows;
    QList<quint16> flags;
    for (int r = 0; r < n; ++r) {
        const quint16 raw = u16(file, base + 14 + 2 * r);
        const int start = raw & kRowMask;
        const int end = r == 0 ? kPageSize : (u16(file, base + 14 + 2 * (r - 1)) & kRowMask);
        if (start > end) return QStringLiteral("page %1 has overlapping rows").arg(page);
        rows.append(r == row ? bytes : file.mid(base + start, end - start));
        flags.append(raw & 0xE000);
    }
    int pos = kPageSize;
    QByteArray body(kPageSize, 0);
    QList<quint16> offsets;
    for (int r = 0; r < n; ++r) {
        pos -= int(rows[r].size());
        if (pos < 14 + 2 * n) return QStringLiteral("row does not fit on page %1").arg(page);
        body.replace(pos, rows[r].size(), rows[r]);
        offsets.append(quint16(pos) | flags[r]);
    }
    body.replace(0, 14, file.mid(base, 14));
    for (int r = 0; r < n; ++r) put16(body, 14 + 2 * r, offsets[r]);
    put16(body, 2, quint16(pos - (14 + 2 * n)));
    file.replace(base, kPageSize, body);
    return {};
}

// Appends a long-value page holding one row; returns its page number.
int appendLvalPage(QByteArray& file, const QByteArray& row) {
    if (file.size() % kPageSize != 0)
        file.append(QByteArray(kPageSize - file.size() % kPageSize, 0));
    const int page = pageCount(file);
    QByteArray p(kPageSize, 0);
    p[0] = 0x01;
    p[1] = 0x01;
    p.replace(4, 4, QByteArrayLiteral("LVAL"));
    put16(p, 12, 1);
    const int start = kPageSize - int(row.size());
    put16(p, 14, quint16(start));
    put16(p, 2, quint16(start - 16));
    p.replace(start, row.size(), row);
    file.append(p);
    return page;
}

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
    QString error;
    const std::optional<CatalogEntry> entry = findTable(file, table, &error);
    if (!entry) return error;
    const std::optional<TableDef> catalog = readTableDef(file, kCatalogPage, &error);
    if (!catalog) return error;
    const ColumnDef* lvProp = catalog->column(QStringLiteral("LvProp"));
    if (!lvProp || lvProp->fixed) return QStringLiteral("the catalog has no LvProp column");
    const qsizetype base = pageAt(entry->page);
    const quint16 raw = u16(file, base + 14 + 2 * entry->row);
    const int start = raw & kRowMask;
    const int end =
        entry->row == 0 ? kPageSize : (u16(file, base + 14 + 2 * (entry->row - 1)) & kRowMask);
    std::optional<RowParts> parts = splitRow(file.mid(base + start, end - start));
    if (!parts) return QStringLiteral("the catalog row of \"%1\" cannot be split").arg(table);
    while (parts->varFields.size() <= lvProp->varIndex) parts->varFields.append(QByteArray());
    parts->varFields[lvProp->varIndex] = value;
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
    const QByteArray name = ucs2(QStringLiteral("Description"));
    const QByteArray names = le16(quint16(name.size())) + name;
    return QByteArrayLiteral("MR2\0") + le32(quint32(6 + names.size())) + le16(0x80) + names;
}

}  // namespace

QList<CatalogEntry> readCatalog(const QByteArray& file, QString* error) {
    QString local;
    QString* err = error ? error : &local;
    err->clear();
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
    if (!id || !name || !type || !flags || !id->fixed || !type->fixed || !flags->fixed ||
        name->fixed) {
        *err = QStringLiteral("catalog columns missing");
        return {};
    }
    QList<CatalogEntry> entries;
    for (const RowPlace& place : tableRows(file, kCatalogPage)) {
        const QByteArray row = file.mid(pageAt(place.page) + place.start, place.end - place.start);
        const std::optional<RowParts> parts = splitRow(row);
        if (!parts || parts->fixedArea.size() < flags->fixedOffset + 4) continue;
        CatalogEntry e;
        e.tdefPage = int(u32(parts->fixedArea, id->fixedOffset) & 0xFFFFFF);
        e.type = u16(parts->fixedArea, type->fixedOffset) & 0x7F;
        e.flags = u32(parts->fixedArea, flags->fixedOffset);
        e.name = decodeText(parts->varFields.value(name->varIndex));
        e.page = place.page;
        e.row = place.row;
        entries.append(e);
    }
    return entries;
}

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
    if (n == 0 || 14 + 2 * (n + 1) > (u16(file, base + 14 + 2 * (n - 1)) & kRowMask))
        return QStringLiteral("no room for an empty row on page %1").arg(mapPage);
    // A new last row that starts where the one before it starts: length 0.
    put16(file, base + 14 + 2 * n, u16(file, base + 14 + 2 * (n - 1)) & kRowMask);
    put16(file, base + 12, quint16(n + 1));
    put32(file, pageAt(entry->tdefPage) + 55, (quint32(mapPage) << 8) | quint32(n));
    return {};
}

QString zeroLengthPropertyRecord(QByteArray& file, const QString& table) {
    // A value block (type 0) whose length field says 0, then room that a
    // reader may look at while it parses the block's head.
    const QByteArray blob = propertyHeaderAndNames() + le32(0) + le16(0x00) + QByteArray(32, 0);
    const QByteArray value = le32(quint32(blob.size()) | 0x80000000u) + le32(0) + le32(0) + blob;
    return setLvProp(file, table, value);
}

QString cyclicPropertyChain(QByteArray& file, const QString& table) {
    const QByteArray blob = propertyHeaderAndNames();
    const int page = pageCount(file) + (file.size() % kPageSize ? 1 : 0);
    const quint32 self = quint32(page) << 8;  // row 0 of the new page
    if (appendLvalPage(file, le32(self) + blob) != page)
        return QStringLiteral("long-value page landed elsewhere");
    // A chain (no flag bits) whose first piece is the self-linked row.
    const QByteArray value = le32(quint32(blob.size())) + le32(self) + le32(0);
    return setLvProp(file, table, value);
}

QString foreignPropertyBlob(QByteArray& file, const QString& table) {
    const QByteArray blob = QByteArrayLiteral("XYZ\0not a property blob");
    const QByteArray value = le32(quint32(blob.size()) | 0x80000000u) + le32(0) + le32(0) + blob;
    return setLvProp(file, table, value);
}

QString cyclicMemoChain(QByteArray& file, const QString& table, const QString& column) {
    QString error;
    const std::optional<CatalogEntry> entry = findTable(file, table, &error);
    if (!entry) return error;
    const std::optional<TableDef> def = readTableDef(file, entry->tdefPage, &error);
    if (!def) return error;
    const ColumnDef* col = def->column(column);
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
        if (kind != 0x40 && kind != 0x00) continue;  // inline values have no chain
        const quint32 pgRow = u32(field, 4);
        const int lvalPage = int(pgRow >> 8);
        const int lvalRow = int(pgRow & 0xFF);
        if (lvalPage <= 0 || lvalPage >= pageCount(file)) continue;
        const qsizetype inRow = parts->varOffsets[col->varIndex];
        const qsizetype lvalBase = pageAt(lvalPage);
        if (lvalRow >= u16(file, lvalBase + 12)) continue;
        const int lvalStart = u16(file, lvalBase + 14 + 2 * lvalRow) & kRowMask;
        // The piece's next pointer names the piece itself; the value becomes
        // a chain so that readers follow it.
        put32(file, lvalBase + lvalStart, pgRow);
        put32(file, rowAt + inRow, head & 0x00FFFFFFu);
        return {};
    }
    return QStringLiteral("no value of \"%1\" kept outside its row").arg(column);
}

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
        for (int r = 0; r < n && r < 256 && 14 + 2 * r + 2 <= kPageSize; ++r) {
            const quint16 raw = u16(file, base + 14 + 2 * r);
            const int start = raw & kRowMask;
            const int end = r == 0 ? kPageSize : (u16(file, base + 14 + 2 * (r - 1)) & kRowMask);
            if ((raw & 0xC000) != 0 || end - start < 4 || end > kPageSize) continue;
            pieces.append(base + start);
            places.append((quint32(p) << 8) | quint32(r));
        }
    }
    if (pieces.isEmpty()) return QStringLiteral("the file has no long-value rows");
    for (qsizetype i = 0; i < pieces.size(); ++i)
        put32(file, pieces[i], i + 1 < pieces.size() ? places[i + 1] : 0);
    int count = 0;
    for (const RowPlace& place : tableRows(file, entry->tdefPage)) {
        const qsizetype rowAt = pageAt(place.page) + place.start;
        const std::optional<RowParts> parts = splitRow(file.mid(rowAt, place.end - place.start));
        if (!parts || col->varIndex >= parts->varFields.size()) continue;
        if (parts->varFields[col->varIndex].size() < 12) continue;
        const qsizetype at = rowAt + parts->varOffsets[col->varIndex];
        put32(file, at, 0x3FFFFFFFu);  // a chain (no flag bits), of the largest length
        put32(file, at + 4, places.first());
        ++count;
    }
    if (values) *values = count;
    return count > 0 ? QString() : QStringLiteral("no value of \"%1\" to point").arg(column);
}

QByteArray truncated(const QByteArray& file, qsizetype length) {
    return file.left(qBound<qsizetype>(0, length, file.size()));
}

QByteArray flipped(const QByteArray& file, quint32 seed, int count) {
    QByteArray out = file;
    if (out.isEmpty()) return out;
    // mt19937's output is fixed by the standard (its distributions are not),
    // so a seed replays the same damage with any standard library.
    std::mt19937 gen(seed);
    for (int i = 0; i < count; ++i) {
        const qsizetype at = qsizetype(gen() % quint64(out.size()));
        out[at] = char(u8(out, at) ^ (1 + gen() % 255));
    }
    return out;
}

QByteArray sampleBase() {
    using namespace korvel::jet;
    Database db;
    db.created = QDateTime(QDate(2024, 3, 1), QTime(9, 30), QTimeZone::utc());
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
            QVariant memo;
            if (i == 3)
                memo = QString(3000, QChar(u'щ'));  // one long-value row
            else if (i == 7)
                memo = QString(9000, QChar(u'ж'));  // a chain of rows
            else if (i % 5 != 0)
                memo = QStringLiteral("%1 г соли").arg(i);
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
