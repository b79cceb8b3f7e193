#include "db/libmdbreader.h"

// mdbtools.h 1.0.0 includes glib.h inside extern "C"; glib's C++ templates
// must be seen first.
#include <glib.h>
#include <mdbtools.h>

#include <QByteArray>
#include <QDate>
#include <QDateTime>
#include <QFile>
#include <QSet>
#include <QTime>
#include <QTimeZone>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace korvel::db {

namespace {

// libmdb writes warnings to stderr and, on bad property data, hex dumps to
// stdout. While it runs, both descriptors point at an anonymous file; what it
// wrote on stderr is kept for error texts. Single-threaded use only.
class QuietStdio {
public:
    QuietStdio() {
        std::fflush(stdout);
        std::fflush(stderr);
        m_sink = memfd_create("korvel-libmdb", MFD_CLOEXEC);
        if (m_sink < 0)
            m_sink = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (m_sink < 0)
            return;
        m_savedOut = ::dup(STDOUT_FILENO);
        m_savedErr = ::dup(STDERR_FILENO);
        ::dup2(m_sink, STDOUT_FILENO);
        ::dup2(m_sink, STDERR_FILENO);
    }
    ~QuietStdio() {
        restore();
        if (m_sink >= 0)
            ::close(m_sink);
    }
    QuietStdio(const QuietStdio&) = delete;
    QuietStdio& operator=(const QuietStdio&) = delete;

    // The first lines libmdb wrote, trimmed; our descriptors are back first.
    QString captured() {
        restore();
        if (m_sink < 0)
            return {};
        char buffer[2048];
        ssize_t n = ::pread(m_sink, buffer, sizeof buffer, 0);
        if (n <= 0)
            return {};
        return QString::fromUtf8(buffer, int(n)).trimmed();
    }

private:
    void restore() {
        if (m_restored)
            return;
        m_restored = true;
        std::fflush(stdout);
        std::fflush(stderr);
        if (m_savedOut >= 0) {
            ::dup2(m_savedOut, STDOUT_FILENO);
            ::close(m_savedOut);
        }
        if (m_savedErr >= 0) {
            ::dup2(m_savedErr, STDERR_FILENO);
            ::close(m_savedErr);
        }
    }

    int m_sink = -1;
    int m_savedOut = -1;
    int m_savedErr = -1;
    bool m_restored = false;
};

// A memo or OLE value longer than this is cut (a damaged length field must
// not make us allocate without bound).
constexpr qint64 kMaxLongValue = 256LL * 1024 * 1024;

quint32 readU32(const unsigned char* p) {
    return quint32(p[0]) | (quint32(p[1]) << 8) | (quint32(p[2]) << 16) | (quint32(p[3]) << 24);
}

double readDouble(const unsigned char* p) {
    double d;
    std::memcpy(&d, p, sizeof d);  // little-endian host, as libmdb assumes too
    return d;
}

// An OLE date (days since 1899-12-30; for negative values the fraction
// still counts forward within the day) as wall-clock date and time. Out of
// Access's range (years 100..9999): nullopt.
std::optional<QDateTime> oleDate(double value) {
    if (!std::isfinite(value) || value < -657434.0 || value >= 2958466.0)
        return std::nullopt;
    double days = std::trunc(value);
    qint64 ms = std::llround(std::fabs(value - days) * 86400000.0);
    qint64 dayOffset = qint64(days);
    if (ms >= 86400000) {
        ms -= 86400000;
        dayOffset += 1;
    }
    QDate date = QDate(1899, 12, 30).addDays(dayOffset);
    QTime time = QTime::fromMSecsSinceStartOfDay(int(ms));
    return QDateTime(date, time, QTimeZone::utc());
}

// A single as the shortest decimal that reads back as the same float, so
// that 0.1f is 0.1 and not 0.100000001490116.
double singleToDouble(float f) {
    if (!std::isfinite(f))
        return double(f);
    char buffer[64];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, f);
    if (result.ec != std::errc())
        return double(f);
    double d = 0;
    std::from_chars(buffer, result.ptr, d);
    return d;
}

