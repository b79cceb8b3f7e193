#include "jetreader/libmdbreader.h"

#include "jetreader/jetvalues.h"
#include "jetreader/pagereader.h"
#include "jetwire/readerprotocol.h"

// mdbtools.h 1.0.0 includes glib.h inside extern "C"; glib's C++ templates
// must be seen first.
#include <glib.h>
#include <mdbtools.h>

#include <QByteArray>
#include <QDate>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <QTime>
#include <QTimeZone>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <map>
#include <optional>
#include <vector>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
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

// What identifies one state of a file: any write changes it, unless it falls
// within the same tick of the file's times as the write before (same size).
struct FileStamp {
    qint64 size = -1;
    qint64 mtimeNs = 0;
    qint64 ctimeNs = 0;
    quint64 inode = 0;
    quint64 device = 0;
    bool operator==(const FileStamp&) const = default;
};

std::optional<FileStamp> stampOf(const QByteArray& path) {
    struct stat st {};
    if (::stat(path.constData(), &st) != 0) return std::nullopt;
    FileStamp s;
    s.size = st.st_size;
    s.mtimeNs = qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    s.ctimeNs = qint64(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
    s.inode = st.st_ino;
    s.device = st.st_dev;
    return s;
}

// A file written this shortly before now may be written again within the
// same tick of its times (a few ms on a local disk, 2 s on FAT and some
// shares), unseen by its stamp: what is built from it then (an index) is
// checked against its pages before each use.
constexpr qint64 kRacyNs = 2000000000;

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
    // Built when the file had just been written: it may be written again
    // within the same tick of its times, unseen by its stamp, so the pages
    // it was built from are checked before each use.
    bool racy = false;
    std::vector<PageCheck::PageSum> pages;
};

// A table as far as it has been read: its definition from libmdb, its
// columns, and the indexes built on it.
struct TableState {
    MdbTableDef* definition = nullptr;
    TableData schema;                    // name and columns, no rows
    TableLayout layout;                  // for the page reader
    std::map<int, ColumnIndex> indexes;  // by column
    // The checksum of the definition's page when it was read (page reader
    // only): a definition written since is read again.
    std::uint64_t definitionSum = 0;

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
    // The file's name as opened (encoded, for its stamp), its stamp then,
    // and the pages the read under way has used (page reader only).
    QByteArray encodedPath;
    std::optional<FileStamp> opened;
    PageCheck check;
    // The most bytes longValueBytes gives (the rest of the answer's budget).
    qint64 longValueCap = kMaxLongValue;
    // pages.pageChanges() when the mapped pages were last given back.
    std::uint64_t releasedAt = 0;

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
        qint64 declared = qMin<qint64>(header & 0x3fffffffu, longValueCap);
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

// What a file that opened shows plainly wrong before any table is read:
// a length that is no whole number of its pages, and tables whose
// definition page the catalogue puts past the end.
static QStringList plainDamage(const QString& path, MdbHandle* mdb,
                               const QList<MdbCatalogEntry*>& tables) {
    QStringList damage;
    const qint64 size = QFileInfo(path).size();
    const qint64 pageSize = mdb->fmt->pg_size;
    if (pageSize <= 0) return damage;
    if (size % pageSize != 0)
        damage.append(QStringLiteral("длина файла %1 байт — не целое число страниц по %2 байт "
                                     "(файл обрезан?)")
                          .arg(size)
                          .arg(pageSize));
    const qint64 pages = (size + pageSize - 1) / pageSize;
    // The catalogue's own rows (MSysObjects, whose definition is page 2):
    // where its owned-pages map (the inline form: a start page and a
    // bitmap) names pages past the end, the file lost tables with them,
    // and the catalogue may list none of them.
    MdbCatalogEntry catalogue{};
    catalogue.mdb = mdb;
    catalogue.object_type = MDB_TABLE;
    catalogue.table_pg = 2;
    std::strcpy(catalogue.object_name, "MSysObjects");
    if (MdbTableDef* table = mdb_read_table(&catalogue)) {
        const auto* m = static_cast<const unsigned char*>(table->usage_map);
        const qint64 bytes = table->map_sz;
        if (m && bytes >= 5 && m[0] == 0) {
            const qint64 first =
                qint64(m[1]) | qint64(m[2]) << 8 | qint64(m[3]) << 16 | qint64(m[4]) << 24;
            qint64 last = -1;
            for (qint64 i = 0; i < (bytes - 5) * 8; ++i)
                if (m[5 + i / 8] & (1u << (i % 8))) last = first + i;
            if (last >= pages)
                damage.append(QStringLiteral("каталог базы ссылается на страницу %1, а в файле "
                                             "%2 страниц (файл обрезан?)")
                                  .arg(last)
                                  .arg(pages));
        }
        mdb_free_tabledef(table);
    }
    for (const MdbCatalogEntry* entry : tables)
        if (qint64(entry->table_pg) >= pages)
            damage.append(
                QStringLiteral("таблица «%1»: каталог помещает её описание на страницу %2, а в "
                               "файле %3 страниц")
                    .arg(QString::fromUtf8(entry->object_name))
                    .arg(entry->table_pg)
                    .arg(pages));
    return damage;
}

OpenResult LibmdbReader::open(const QString& path) {
    close();
    OpenResult result;
    auto handle = std::make_unique<Handle>();
    QByteArray encoded = QFile::encodeName(path);
    // Taken before anything is read: a write during the open shows at the
    // first read.
    handle->encodedPath = encoded;
    handle->opened = stampOf(encoded);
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
    result.damage = plainDamage(path, mdb, handle->tables);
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
        if (handle->pages.isOpen()) {
            // Every page the page reader is given, the tail page after the
            // whole ones included.
            handle->check.reset(handle->pages.pageCount() + 1);
            handle->pages.watch(&handle->check);
        }
    }
    m_handle = std::move(handle);
    result.ok = true;
    return result;
}

