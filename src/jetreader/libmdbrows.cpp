/*
 * Reads a table's rows through libmdb and turns their stored bytes into QVariants.
 * forEachLibmdbRow walks the table, has libmdb crack each row into fields, converts the wanted
 * ones with LibmdbFile::value and hands the row to its caller. value works on the row's page in
 * mdb->pg_buf, so a row must be converted before the next one is fetched. Memo and OLE fields go
 * through longValueBytes, whose length is bounded by longValueCap, which the walk sets anew for
 * each row.
 */
#include "jetreader/libmdbrows.h"

#include "jetreader/jetvalues.h"
#include "jetreader/libmdbfile.h"
#include "jetreader/quietstdio.h"

#include <QSet>

#include <cstring>

namespace korvel::db {

// mdb is null when the open failed. Table definitions must be freed before the handle closes,
// which LibmdbReader::Handle ensures by clearing its states first.
LibmdbFile::~LibmdbFile() {
    if (mdb) {
        QuietStdio quiet;
        mdb_close(mdb);
    }
}

QString LibmdbFile::decodeText(const char* bytes, size_t length) {
    if (length == 0) return QString();
    // Up to three output bytes per stored byte and a little spare: 10 bytes ask for 46. The buffer
    // only grows and serves every later field.
    size_t capacity = length * 3 + 16;
    if (textBuffer.size() < capacity) textBuffer.resize(capacity);
    int n = mdb_unicode2ascii(mdb, bytes, length, textBuffer.data(), capacity);
    return QString::fromUtf8(textBuffer.data(), n < 0 ? 0 : n);
}

QByteArray LibmdbFile::longValueBytes(int start, int size) {
    const unsigned char* head = mdb->pg_buf + start;
    if (size < MDB_MEMO_OVERHEAD) return QByteArray();
    quint32 header = readU32(head);
    // The low 30 bits are the length, the top two the form: 0x80000000 inline, 0x40000000 one row,
    // neither a chain.
    qint64 declared = qMin<qint64>(header & 0x3fffffffu, longValueCap);
    if (header & 0x80000000u) {
        return QByteArray(reinterpret_cast<const char*>(head) + MDB_MEMO_OVERHEAD,
                          size - MDB_MEMO_OVERHEAD);
    }
    // The page number sits above the low byte, the row number in it: 0x0503 is row 3 of page 5.
    qint32 pgRow = qint32(readU32(head + 4));
    void* buf = nullptr;
    int offset = 0;
    size_t length = 0;
    if (header & 0x40000000u) {
        if (mdb_find_pg_row(mdb, pgRow, &buf, &offset, &length) != 0) return QByteArray();
        qint64 n = qMin<qint64>(qint64(length), declared);
        return QByteArray(static_cast<const char*>(buf) + offset, int(n));
    }
    if ((header & 0xc0000000u) != 0) return QByteArray();
    QByteArray out;
    QSet<qint32> seen;
    while (pgRow != 0 && !seen.contains(pgRow) && out.size() < declared) {
        seen.insert(pgRow);
        if (mdb_find_pg_row(mdb, pgRow, &buf, &offset, &length) != 0 || length < 4) break;
        const char* row = static_cast<const char*>(buf) + offset;
        qint32 next = qint32(readU32(reinterpret_cast<const unsigned char*>(row)));
        // Each row starts with the 4-byte pointer to the next. With 5000 bytes declared, a row of
        // 4004 gives 4000 and the next at most 1000.
        qint64 n = qMin<qint64>(qint64(length) - 4, declared - out.size());
        out.append(row + 4, int(n));
        pgRow = next;
    }
    return out;
}

QVariant LibmdbFile::value(MdbColumn* col, const MdbField& field) {
    const int type = col->col_type;
    // Must come before the null test, which would turn every false into no value.
    if (type == MDB_BOOL) return QVariant(!field.is_null);  // Jet keeps a flag in the null mask
    // A damaged row can give a negative length (libmdb checks only where
    // a field ends): no value rather than a read before its start.
    if (field.is_null || field.siz < 0) return QVariant();
    const unsigned char* p = mdb->pg_buf + field.start;
    const int size = field.siz;
    // A field shorter than its type needs gives no value, so nothing is read past its end.
    auto fixed = [&](int need) { return size >= need; };
    switch (type) {
        case MDB_BYTE:
            return fixed(1) ? QVariant(qint64(p[0])) : QVariant();
        case MDB_INT:
            return fixed(2) ? QVariant(qint64(qint16(quint16(p[0] | (p[1] << 8))))) : QVariant();
        case MDB_LONGINT:
        case MDB_COMPLEX:
            return fixed(4) ? QVariant(qint64(qint32(readU32(p)))) : QVariant();
        case MDB_MONEY: {
            if (!fixed(8)) return QVariant();
            quint64 raw = quint64(readU32(p)) | (quint64(readU32(p + 4)) << 32);
            // Money is a signed 64-bit count of ten-thousandths: 12345 is 1.2345.
            return QVariant(double(qint64(raw)) / 10000.0);
        }
        case MDB_FLOAT: {
            if (!fixed(4)) return QVariant();
            float f;
            std::memcpy(&f, p, sizeof f);
            return QVariant(singleToDouble(f));
        }
        case MDB_DOUBLE:
            return fixed(8) ? QVariant(readDouble(p)) : QVariant();
        case MDB_DATETIME: {
            if (!fixed(8)) return QVariant();
            double d = readDouble(p);
            if (auto dt = oleDate(d)) return QVariant(*dt);
            // A date outside oleDate's range is kept as its plain number.
            return QVariant(d);
        }
        case MDB_NUMERIC:
            // libmdb 1.0 reads the column's scale into col_prec and its
            // precision into col_scale (its own printing relies on that).
            return fixed(17) ? QVariant(numericValue(p, col->col_prec)) : QVariant();
        case MDB_TEXT:
            return QVariant(decodeText(reinterpret_cast<const char*>(p), size_t(size)));
        case MDB_MEMO: {
            QByteArray raw = longValueBytes(field.start, size);
            return QVariant(decodeText(raw.constData(), size_t(raw.size())));
        }
        case MDB_OLE:
            return QVariant(longValueBytes(field.start, size));
        default:  // binary, GUID, anything else: the bytes as stored
            return QVariant(QByteArray(reinterpret_cast<const char*>(p), size));
    }
}

// Calls take for each row that cracks, until it returns false; budgetLeft is asked before each row
// is converted. wanted needs an entry for every schema column.
void forEachLibmdbRow(LibmdbReader::Handle& h, const TableState& state,
                      const std::vector<bool>& wanted, const std::function<qint64()>& budgetLeft,
                      const std::function<bool(QVariantList&&)>& take) {
    LibmdbFile& file = *h.libmdb;
    MdbTableDef* table = state.definition;
    const qsizetype width = state.schema.columns.size();
    QuietStdio quiet;
    std::vector<MdbField> fields(static_cast<std::size_t>(width));
    MdbHandle* mdb = file.mdb;
    mdb_rewind_table(table);
    bool more = true;
    while (more && mdb_fetch_row(table)) {
        // mdb_fetch_row leaves the row's page in pg_buf and cur_row one past
        // it; crack the row again to get every field's bytes and its null bit
        // (libmdb's binding loses NULL against "").
        int start = 0;
        size_t length = 0;
        if (mdb_find_row(mdb, int(table->cur_row) - 1, &start, &length) != 0 || length == 0)
            continue;
        // The bits above the low 13 are row flags, not part of the offset.
        int count = mdb_crack_row(table, start & 0x1fff, length, fields.data());
        if (count < 0) continue;
        const qint64 left = qMax<qint64>(0, budgetLeft());
        // One byte over what is left, so a cut value still breaks the budget: with 100 left, a
        // long OLE value is cut to 101 bytes and readRows refuses the answer. The first branch
        // also keeps left + 1 from overflowing when there is no budget.
        file.longValueCap = left >= kMaxLongValue ? kMaxLongValue : left + 1;
        QVariantList row;
        row.reserve(width);
        for (qsizetype i = 0; i < width; ++i) {
            auto* col = static_cast<MdbColumn*>(g_ptr_array_index(table->columns, guint(i)));
            // Unwanted columns stay as nulls, so positions match the schema.
            row.append(wanted[std::size_t(i)] ? file.value(col, fields[std::size_t(i)])
                                              : QVariant());
        }
        more = take(std::move(row));
    }
    file.longValueCap = kMaxLongValue;
}

}  // namespace korvel::db
