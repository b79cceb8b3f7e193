#include "db/libmdbreader.h"

#include "db/jetvalues.h"
#include "db/pagereader.h"
#include "db/readerprotocol.h"

// mdbtools.h 1.0.0 includes glib.h inside extern "C"; glib's C++ templates
// must be seen first.
#include <glib.h>
#include <mdbtools.h>

#include <QByteArray>
#include <QDate>
#include <QDateTime>
#include <QFile>
#include <QHash>
#include <QSet>
#include <QTime>
#include <QTimeZone>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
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
        if (m_sink < 0) m_sink = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (m_sink < 0) return;
        m_savedOut = ::dup(STDOUT_FILENO);
        m_savedErr = ::dup(STDERR_FILENO);
        ::dup2(m_sink, STDOUT_FILENO);
        ::dup2(m_sink, STDERR_FILENO);
    }
    ~QuietStdio() {
        restore();
        if (m_sink >= 0) ::close(m_sink);
    }
    QuietStdio(const QuietStdio&) = delete;
    QuietStdio& operator=(const QuietStdio&) = delete;

    // The first lines libmdb wrote, trimmed; our descriptors are back first.
    QString captured() {
        restore();
        if (m_sink < 0) return {};
        char buffer[2048];
        ssize_t n = ::pread(m_sink, buffer, sizeof buffer, 0);
        if (n <= 0) return {};
        return QString::fromUtf8(buffer, int(n)).trimmed();
    }

private:
    void restore() {
        if (m_restored) return;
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

}  // namespace

// An index of one Text column: the folded text of each row (foldedKey) to
// the places of the rows that hold it, in stored order.
struct ColumnIndex {
    QHash<QString, std::vector<RowLocation>> rows;
    // The scan's fault (TableScanner::fault): requests keyed on the index
    // are refused with it, as a whole read would be.
    QString fault;
    qint64 bytes = 0;
    quint64 lastUse = 0;
};

// A table as far as it has been read: its definition from libmdb, its
// columns, and the indexes built on it.
struct TableState {
    MdbTableDef* definition = nullptr;
    TableData schema;                    // name and columns, no rows
    TableLayout layout;                  // for the page reader
    std::map<int, ColumnIndex> indexes;  // by column

    TableState() = default;
    TableState(const TableState&) = delete;
    TableState& operator=(const TableState&) = delete;
    ~TableState() {
        if (definition) {
            QuietStdio quiet;
            mdb_free_tabledef(definition);
        }
    }
};

struct LibmdbReader::Handle {
    MdbHandle* mdb = nullptr;
    QString path;                    // as opened, for error texts
    QList<MdbCatalogEntry*> tables;  // user tables, catalog order
    std::vector<char> textBuffer;
    // The file mapped for our own page reader (Jet 4 files without page
    // encryption); not open when libmdb reads the rows itself.
    PageFile pages;
    std::map<QString, std::unique_ptr<TableState>> states;  // by lower-case name
    quint64 useCounter = 0;
    // The last row chunk sendRows sent: its room holds the next one, so that
    // a request does not take 320 KB from the system and give them back.
    QByteArray spareChunk;

    ~Handle() {
        states.clear();
        if (mdb) {
            QuietStdio quiet;
            mdb_close(mdb);
        }
    }

    // Text in the file's form (Jet 4: UCS-2, maybe compressed; Jet 3: the
    // code page) as a QString, through libmdb's own conversion.
    QString decodeText(const char* bytes, size_t length) {
        if (length == 0) return QString();
        size_t capacity = length * 3 + 16;
        if (textBuffer.size() < capacity) textBuffer.resize(capacity);
        int n = mdb_unicode2ascii(mdb, bytes, length, textBuffer.data(), capacity);
        return QString::fromUtf8(textBuffer.data(), n < 0 ? 0 : n);
    }