// The state of the table named, read from the file on first use. Null with
// result->status/error set when there is none.
// The checksum of a table's definition page as the page reader sees it; 0
// when the page reader does not read the file.
static std::uint64_t definitionSum(LibmdbReader::Handle& h, std::uint32_t page) {
    if (!h.pages.isOpen()) return 0;
    const unsigned char* bytes = h.pages.page(page);
    return bytes ? h.check.sumOf(page, bytes) : 0;
}

static TableState* tableState(LibmdbReader::Handle& h, const QString& name, ReadResult* result) {
    const QString key = name.toLower();
    if (auto it = h.states.find(key); it != h.states.end()) {
        if (definitionSum(h, it->second->layout.definitionPage) == it->second->definitionSum)
            return it->second.get();
        h.states.erase(it);  // written in place since: read again
    }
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
    state->definitionSum = definitionSum(h, state->layout.definitionPage);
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
        if (!it->second.racy || PageCheck::unchanged(it->second.pages)) {
            it->second.lastUse = ++h.useCounter;
            return it->second;
        }
        state.indexes.erase(it);
    }
    const std::size_t firstPage = h.check.pagesUsed();
    ColumnIndex index;
    if (h.opened) {
        timespec now{};
        ::clock_gettime(CLOCK_REALTIME, &now);
        const qint64 since = qint64(now.tv_sec) * 1000000000 + now.tv_nsec - h.opened->mtimeNs;
        index.racy = since >= 0 && since < kRacyNs;
    }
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
    if (index.racy) {
        index.pages = h.check.usedFrom(firstPage);
        index.bytes += qint64(index.pages.size() * sizeof(PageCheck::PageSum));
    }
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

// The start of a read: no page used yet, and the file still the one opened.
// A read that goes through more of the mapped file than this many pages
// gives back those it has read (they stay in the page cache), so that the
// helper's resident memory stays bounded whatever the table's size.
constexpr std::uint64_t kMappedPagesKept = 8192;  // 32 MB