// Jet's NUMERIC (decimal): a sign byte, then a 128-bit magnitude stored as
// four little-endian 32-bit words, most significant word first; the value is
// magnitude / 10^scale.
double numericValue(const unsigned char* p, int scale) {
    bool negative = (p[0] & 0x80) != 0;
    long double magnitude = 0;
    for (int word = 0; word < 4; ++word)
        magnitude = magnitude * 4294967296.0L + readU32(p + 1 + 4 * word);
    long double value = magnitude / std::pow(10.0L, scale);
    return double(negative ? -value : value);
}

}  // namespace

struct LibmdbReader::Handle {
    MdbHandle* mdb = nullptr;
    QList<MdbCatalogEntry*> tables;  // user tables, catalog order
    std::vector<char> textBuffer;

    ~Handle() {
        if (mdb) {
            QuietStdio quiet;
            mdb_close(mdb);
        }
    }

    // Text in the file's form (Jet 4: UCS-2, maybe compressed; Jet 3: the
    // code page) as a QString, through libmdb's own conversion.
    QString decodeText(const char* bytes, size_t length) {
        if (length == 0)
            return QString();
        size_t capacity = length * 3 + 16;
        if (textBuffer.size() < capacity)
            textBuffer.resize(capacity);
        int n = mdb_unicode2ascii(mdb, bytes, length, textBuffer.data(), capacity);
        return QString::fromUtf8(textBuffer.data(), n < 0 ? 0 : n);
    }

    // The bytes of a memo or OLE value whose 12-byte header starts at
    // pg_buf[start]: inline, on one LVAL row, or along a chain of LVAL rows.
    // A chain that comes back to a row already read, or runs past the
    // declared length, ends there.
    QByteArray longValueBytes(int start, int size) {
        const unsigned char* head = mdb->pg_buf + start;
        if (size < MDB_MEMO_OVERHEAD)
            return QByteArray();
        quint32 header = readU32(head);
        qint64 declared = qMin<qint64>(header & 0x3fffffffu, kMaxLongValue);
        if (header & 0x80000000u) {
            return QByteArray(reinterpret_cast<const char*>(head) + MDB_MEMO_OVERHEAD,
                              size - MDB_MEMO_OVERHEAD);
        }
        qint32 pgRow = qint32(readU32(head + 4));
        void* buf = nullptr;
        int offset = 0;
        size_t length = 0;
        if (header & 0x40000000u) {
            if (mdb_find_pg_row(mdb, pgRow, &buf, &offset, &length) != 0)
                return QByteArray();
            qint64 n = qMin<qint64>(qint64(length), declared);
            return QByteArray(static_cast<const char*>(buf) + offset, int(n));
        }
        if ((header & 0xc0000000u) != 0)
            return QByteArray();
        QByteArray out;
        QSet<qint32> seen;
        while (pgRow != 0 && !seen.contains(pgRow) && out.size() < declared) {
            seen.insert(pgRow);
            if (mdb_find_pg_row(mdb, pgRow, &buf, &offset, &length) != 0 || length < 4)
                break;
            const char* row = static_cast<const char*>(buf) + offset;
            qint32 next = qint32(readU32(reinterpret_cast<const unsigned char*>(row)));
            qint64 n = qMin<qint64>(qint64(length) - 4, declared - out.size());
            out.append(row + 4, int(n));
            pgRow = next;
        }
        return out;
    }