    // The bytes of a memo or OLE value whose 12-byte header starts at
    // pg_buf[start]: inline, on one LVAL row, or along a chain of LVAL rows.
    // A chain that comes back to a row already read, or runs past the
    // declared length, ends there.
    QByteArray longValueBytes(int start, int size) {
        const unsigned char* head = mdb->pg_buf + start;
        if (size < MDB_MEMO_OVERHEAD) return QByteArray();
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
            qint64 n = qMin<qint64>(qint64(length) - 4, declared - out.size());
            out.append(row + 4, int(n));
            pgRow = next;
        }
        return out;
    }

    QVariant value(MdbColumn* col, const MdbField& field) {
        const int type = col->col_type;
        if (type == MDB_BOOL) return QVariant(!field.is_null);  // Jet keeps a flag in the null mask
        // A damaged row can give a negative length (libmdb checks only where
        // a field ends): no value rather than a read before its start.
        if (field.is_null || field.siz < 0) return QVariant();
        const unsigned char* p = mdb->pg_buf + field.start;
        const int size = field.siz;
        auto fixed = [&](int need) { return size >= need; };
        switch (type) {
            case MDB_BYTE:
                return fixed(1) ? QVariant(qint64(p[0])) : QVariant();
            case MDB_INT:
                return fixed(2) ? QVariant(qint64(qint16(quint16(p[0] | (p[1] << 8)))))
                                : QVariant();
            case MDB_LONGINT:
            case MDB_COMPLEX:
                return fixed(4) ? QVariant(qint64(qint32(readU32(p)))) : QVariant();
            case MDB_MONEY: {
                if (!fixed(8)) return QVariant();
                quint64 raw = quint64(readU32(p)) | (quint64(readU32(p + 4)) << 32);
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

namespace {

// What an index costs: its keys and their row places, with the hash's
// overhead, roughly.
qint64 indexEntryBytes(const QString& key) {
    return 2 * key.size() + 64;
}

// Indexes of all tables together are kept within this; the least recently
// used go first. (A group table of 45,000 rows needs about 5 MB.)
constexpr qint64 kIndexBudget = 64LL * 1024 * 1024;

// The cracked rows sendRows keeps between counting the rows and sending
// them (a table of 27 columns: some 330 bytes a row).
constexpr std::size_t kKeptRowBytes = 4 * 1024 * 1024;

}  // namespace

LibmdbReader::LibmdbReader(Rows rows) : m_rows(rows) {}
LibmdbReader::~LibmdbReader() = default;

void LibmdbReader::close() {
    m_handle.reset();
}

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
    MdbHandle* mdb = handle->mdb;
    handle->path = path;
    if (m_rows != Rows::Libmdb) {
        // Our page reader knows Jet 4's pages; Jet 3 files and files whose
        // pages are encrypted are read by libmdb alone.
        QString why;
        bool unmapped = false;
        if (IS_JET3(mdb))
            why = QStringLiteral("файл Jet 3");
        else if (mdb->fmt->pg_size != PageFile::kPageSize)
            why = QStringLiteral("страницы не по %1 байт").arg(PageFile::kPageSize);
        else if (mdb->f->db_key != 0)
            why = QStringLiteral("страницы зашифрованы");
        else if (!handle->pages.open(path, &why))
            unmapped = true;
        if (!why.isEmpty() && m_rows == Rows::Pages) {
            result.tables.clear();
            result.error =
                QStringLiteral("страницы этого файла читает только libmdb: ") +
                (unmapped ? QStringLiteral("файл не отображается в память: ") : QString()) + why;
            return result;
        }
        // libmdb then reads the rows, all of them.
        if (unmapped) result.slowReading = QStringLiteral("файл не отображается в память: ") + why;
    }
    m_handle = std::move(handle);
    result.ok = true;
    return result;
}

// The state of the table named, read from the file on first use. Null with
// result->status/error set when there is none.
static TableState* tableState(LibmdbReader::Handle& h, const QString& name, ReadResult* result) {
    const QString key = name.toLower();
    if (auto it = h.states.find(key); it != h.states.end()) return it->second.get();
    MdbCatalogEntry* entry = nullptr;
    for (MdbCatalogEntry* e : h.tables) {
        if (QString::fromUtf8(e->object_name).compare(name, Qt::CaseInsensitive) == 0) {
            entry = e;
            break;
        }
    }
    if (!entry) {
        result->status = ReadResult::NoSuchTable;
        return nullptr;
    }
    QuietStdio quiet;
    MdbTableDef* table = mdb_read_table(entry);
    if (!table) {
        result->error =
            QStringLiteral("не читается описание таблицы %1: %2").arg(name, quiet.captured());
        return nullptr;
    }
    // Every table has an owned-pages map of at least its type byte; an empty
    // one is a damaged definition (libmdb 1.0.0 would crash on it).
    if (!table->usage_map || table->map_sz < 1) {
        mdb_free_tabledef(table);
        result->error = QStringLiteral("повреждена карта страниц таблицы %1").arg(name);
        return nullptr;
    }
    if (!mdb_read_columns(table) || !table->columns) {
        mdb_free_tabledef(table);
        result->error = QStringLiteral("не читаются столбцы таблицы %1").arg(name);
        return nullptr;
    }
    auto state = std::make_unique<TableState>();
    state->definition = table;
    state->schema.name = QString::fromUtf8(entry->object_name);
    state->layout.definitionPage = std::uint32_t(entry->table_pg);
    state->layout.variableColumns = int(table->num_var_cols);
    state->layout.usageMap =
        QByteArray(reinterpret_cast<const char*>(table->usage_map), qsizetype(table->map_sz));
    for (unsigned i = 0; i < table->num_cols; ++i) {
        auto* col = static_cast<MdbColumn*>(g_ptr_array_index(table->columns, i));
        state->schema.columns.append({QString::fromUtf8(col->name), col->col_type, col->col_size});
        ColumnLayout c;
        c.type = col->col_type;
        c.number = col->col_num;
        c.varIndex = col->var_col_num;
        c.fixedOffset = col->fixed_offset;
        c.fixed = col->is_fixed != 0;
        c.size = col->col_size;
        // libmdb 1.0 reads the column's scale into col_prec and its
        // precision into col_scale (its own printing relies on that).
        c.numericScale = col->col_prec;
        state->layout.columns.append(c);
    }
    TableState* raw = state.get();
    h.states.emplace(key, std::move(state));
    return raw;
}

ReadResult LibmdbReader::readSchema(const QString& name) {
    ReadResult result;
    if (!m_handle) {
        result.error = QStringLiteral("база не открыта");
        return result;
    }
    TableState* state = tableState(*m_handle, name, &result);
    if (!state) return result;
    result.table = state->schema;
    result.status = ReadResult::Ok;
    return result;
}

namespace {

// Which columns a request converts, as a mask over the table's columns.
std::vector<bool> wantedColumns(const RowRequest& request, qsizetype count) {
    std::vector<bool> wanted(std::size_t(count), request.columns.isEmpty());
    for (int c : request.columns)
        if (c >= 0 && c < count) wanted[std::size_t(c)] = true;
    return wanted;
}

}  // namespace

// The index of one Text column, built by one scan of the table's data pages
// (no memo is read), within the budget of all indexes.
static ColumnIndex& columnIndex(LibmdbReader::Handle& h, TableState& state, int column) {
    if (auto it = state.indexes.find(column); it != state.indexes.end()) {
        it->second.lastUse = ++h.useCounter;
        return it->second;
    }
    ColumnIndex index;
    TableScanner scanner(h.pages, state.layout);
    QString text;
    // Every row is cracked whole, as a read of the table would: a row that
    // read skips is not a candidate, and a fault anywhere in the table
    // refuses the keyed request as it would the read.
    scanner.forEachRow([&](RowLocation at) {
        if (!scanner.load(at) || !scanner.textValue(column, &text)) return true;
        QString key = foldedKey(text);
        auto it = index.rows.find(key);
        if (it == index.rows.end()) {
            index.bytes += indexEntryBytes(key);
            it = index.rows.insert(key, {});
        }
        it->push_back(at);
        index.bytes += qint64(sizeof(RowLocation));
        return true;
    });
    // Make room: the least recently used indexes of any table go first.
    auto total = [&] {
        qint64 bytes = 0;
        for (auto& [_, s] : h.states)
            for (auto& [__, i] : s->indexes) bytes += i.bytes;
        return bytes;
    };
    while (total() + index.bytes > kIndexBudget) {
        TableState* oldestState = nullptr;
        int oldestColumn = -1;
        quint64 oldest = ~quint64(0);
        for (auto& [_, s] : h.states)
            for (auto& [c, i] : s->indexes)
                if (i.lastUse < oldest) {
                    oldest = i.lastUse;
                    oldestState = s.get();
                    oldestColumn = c;
                }
        if (!oldestState) break;
        oldestState->indexes.erase(oldestColumn);
    }
    index.fault = scanner.fault();
    index.lastUse = ++h.useCounter;
    return state.indexes.emplace(column, std::move(index)).first->second;
}

namespace {

// A read the page reader refuses: the file, the table and what is wrong.
void refuse(const LibmdbReader::Handle& h, const TableState& state, const QString& fault,
            ReadResult* result) {
    result->status = ReadResult::Failed;
    result->error =
        QStringLiteral("%1, таблица %2: %3 (строки не читаются так, как их читает libmdb)")
            .arg(h.path, state.schema.name, fault);
    result->table.rows.clear();
}

}  // namespace

ReadResult LibmdbReader::readRows(const QString& name, const RowRequest& request) {
    ReadResult result;
    if (!m_handle) {
        result.error = QStringLiteral("база не открыта");
        return result;
    }
    Handle& h = *m_handle;
    TableState* state = tableState(h, name, &result);
    if (!state) return result;
    TableData& data = result.table;
    data.name = state->schema.name;
    data.columns = state->schema.columns;
    const qsizetype width = data.columns.size();
    const std::vector<bool> wanted = wantedColumns(request, width);
    result.status = ReadResult::Ok;
    if (width == 0) return result;

    if (h.pages.isOpen()) {
        TableScanner scanner(h.pages, state->layout);
        auto take = [&](RowLocation at) {
            if (!scanner.load(at)) return;
            QVariantList row;
            row.reserve(width);
            for (qsizetype c = 0; c < width; ++c)
                row.append(wanted[std::size_t(c)] ? scanner.value(int(c), request.storedTextForm)
                                                  : QVariant());
            data.rows.append(std::move(row));
        };
        const bool keyed = request.keyColumn >= 0 && request.keyColumn < width &&
                           data.columns[request.keyColumn].type == int(JetType::Text);
        QString fault;
        if (keyed) {
            ColumnIndex& index = columnIndex(h, *state, request.keyColumn);
            fault = index.fault;
            auto it = index.rows.constFind(foldedKey(request.key));
            if (fault.isEmpty() && it != index.rows.constEnd())
                for (RowLocation at : *it) take(at);
        } else {
            scanner.forEachRow([&](RowLocation at) {
                take(at);
                return true;
            });
        }
        if (fault.isEmpty()) fault = scanner.fault();
        if (!fault.isEmpty()) refuse(h, *state, fault, &result);
        return result;
    }

    // libmdb reads the rows (Jet 3, encrypted pages): every row is a candidate.
    MdbTableDef* table = state->definition;
    QuietStdio quiet;
    std::vector<MdbField> fields(static_cast<std::size_t>(width));
    MdbHandle* mdb = h.mdb;
    mdb_rewind_table(table);
    while (mdb_fetch_row(table)) {
        // mdb_fetch_row leaves the row's page in pg_buf and cur_row one past
        // it; crack the row again to get every field's bytes and its null bit
        // (libmdb's binding loses NULL against "").
        int start = 0;
        size_t length = 0;
        if (mdb_find_row(mdb, int(table->cur_row) - 1, &start, &length) != 0 || length == 0)
            continue;
        int count = mdb_crack_row(table, start & 0x1fff, length, fields.data());
        if (count < 0) continue;
        QVariantList row;
        row.reserve(width);
        for (qsizetype i = 0; i < width; ++i) {
            auto* col = static_cast<MdbColumn*>(g_ptr_array_index(table->columns, guint(i)));
            row.append(wanted[std::size_t(i)] ? h.value(col, fields[std::size_t(i)]) : QVariant());
        }
        data.rows.append(std::move(row));
    }
    return result;
}

bool LibmdbReader::sendRows(const QString& name, const RowRequest& request,
                            const std::function<bool(const QByteArray&)>& send, bool* sent) {
    *sent = true;
    if (!m_handle || !m_handle->pages.isOpen()) return false;
    Handle& h = *m_handle;
    ReadResult head;
    TableState* state = tableState(h, name, &head);
    if (!state) {
        *sent = send(wire::tableHeadFrame(head));
        return true;
    }
    head.status = ReadResult::Ok;
    head.table.name = state->schema.name;
    head.table.columns = state->schema.columns;
    const qsizetype width = head.table.columns.size();
    if (width == 0) {
        *sent = send(wire::tableHeadFrame(head));
        return true;
    }
    const std::vector<bool> wanted = wantedColumns(request, width);
    std::vector<bool> coded(std::size_t(width), false);
    for (int c : request.codedColumns) {
        if (c < 0 || c >= width) continue;
        const int type = head.table.columns[c].type;
        coded[std::size_t(c)] = type == int(JetType::Text) || type == int(JetType::Memo);
    }

    // The rows that read whole, in stored order; then their values. Rows
    // are cracked once and kept so, within kKeptRowBytes; rows beyond that
    // (a large table's scan) are cracked again when they are sent.
    TableScanner scanner(h.pages, state->layout);
    std::vector<RowLocation> rows;
    auto candidate = [&](RowLocation at) {
        if (!scanner.load(at)) return;
        rows.push_back(at);
        if ((scanner.keptCount() + 1) * scanner.keptRowBytes() <= kKeptRowBytes)
            scanner.keepLoaded();
    };
    const bool keyed = request.keyColumn >= 0 && request.keyColumn < width &&
                       head.table.columns[request.keyColumn].type == int(JetType::Text);
    QString fault;
    if (keyed) {
        ColumnIndex& index = columnIndex(h, *state, request.keyColumn);
        fault = index.fault;
        auto it = index.rows.constFind(foldedKey(request.key));
        if (fault.isEmpty() && it != index.rows.constEnd())
            for (RowLocation at : *it) candidate(at);
    } else {
        scanner.forEachRow([&](RowLocation at) {
            candidate(at);
            return true;
        });
    }
    if (fault.isEmpty()) fault = scanner.fault();
    if (!fault.isEmpty()) {
        refuse(h, *state, fault, &head);
        *sent = send(wire::tableHeadFrame(head));
        return true;
    }
    // The head goes out in one write with the first chunk.
    QByteArray headFrame = wire::tableHeadFrame(head, qsizetype(rows.size()));
    if (rows.empty()) {
        *sent = send(headFrame);
        return true;
    }
    std::size_t next = 0;
    while (*sent && next < rows.size()) {
        wire::Encoder e(wire::kRowChunk, headFrame, std::move(h.spareChunk));
        headFrame.clear();
        e.u32(0);  // the count, patched below
        std::uint32_t count = 0;
        while (next < rows.size() && (count == 0 || e.size() < wire::kChunkBytes)) {
            if (next < scanner.keptCount())
                scanner.useKept(next);
            else
                scanner.load(rows[next]);
            ++next;
            for (qsizetype c = 0; c < width; ++c) {
                if (!wanted[std::size_t(c)])
                    e.nullValue();
                else
                    scanner.storedValue(int(c), e, coded[std::size_t(c)], request.keyOffset);
            }
            ++count;
        }
        // The count sits right after length (4) and kind (1).
        e.patchU32(5, count);
        QByteArray frame = e.frame();
        *sent = send(frame);
        // Room for the usual chunks stays; that of one with a huge memo goes back.
        if (frame.capacity() <= 2 * wire::kChunkBytes) h.spareChunk = std::move(frame);
    }
    return true;
}

}  // namespace korvel::db