void boundMappedPages(LibmdbReader::Handle& h) {
    if (h.pages.pageChanges() - h.releasedAt < kMappedPagesKept) return;
    h.pages.release();
    h.releasedAt = h.pages.pageChanges();
}

bool startRead(LibmdbReader::Handle& h, ReadResult* result) {
    h.check.begin();
    if (stampOf(h.encodedPath) == h.opened) return true;
    result->status = ReadResult::Changed;
    result->error = QStringLiteral("файл изменён после открытия");
    return false;
}

// The end of a read, once its answer is complete: Changed when the file's
// stamp or a page the read used is not what it was. The definitions and
// indexes made from the file's pages are then read again on the next use.
bool endedUnchanged(LibmdbReader::Handle& h, const std::function<void()>& hook,
                    ReadResult::Status* status, QString* error) {
    if (hook) hook();
    std::uint32_t page = 0;
    const bool pagesKept = h.check.unchanged(&page, kMappedPagesKept, [&] { h.pages.release(); });
    if (pagesKept && stampOf(h.encodedPath) == h.opened) return true;
    *status = ReadResult::Changed;
    *error = pagesKept ? QStringLiteral("файл изменён во время чтения")
                       : QStringLiteral("файл изменён во время чтения (страница %1)").arg(page);
    h.states.clear();
    return false;
}

QString budgetText(qint64 bytes) {
    return bytes % (1024 * 1024) == 0 ? QStringLiteral("%1 МБ").arg(bytes / (1024 * 1024))
                                      : QStringLiteral("%1 байт").arg(bytes);
}

QString overBudgetError(qint64 budget) {
    return QStringLiteral("ответ больше предела в %1 (KORVEL_READER_ANSWER_MB)")
        .arg(budgetText(budget));
}

// About what a value takes on the wire (readRows' accounting).
qint64 wireSize(const QVariant& v) {
    if (v.isNull()) return 1;
    if (v.metaType() == QMetaType::fromType<JetText>()) return 5 + v.value<JetText>().bytes.size();
    switch (v.typeId()) {
        case QMetaType::QString:
            return 5 + 2 * qint64(v.toString().size());
        case QMetaType::QByteArray:
            return 5 + qint64(v.toByteArray().size());
        default:
            return 9;
    }
}

}  // namespace

void LibmdbReader::setAnswerBudget(qint64 bytes) {
    m_answerBudget = bytes;
}

void LibmdbReader::setReadHooks(ReadHooks hooks) {
    m_hooks = std::move(hooks);
}