    QVariant value(MdbColumn* col, const MdbField& field) {
        const int type = col->col_type;
        if (type == MDB_BOOL)
            return QVariant(!field.is_null);  // Jet keeps a flag in the null mask
        if (field.is_null)
            return QVariant();
        const unsigned char* p = mdb->pg_buf + field.start;
        const int size = field.siz;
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
            if (!fixed(8))
                return QVariant();
            quint64 raw = quint64(readU32(p)) | (quint64(readU32(p + 4)) << 32);
            return QVariant(double(qint64(raw)) / 10000.0);
        }
        case MDB_FLOAT: {
            if (!fixed(4))
                return QVariant();
            float f;
            std::memcpy(&f, p, sizeof f);
            return QVariant(singleToDouble(f));
        }
        case MDB_DOUBLE:
            return fixed(8) ? QVariant(readDouble(p)) : QVariant();
        case MDB_DATETIME: {
            if (!fixed(8))
                return QVariant();
            double d = readDouble(p);
            if (auto dt = oleDate(d))
                return QVariant(*dt);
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
};

LibmdbReader::LibmdbReader() = default;
LibmdbReader::~LibmdbReader() = default;

void LibmdbReader::close() { m_handle.reset(); }

OpenResult LibmdbReader::open(const QString& path) {
    close();
    OpenResult result;
    auto handle = std::make_unique<Handle>();
    QByteArray encoded = QFile::encodeName(path);
    QuietStdio quiet;
    handle->mdb = mdb_open(encoded.constData(), MDB_NOFLAGS);
    if (!handle->mdb) {
        QString said = quiet.captured();
        result.error = said.isEmpty() ? QStringLiteral("не является базой данных Jet") : said;
        return result;
    }
    GPtrArray* catalog = mdb_read_catalog(handle->mdb, MDB_TABLE);
    if (!catalog) {
        QString said = quiet.captured();
        result.error = QStringLiteral("не читается каталог базы") +
                       (said.isEmpty() ? QString() : QStringLiteral(" (") + said + u')');
        return result;
    }
    for (guint i = 0; i < catalog->len; ++i) {
        auto* entry = static_cast<MdbCatalogEntry*>(g_ptr_array_index(catalog, i));
        if (entry->object_type == MDB_TABLE && mdb_is_user_table(entry)) {
            handle->tables.append(entry);
            result.tables.append(QString::fromUtf8(entry->object_name));
        }
    }
    m_handle = std::move(handle);
    result.ok = true;
    return result;
}

ReadResult LibmdbReader::readTable(const QString& name) {
    ReadResult result;
    if (!m_handle) {
        result.error = QStringLiteral("база не открыта");
        return result;
    }
    MdbCatalogEntry* entry = nullptr;
    for (MdbCatalogEntry* e : m_handle->tables) {
        if (QString::fromUtf8(e->object_name).compare(name, Qt::CaseInsensitive) == 0) {
            entry = e;
            break;
        }
    }
    if (!entry) {
        result.status = ReadResult::NoSuchTable;
        return result;
    }
    QuietStdio quiet;
    MdbTableDef* table = mdb_read_table(entry);
    if (!table) {
        result.error = QStringLiteral("не читается описание таблицы %1: %2")
                           .arg(name, quiet.captured());
        return result;
    }
    if (!mdb_read_columns(table) || !table->columns) {
        mdb_free_tabledef(table);
        result.error = QStringLiteral("не читаются столбцы таблицы %1").arg(name);
        return result;
    }
    TableData& data = result.table;
    data.name = QString::fromUtf8(entry->object_name);
    const unsigned numCols = table->num_cols;
    for (unsigned i = 0; i < numCols; ++i) {
        auto* col = static_cast<MdbColumn*>(g_ptr_array_index(table->columns, i));
        data.columns.append({QString::fromUtf8(col->name), col->col_type, col->col_size});
    }
    std::vector<MdbField> fields(numCols ? numCols : 1);
    MdbHandle* mdb = m_handle->mdb;
    mdb_rewind_table(table);
    if (numCols > 0) {
        while (mdb_fetch_row(table)) {
            // mdb_fetch_row leaves the row's page in pg_buf and cur_row one
            // past it; crack the row again to get every field's bytes and its
            // null bit (libmdb's binding loses NULL against "").
            int start = 0;
            size_t length = 0;
            if (mdb_find_row(mdb, int(table->cur_row) - 1, &start, &length) != 0 || length == 0)
                continue;
            int count = mdb_crack_row(table, start & 0x1fff, length, fields.data());
            if (count < 0)
                continue;
            QVariantList row;
            row.reserve(int(numCols));
            for (unsigned i = 0; i < numCols; ++i) {
                auto* col = static_cast<MdbColumn*>(g_ptr_array_index(table->columns, i));
                row.append(m_handle->value(col, fields[i]));
            }
            data.rows.append(std::move(row));
        }
    }
    mdb_free_tabledef(table);
    result.status = ReadResult::Ok;
    return result;
}

}  // namespace korvel::db
