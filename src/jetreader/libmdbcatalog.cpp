#include "jetreader/libmdbfile.h"
#include "jetreader/quietstdio.h"
#include "jetreader/readerstate.h"

#include <QFile>
#include <QFileInfo>

#include <cstring>

// Opening a file through libmdb: its catalogue, the damage it shows before
// any table is read, whether the page reader reads its rows; and each
// table's definition, read from libmdb on first use.

namespace korvel::db {

LibmdbReader::Handle::Handle() : libmdb(std::make_unique<LibmdbFile>()) {}

LibmdbReader::Handle::~Handle() {
    states.clear();
    libmdb.reset();
}

TableState::~TableState() {
    if (definition) {
        QuietStdio quiet;
        mdb_free_tabledef(definition);
    }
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
    OpenedFile result;
    auto handle = std::make_unique<Handle>();
    QByteArray encoded = QFile::encodeName(path);
    // Taken before anything is read: a write during the open shows at the
    // first read.
    handle->encodedPath = encoded;
    handle->opened = stampOf(encoded);
    QuietStdio quiet;
    handle->libmdb->mdb = mdb_open(encoded.constData(), MDB_NOFLAGS);
    if (!handle->libmdb->mdb) {
        QString said = quiet.captured();
        return OpenResult::failure(
            ReadCause::Failed,
            said.isEmpty() ? QStringLiteral("не является базой данных Jet") : said);
    }
    GPtrArray* catalog = mdb_read_catalog(handle->libmdb->mdb, MDB_TABLE);
    if (!catalog) {
        QString said = quiet.captured();
        return OpenResult::failure(
            ReadCause::Failed,
            QStringLiteral("не читается каталог базы") +
                (said.isEmpty() ? QString() : QStringLiteral(" (") + said + u')'));
    }
    for (guint i = 0; i < catalog->len; ++i) {
        auto* entry = static_cast<MdbCatalogEntry*>(g_ptr_array_index(catalog, i));
        if (entry->object_type == MDB_TABLE && mdb_is_user_table(entry)) {
            handle->libmdb->tables.append(entry);
            result.tables.append(QString::fromUtf8(entry->object_name));
        }
    }
    MdbHandle* mdb = handle->libmdb->mdb;
    result.damage = plainDamage(path, mdb, handle->libmdb->tables);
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
            return OpenResult::failure(
                ReadCause::Failed,
                QStringLiteral("страницы этого файла читает только libmdb: ") +
                    (unmapped ? QStringLiteral("файл не отображается в память: ") : QString()) +
                    why);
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
    return result;
}

// The checksum of a table's definition page as the page reader sees it; 0
// when the page reader does not read the file.
static std::uint64_t definitionSum(LibmdbReader::Handle& h, std::uint32_t page) {
    if (!h.pages.isOpen()) return 0;
    const unsigned char* bytes = h.pages.page(page);
    return bytes ? h.check.sumOf(page, bytes) : 0;
}

TableState* tableState(LibmdbReader::Handle& h, const QString& name, Refusal* why) {
    const QString key = name.toLower();
    if (auto it = h.states.find(key); it != h.states.end()) {
        if (definitionSum(h, it->second->layout.definitionPage) == it->second->definitionSum)
            return it->second.get();
        h.states.erase(it);  // written in place since: read again
    }
    MdbCatalogEntry* entry = nullptr;
    for (MdbCatalogEntry* e : h.libmdb->tables) {
        if (QString::fromUtf8(e->object_name).compare(name, Qt::CaseInsensitive) == 0) {
            entry = e;
            break;
        }
    }
    if (!entry) {
        why->cause = ReadCause::NoSuchTable;
        return nullptr;
    }
    QuietStdio quiet;
    MdbTableDef* table = mdb_read_table(entry);
    if (!table) {
        why->error =
            QStringLiteral("не читается описание таблицы %1: %2").arg(name, quiet.captured());
        return nullptr;
    }
    // Every table has an owned-pages map of at least its type byte; an empty
    // one is a damaged definition (libmdb 1.0.0 would crash on it).
    if (!table->usage_map || table->map_sz < 1) {
        mdb_free_tabledef(table);
        why->error = QStringLiteral("повреждена карта страниц таблицы %1").arg(name);
        return nullptr;
    }
    if (!mdb_read_columns(table) || !table->columns) {
        mdb_free_tabledef(table);
        why->error = QStringLiteral("не читаются столбцы таблицы %1").arg(name);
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
    if (!m_handle) return ReadResult::failure(ReadCause::Failed, QStringLiteral("база не открыта"));
    Refusal why;
    TableState* state = tableState(*m_handle, name, &why);
    if (!state) return why.result();
    TableData result = state->schema;
    return result;
}

}  // namespace korvel::db