ReadResult LibmdbReader::readRows(const QString& name, const RowRequest& request) {
    ReadResult result;
    if (!m_handle) {
        result.error = QStringLiteral("база не открыта");
        return result;
    }
    Handle& h = *m_handle;
    if (!startRead(h, &result)) return result;
    TableState* state = tableState(h, name, &result);
    if (!state) return result;
    TableData& data = result.table;
    data.name = state->schema.name;
    data.columns = state->schema.columns;
    const qsizetype width = data.columns.size();
    const std::vector<bool> wanted = wantedColumns(request, width);
    result.status = ReadResult::Ok;
    if (width == 0) return result;
    const qint64 budget = m_answerBudget < 0 ? std::numeric_limits<qint64>::max() : m_answerBudget;
    qint64 spent = 0;
    // Adds a row's values to the answer; false once it is past the budget.
    auto account = [&](const QVariantList& row) {
        for (const QVariant& v : row) spent += wireSize(v);
        return spent <= budget;
    };
    bool over = false;
    // What makes the table unreadable as libmdb reads it (page reader only).
    QString fault;

    if (h.pages.isOpen()) {
        TableScanner scanner(h.pages, state->layout);
        auto take = [&](RowLocation at) {
            if (over || !scanner.load(at)) return;
            QVariantList row;
            row.reserve(width);
            for (qsizetype c = 0; c < width; ++c)
                row.append(wanted[std::size_t(c)] ? scanner.value(int(c), request.storedTextForm)
                                                  : QVariant());
            over = !account(row);
            data.rows.append(std::move(row));
        };
        const bool keyed = request.keyColumn >= 0 && request.keyColumn < width &&
                           data.columns[request.keyColumn].type == int(JetType::Text);
        if (keyed) {
            ColumnIndex& index = columnIndex(h, *state, request.keyColumn);
            fault = index.fault;
            auto it = index.rows.constFind(foldedKey(request.key));
            if (fault.isEmpty() && it != index.rows.constEnd())
                for (RowLocation at : *it) take(at);
        } else {
            scanner.forEachRow([&](RowLocation at) {
                take(at);
                return !over;
            });
        }
        if (fault.isEmpty()) fault = scanner.fault();
    } else {
        // libmdb reads the rows (Jet 3, encrypted pages): every row is a candidate.
        MdbTableDef* table = state->definition;
        QuietStdio quiet;
        std::vector<MdbField> fields(static_cast<std::size_t>(width));
        MdbHandle* mdb = h.mdb;
        mdb_rewind_table(table);
        while (!over && mdb_fetch_row(table)) {
            // mdb_fetch_row leaves the row's page in pg_buf and cur_row one past
            // it; crack the row again to get every field's bytes and its null bit
            // (libmdb's binding loses NULL against "").
            int start = 0;
            size_t length = 0;
            if (mdb_find_row(mdb, int(table->cur_row) - 1, &start, &length) != 0 || length == 0)
                continue;
            int count = mdb_crack_row(table, start & 0x1fff, length, fields.data());
            if (count < 0) continue;
            // A memo longer than what is left of the budget is cut one byte
            // past it: the row is then past the budget.
            const qint64 left = qMax<qint64>(0, budget - spent);
            h.longValueCap = left >= kMaxLongValue ? kMaxLongValue : left + 1;
            QVariantList row;
            row.reserve(width);
            for (qsizetype i = 0; i < width; ++i) {
                auto* col = static_cast<MdbColumn*>(g_ptr_array_index(table->columns, guint(i)));
                row.append(wanted[std::size_t(i)] ? h.value(col, fields[std::size_t(i)])
                                                  : QVariant());
            }
            over = !account(row);
            data.rows.append(std::move(row));
        }
        h.longValueCap = kMaxLongValue;
    }
    // A file written meanwhile says more than a fault or the budget: its
    // pages may read otherwise now. A fault says more than the budget: no
    // larger one would make the table readable.
    if (!endedUnchanged(h, m_hooks.beforeCheck, &result.status, &result.error)) {
        data.rows.clear();
    } else if (!fault.isEmpty()) {
        refuse(h, *state, fault, &result);
    } else if (over) {
        data.rows.clear();
        result.status = ReadResult::OverBudget;
        result.error = overBudgetError(budget);
    }
    return result;
}

bool LibmdbReader::sendRows(const QString& name, const RowRequest& request,
                            const std::function<bool(const QByteArray&)>& send, bool* sent) {
    *sent = true;
    if (!m_handle || !m_handle->pages.isOpen()) return false;
    Handle& h = *m_handle;
    ReadResult head;
    // An answer that ends before its rows: its head, then its end.
    auto answerWithout = [&](ReadResult::Status status, const QString& error) {
        *sent = send(wire::tableHeadFrame(head, 0) + wire::tableEndFrame(status, error));
        return true;
    };
    if (!startRead(h, &head)) return answerWithout(head.status, head.error);
    TableState* state = tableState(h, name, &head);
    if (!state) return answerWithout(head.status, head.error);
    head.status = ReadResult::Ok;
    head.table.name = state->schema.name;
    head.table.columns = state->schema.columns;
    const qsizetype width = head.table.columns.size();
    ReadResult::Status status = ReadResult::Ok;
    QString error;
    if (width == 0) {
        endedUnchanged(h, m_hooks.beforeCheck, &status, &error);
        return answerWithout(status, error);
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
    // (a large table's scan) are cracked again when they are sent. A row
    // that no longer reads then was written meanwhile: the answer is
    // Changed, never one row short.
    TableScanner scanner(h.pages, state->layout);
    std::vector<RowLocation> rows;
    auto candidate = [&](RowLocation at) {
        boundMappedPages(h);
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
    if (m_hooks.afterLocate) m_hooks.afterLocate();
    if (fault.isEmpty()) fault = scanner.fault();
    if (!fault.isEmpty()) {
        // A fault found on pages written meanwhile may be the write's: the
        // answer is then Changed, and the next read sees the file as it is.
        if (!endedUnchanged(h, m_hooks.beforeCheck, &status, &error))
            return answerWithout(status, error);
        refuse(h, *state, fault, &head);
        return answerWithout(head.status, head.error);
    }
    // The head goes out in one write with the first chunk.
    QByteArray headFrame = wire::tableHeadFrame(head, qsizetype(rows.size()));
    const qint64 budget = m_answerBudget < 0 ? std::numeric_limits<qint64>::max() : m_answerBudget;
    qint64 spent = 0;  // the bytes of the frames sent
    std::size_t next = 0;
    while (*sent && status == ReadResult::Ok && next < rows.size()) {
        // With the head in front until it has gone out.
        wire::Encoder e(wire::kRowChunk, headFrame, std::move(h.spareChunk));
        const qint64 ahead = spent + qint64(headFrame.size());
        e.u32(0);  // the count, patched below
        std::uint32_t count = 0;
        while (next < rows.size() && (count == 0 || e.size() < wire::kChunkBytes)) {
            if (next < scanner.keptCount()) {
                scanner.useKept(next);
            } else if (!scanner.load(rows[next])) {
                status = ReadResult::Changed;
                error = QStringLiteral("строка %1:%2 больше не читается")
                            .arg(rows[next].page)
                            .arg(rows[next].row);
                break;
            }
            ++next;
            boundMappedPages(h);
            scanner.limitLongValues(qMax<qint64>(0, budget - ahead - e.size()));
            for (qsizetype c = 0; c < width && status == ReadResult::Ok; ++c) {
                if (!wanted[std::size_t(c)])
                    e.nullValue();
                else if (!scanner.storedValue(int(c), e, coded[std::size_t(c)], request.keyOffset))
                    status = ReadResult::OverBudget;
            }
            if (status == ReadResult::Ok && ahead + e.size() > budget)
                status = ReadResult::OverBudget;
            ++count;
        }
        if (status != ReadResult::Ok) break;  // this chunk is not sent
        // The count sits right after length (4) and kind (1).
        e.patchU32(5, count);
        QByteArray frame = e.frame();
        spent += frame.size();
        headFrame.clear();
        *sent = send(frame);
        // Room for the usual chunks stays; that of one with a huge memo goes back.
        if (frame.capacity() <= 2 * wire::kChunkBytes) h.spareChunk = std::move(frame);
    }
    if (!*sent) return true;
    // A file written meanwhile says more than the budget: read again, the
    // answer may well be within it.
    const ReadResult::Status seen = status;
    const QString rowError = error;
    if (endedUnchanged(h, m_hooks.beforeCheck, &status, &error)) {
        if (seen == ReadResult::OverBudget) error = overBudgetError(budget);
        // A row that stopped reading on pages that read as before: what was
        // built from them (an index) is read again too.
        if (seen == ReadResult::Changed) h.states.clear();
    }
    if (seen == ReadResult::Changed) error = rowError;  // the first sign is the one told
    *sent = send(headFrame + wire::tableEndFrame(status, error));
    return true;
}

}  // namespace korvel::db
