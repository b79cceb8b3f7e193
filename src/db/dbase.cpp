#include "db/dbase.h"

#include "base/baserefusal.h"
#include "base/codec.h"
#include "base/environment.h"
#include "base/failure.h"
#include "base/idlerelease.h"
#include "base/numbers.h"
#include "base/operator.h"
#include "base/settings.h"
#include "base/steprunner.h"
#include "db/jetheader.h"
#include "db/readdeadline.h"
#include "db/readerstats.h"
#include "db/sqlquery.h"
#include "db/tablereaderfactory.h"
#include "jetwire/scrambledform.h"
#include "jetwire/tablereader.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QVarLengthArray>

#include <array>
#include <charconv>
#include <list>
#include <memory>

#include <sys/stat.h>

namespace korvel {

namespace {

using db::BaseKind;
using db::TableData;

const QString kModule = QStringLiteral("Работа_с_ДБ_Новая");
const QChar kCR(u'\r');

const QString kNoConnection = QStringLiteral("Нет такого подключения к базе");
const QString kNoRecords =
    QStringLiteral("Текущая база (результат выполнения запроса) не содержит записей");

// What identifies one state of a file: when any of it changes, the file was
// rewritten and is opened again before the next query.
struct FileStamp {
    qint64 size = -1;
    qint64 mtimeNs = 0;
    qint64 ctimeNs = 0;
    quint64 inode = 0;
    quint64 device = 0;
    bool operator==(const FileStamp&) const = default;
};

std::optional<FileStamp> stampOf(const QString& path) {
    struct stat st;
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) return std::nullopt;
    FileStamp s;
    s.size = st.st_size;
    s.mtimeNs = qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    s.ctimeNs = qint64(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
    s.inode = st.st_ino;
    s.device = st.st_dev;
    return s;
}

// ---- refusals -----------------------------------------------------------

// Which connection number a path is registered under; defined with the
// registry below.
BaseKind kindOfPath(const QString& path);

// Logs the refusal in one line (the file, the table, what is wrong), counts
// it for its base and throws it.
[[noreturn]] void refuse(BaseRefused::Cause cause, const QString& path, const QString& table,
                         const QString& why) {
    const bool damaged = cause == BaseRefused::Cause::Damaged;
    QString line =
        damaged ? QStringLiteral("База повреждена: ") : QStringLiteral("База изменяется: ");
    if (table.isEmpty())
        line +=
            QStringLiteral("файл %1 %2: %3")
                .arg(path, damaged ? QStringLiteral("не читается") : QStringLiteral("не прочитан"),
                     why);
    else
        line +=
            QStringLiteral("таблица '%1' файла %2 %3: %4")
                .arg(table, path,
                     damaged ? QStringLiteral("не читается") : QStringLiteral("не прочитана"), why);
    WriteLog(line);
    db::BaseRefusals& counts = db::readerStats().refusalsOf(kindOfPath(path));
    ++(damaged ? counts.damaged : counts.changing);
    counts.lastTable = table;
    counts.lastCause = QLatin1String(BaseRefused::causeLabel(cause));
    throw BaseRefused(cause, path, table, why);
}

// A read whose file changed while it was read (the reader said so, or the
// file's stamp after it differs from the one the base was opened with): the
// caller opens the base again and reads again. Never leaves the db layer.
struct FileChangedWhileRead {};

// A change between two queries of one request scope, inside its run():
// caught there, which runs the request again. Never leaves the db layer.
struct RunRequestAgain {};

// A read done again after a change, at most this many times per query.
constexpr int kRereads = 3;

// A table's name and columns as one open base knows them, with a lookup of
// a column by name (compared without regard to letter case).
struct TableSchema {
    TableData table;             // no rows
    QHash<QString, int> byName;  // as stored: the callers' usual spelling, no folding
    QHash<QString, int> byFoldedName;
    int find(const QString& name) const {
        // The readers ask by the same few literal names, hundreds of times a
        // recipe: an answer is remembered by where the name's text lies and
        // given again when the text there is still the same.
        // Literals lie a few bytes apart: the place is spread by a multiply.
        // A reader asks by some forty names; with 256 slots few of them
        // share one, whichever places the linker gives them.
        const std::uint64_t place = quintptr(name.constData()) >> 1;
        Recent& r = m_recent[(place * 0x9E3779B97F4A7C15ull) >> 56];  // 256 slots
        if (r.data == name.constData() && QStringView(r.name) == QStringView(name)) return r.column;
        int column = -1;
        if (auto it = byName.constFind(name); it != byName.constEnd())
            column = *it;
        else
            column = byFoldedName.value(db::foldedKey(name), -1);
        r = Recent{name.constData(), name, column};
        return column;
    }

private:
    struct Recent {
        const QChar* data = nullptr;
        QString name;
        int column = -1;
    };
    mutable std::array<Recent, 256> m_recent;
};

// Rows read for a query, with what readers derived from their values (the
// unscrambled texts): a kept result serves them again without decoding.
struct RowsRead {
    TableData data;
    // What they take, as the budgets of kept rows and of a request count it.
    qint64 bytes = 0;
    // The key offset of the texts that came unscrambled (UnscrambledText):
    // their stored text is made again only when asked for.
    int keyOffset = 0;
    mutable std::vector<QString> derived;  // [row * columns + column], made on first use
    mutable std::vector<bool> derivedValid;

    std::pair<QString*, std::vector<bool>::reference> slot(int row, int column) const {
        const size_t width = size_t(data.columns.size());
        if (derived.empty()) {
            derived.resize(size_t(data.rows.size()) * width);
            derivedValid.assign(derived.size(), false);
        }
        const size_t at = size_t(row) * width + size_t(column);
        return {&derived[at], derivedValid[at]};
    }
};

// An open database (Databases(k)): the reader on its file and the schemas
// of the tables used so far, valid while the file keeps the stamp it had
// when opened. Rows are read per query: only those the query can select.
class OpenBase {
public:
    // Opens path; on failure returns null with *why.
    static std::unique_ptr<OpenBase> open(const QString& path, db::JetHeader* header,
                                          QString* why) {
        auto base = std::unique_ptr<OpenBase>(new OpenBase(path));
        if (!base->reopen(header, why)) return nullptr;
        return base;
    }

    // Checks the file against the stamp taken when it was opened and opens it
    // again when another program has changed it (or a read found it changed).
    // Throws Failure (FileNotFound, UnrecognizedFormat) when the file is gone
    // or no longer opens; with refuseUnopenable, a file that no longer opens
    // is refused as damaged instead.
    void refresh(bool refuseUnopenable) {
        auto now = stampOf(m_path);
        if (!now) throw Failure::fileNotFound(m_path);
        if (m_reader && !m_changedWhileRead && *now == m_stamp) return;
        QString why;
        db::JetHeader header;
        if (!reopen(&header, &why)) {
            if (refuseUnopenable)
                refuse(BaseRefused::Cause::Damaged, m_path, QString(),
                       QStringLiteral("файл больше не открывается как база данных: ") + why);
            throw Failure::unrecognizedFormat(m_path, why);
        }
        ++db::readerStats().baseReloads;
        WriteLog(QStringLiteral("Файл базы изменён и открыт заново: ") + m_path);
    }

    const QString& path() const { return m_path; }
    const FileStamp& stamp() const { return m_stamp; }

    // The table's columns, read once per file state. Throws Failure
    // (TableNotFound for a table the file lacks).
    std::shared_ptr<const TableSchema> schema(const QString& name) {
        const QString key = db::foldedKey(name);
        if (auto it = m_schemas.constFind(key); it != m_schemas.constEnd()) return *it;
        db::ReadResult read = m_reader->readSchema(name);
        checkRead(read, name);
        auto schema = std::make_shared<TableSchema>();
        schema->table = std::move(read.table);
        for (int i = 0; i < schema->table.columns.size(); ++i) {
            const QString folded = db::foldedKey(schema->table.columns[i].name);
            if (!schema->byFoldedName.contains(folded)) {
                schema->byFoldedName.insert(folded, i);
                schema->byName.insert(schema->table.columns[i].name, i);
            }
        }
        m_schemas.insert(key, schema);
        return schema;
    }

    // The rows of the table that the request selects: from the rows kept of
    // an equal request on this file state, or read now (and kept).
    std::shared_ptr<const RowsRead> rows(const QString& name, const db::RowRequest& request) {
        const QString key = keptKey(name, request);
        if (auto it = m_kept.constFind(key); it != m_kept.constEnd()) {
            m_recency.splice(m_recency.begin(), m_recency, *it);  // now the most recent
            return (*it)->rows;
        }
        ++db::readerStats().rowReads;
        db::ReadResult read = m_reader->readRows(name, request);
        checkRead(read, name);
        auto rows = std::make_shared<RowsRead>();
        rows->data = std::move(read.table);
        rows->keyOffset = request.keyOffset;
        // The stored values and a quarter more for the texts decoded from them.
        rows->bytes = estimatedBytes(rows->data) * 5 / 4;
        keep(key, rows);
        return rows;
    }

    // The reader helper's process id while one runs (0: none).
    qint64 helperPid() const { return m_reader ? m_reader->helperProcessId() : 0; }
    // What is plainly wrong with the file as last opened (OpenResult::damage).
    const QStringList& damage() const { return m_damage; }

private:
    explicit OpenBase(QString path) : m_path(std::move(path)) {}

    // Throws for a read that gives no rows to answer from: Failure
    // (TableNotFound) for a table the file lacks, FileChangedWhileRead when
    // the file changed meanwhile, and a refusal (Damaged) for one the reader
    // could not read or that went past the reader's budget.
    void checkRead(const db::ReadResult& read, const QString& name) {
        if (read.status == db::ReadResult::NoSuchTable) throw Failure::tableNotFound(name);
        // The stamp after the read against the one it began under: a file
        // written meanwhile may have given rows of two of its states (and
        // a failure may be only that).
        const std::optional<FileStamp> after = stampOf(m_path);
        if (read.status == db::ReadResult::Changed || !after || *after != m_stamp) {
            m_changedWhileRead = true;
            throw FileChangedWhileRead{};
        }
        if (read.status == db::ReadResult::Ok) return;
        QString why = read.error;
        if (why.isEmpty())
            why = read.status == db::ReadResult::OverBudget
                      ? QStringLiteral("ответ программы чтения больше её бюджета")
                      : QStringLiteral("программа чтения не прочитала таблицу");
        refuse(BaseRefused::Cause::Damaged, m_path, name, why);
    }

    // Opens the file again in the same reader (and so the same helper: a
    // changed file costs no new process and no wait for the old one).
    bool reopen(db::JetHeader* header, QString* why) {
        m_changedWhileRead = false;
        m_schemas.clear();
        m_kept.clear();
        m_recency.clear();
        m_keptBytes = 0;
        auto stamp = stampOf(m_path);
        auto parsed = db::readJetHeader(m_path);
        if (!stamp || !parsed) {
            if (!parsed) *why = parsed.error();
            m_reader.reset();
            return false;
        }
        *header = *parsed;
        if (!m_reader) m_reader = db::createTableReader();
        db::OpenResult opened = m_reader->open(m_path);
        if (!opened.ok) {
            *why = opened.error;
            m_reader.reset();
            return false;
        }
        m_stamp = *stamp;
        // A file cut short says so when it is opened, not only when a read
        // of it fails.
        m_damage = opened.damage;
        for (const QString& d : std::as_const(m_damage))
            WriteLog(QStringLiteral("Файл базы повреждён: ") + m_path + QStringLiteral(": ") + d);
        return true;
    }

    // Rows read are kept, most recently used first, within a byte budget;
    // a whole table larger than the budget is not kept at all.
    struct Kept {
        QString key;
        std::shared_ptr<const RowsRead> rows;
        qint64 bytes = 0;
    };
    using Recency = std::list<Kept>;  // the most recently used first

    static void appendNumber(QString& to, int n) {
        char digits[16];
        const auto end = std::to_chars(digits, digits + sizeof digits, n).ptr;
        to.append(QLatin1StringView(digits, end - digits));
    }

    // What tells one request's rows from another's.
    static QString keptKey(const QString& name, const db::RowRequest& request) {
        QString key;
        key.reserve(name.size() + request.key.size() + 4 * request.codedColumns.size() + 32);
        key += db::foldedKey(name);
        key += u'|';
        appendNumber(key, request.keyColumn);
        key += u'|';
        key += db::foldedKey(request.key);
        key += u'|';
        for (int c : request.columns) {
            appendNumber(key, c);
            key += u',';
        }
        key += u'|';
        appendNumber(key, request.keyOffset);
        key += u'|';
        for (int c : request.codedColumns) {
            appendNumber(key, c);
            key += u',';
        }
        return key;
    }

    // About 130 recipes: enough for what is asked again soon (a dish's
    // semi-finished products, the list of groups), and small enough that a
    // server just started or a base just changed is soon past filling it;
    // until then every request's rows take fresh memory, a page fault each
    // 4 KB of it.
    static constexpr qint64 kKeptBudget = 8LL * 1024 * 1024;
    static constexpr qsizetype kKeptEntries = 1024;

    static qint64 estimatedBytes(const TableData& t) {
        qint64 bytes = 64;
        for (const QVariantList& row : t.rows) {
            bytes += 32 + 16 * qint64(row.size());
            for (const QVariant& v : row) {
                if (v.typeId() == QMetaType::QString)
                    bytes += 2 * qint64(v.toString().size()) + 16;
                else if (v.metaType() == QMetaType::fromType<db::UnscrambledText>())
                    bytes += 2 * qint64(v.value<db::UnscrambledText>().text.size()) + 32;
                else if (v.typeId() == QMetaType::QByteArray)
                    bytes += v.toByteArray().size() + 16;
            }
        }
        return bytes;
    }

    void keep(const QString& key, std::shared_ptr<const RowsRead> rows) {
        const qint64 bytes = rows->bytes;
        if (bytes > kKeptBudget / 4) return;
        while (!m_recency.empty() &&
               (m_keptBytes + bytes > kKeptBudget || m_kept.size() >= kKeptEntries)) {
            Kept& oldest = m_recency.back();
            m_keptBytes -= oldest.bytes;
            m_kept.remove(oldest.key);
            releaseWhenIdle(std::move(oldest.rows));
            m_recency.pop_back();
        }
        m_recency.push_front(Kept{key, std::move(rows), bytes});
        m_kept.insert(key, m_recency.begin());
        m_keptBytes += bytes;
    }

    QString m_path;
    FileStamp m_stamp;
    QStringList m_damage;
    bool m_changedWhileRead = false;  // opened again before the next read
    std::unique_ptr<db::TableReader> m_reader;
    QHash<QString, std::shared_ptr<const TableSchema>> m_schemas;  // by folded name
    Recency m_recency;
    QHash<QString, Recency::iterator> m_kept;  // into m_recency, by keptKey
    qint64 m_keptBytes = 0;
};

// A connection's current result set (ResultSets(k)), wholly in memory.
// Positions: -1 before the first record, rows.size() past the last.
struct ResultSet {
    std::shared_ptr<const TableSchema> schema;  // null for the empty set of a failed query
    std::shared_ptr<const RowsRead> table;      // the rows read for the query
    QList<int> columns;
    QList<int> rows;
    int pos = 0;

    ResultSet() = default;
    ResultSet(const ResultSet&) = delete;
    ResultSet& operator=(const ResultSet&) = delete;
    ~ResultSet() { releaseWhenIdle(std::move(table)); }  // rows that were not kept

    int count() const { return int(rows.size()); }
    int absolutePosition() const { return pos >= 0 && pos < count() ? pos : -1; }
    void moveFirst() {
        if (rows.isEmpty()) throw Failure::noCurrentRecord();
        pos = 0;
    }
    void moveLast() {
        if (rows.isEmpty()) throw Failure::noCurrentRecord();
        pos = count() - 1;
    }
    void moveNext() {
        if (pos >= count()) throw Failure::noCurrentRecord();
        ++pos;
    }
};

struct Entry {
    QString Path;
    QString Slot;
};

struct ConnectionObjects {
    std::unique_ptr<OpenBase> database;
    std::unique_ptr<ResultSet> resultSet;
};

struct Registry {
    QList<Entry> Connections;
    std::vector<ConnectionObjects> objects;  // index k - 1 for connection k
    QString ActBase;
    int CurPos = 0;
};

Registry& registry() {
    static Registry r;
    if (r.Connections.isEmpty()) {
        r.Connections.append(Entry{});
        r.objects.resize(1);
    }
    return r;
}

int findEntry(const QString& path) {
    const Registry& r = registry();
    for (int i = 0; i < r.Connections.size(); ++i) {
        if (r.Connections[i].Path == path) return i;
    }
    return -1;
}

// The registry's generation: moved on entry to and exit from every operation
// that can change the connections, their objects or ActBase (ConnectInit,
// ConnectSet, SetActBase). Queries and cursor moves change only what a
// connection's objects hold, never which objects are active.
quint64 g_registryGeneration = 0;
struct RegistryChanges {
    RegistryChanges() { ++g_registryGeneration; }
    ~RegistryChanges() { ++g_registryGeneration; }
};

// The active connection's objects. Returns null after logging when there is
// no active connection; throws Failure (SubscriptOutOfRange) when its entry
// has no slot. What was found is kept for the registry's generation: flGet
// asks for it for every field it reads, and a recipe's records are read
// without the connection changing.
struct ActiveCache {
    quint64 generation = ~quint64(0);
    ConnectionObjects* objects = nullptr;
};
ActiveCache g_active;

ConnectionObjects* activeObjects() {
    if (g_active.generation == g_registryGeneration && g_active.objects) return g_active.objects;
    Registry& r = registry();
    int entry = findEntry(r.ActBase);
    if (entry < 0) {
        WriteLog(kNoConnection);
        return nullptr;
    }
    bool ok = false;
    int k = r.Connections[entry].Slot.toInt(&ok);
    if (!ok || k < 1 || k > int(r.objects.size())) throw Failure::subscriptOutOfRange();
    g_active = {g_registryGeneration, &r.objects[size_t(k - 1)]};
    return g_active.objects;
}

ResultSet& currentSet(ConnectionObjects* c) {
    if (!c->resultSet) throw Failure::objectNotSet();
    return *c->resultSet;
}

}  // namespace

// What a request scope knows of its reads so far.
struct db::RequestScope::State {
    // Its reads' waits for the helpers, all attempts together, end here.
    ReadDeadlineScope deadline{env().ReadTimeoutMs};
    int attempt = 1;
    int attempts = 1;  // kAttempts inside run()
    // The state each base's first query saw (a request reads one or two).
    struct Seen {
        const OpenBase* base;
        FileStamp stamp;
    };
    QVarLengthArray<Seen, 4> seen;
    const FileStamp* seenStamp(const OpenBase& base) const {
        for (const Seen& s : seen)
            if (s.base == &base) return &s.stamp;
        return nullptr;
    }
    void remember(const OpenBase& base) {
        for (Seen& s : seen)
            if (s.base == &base) {
                s.stamp = base.stamp();
                return;
            }
        seen.append({&base, base.stamp()});
    }
    qint64 bytes = 0;  // the rows of its queries
};

namespace {

db::RequestScope::State* g_request = nullptr;  // the innermost open scope

// A base changed under a request after an earlier query of it had read it:
// that query's rows may be of the state before. The request runs again (the
// base is opened on its new state by its next query), or on its last attempt
// it is refused.
[[noreturn]] void changedDuringRequest(const OpenBase& base) {
    const db::RequestScope::State& request = *g_request;
    if (request.attempt < request.attempts) {
        ++db::readerStats().rereads;
        throw RunRequestAgain{};
    }
    refuse(BaseRefused::Cause::Changing, base.path(), QString(),
           QStringLiteral("файл изменялся во время запроса при каждой из %1 попыток ответа")
               .arg(request.attempts));
}

// Runs a table name or an SQL text on the base's current state; *table
// is the table it names once known.
std::unique_ptr<ResultSet> select(OpenBase& base, const QString& source, const QVariantList& params,
                                  QString* table) {
    db::SelectQuery query;
    if (db::isSqlText(source)) {
        query = db::parseSelect(source, params);
    } else {
        query.table = source;
        query.allColumns = true;
    }
    *table = query.table;
    auto schema = base.schema(query.table);
    // Most of a dish base's text comes unscrambled: a quarter of the bytes
    // to carry, and nothing to decode here.
    auto rows = base.rows(query.table, db::planRead(query, schema->table, env().KeyOffset));
    if (g_request) {
        g_request->bytes += rows->bytes;
        if (g_request->bytes > db::RequestScope::kBudget)
            refuse(BaseRefused::Cause::Damaged, base.path(), query.table,
                   QStringLiteral("строки запроса больше бюджета запроса %1 МиБ (около %2 МиБ)")
                       .arg(db::RequestScope::kBudget >> 20)
                       .arg(g_request->bytes >> 20));
    }
    db::Selection selection = db::evaluate(query, rows->data);
    auto set = std::make_unique<ResultSet>();
    set->schema = std::move(schema);
    set->table = std::move(rows);
    set->columns = std::move(selection.columns);
    set->rows = std::move(selection.rows);
    set->pos = 0;
    return set;
}

// Runs a table name or an SQL text on an open base, opened again first when
// its file has changed. A read that finds the file changed while it read is
// done again, kRereads times at most; then it is refused as Changing. In a
// request scope the first query of a base takes the state it reads for the
// request; a later query that finds another state voids the request's
// reads of that base (changedDuringRequest).
std::unique_ptr<ResultSet> runSource(OpenBase& base, const QString& source,
                                     const QVariantList& params) {
    const FileStamp* seen = g_request ? g_request->seenStamp(base) : nullptr;
    const bool firstOfBase = !seen;
    for (int reread = 0;; ++reread) {
        base.refresh(g_request != nullptr);
        if (g_request) {
            if (firstOfBase)
                g_request->remember(base);  // read again: the state now
            else if (*seen != base.stamp())
                changedDuringRequest(base);
        }
        QString table;
        try {
            return select(base, source, params, &table);
        } catch (const FileChangedWhileRead&) {
            if (!firstOfBase) changedDuringRequest(base);
            if (reread == kRereads)
                refuse(BaseRefused::Cause::Changing, base.path(), table,
                       QStringLiteral("файл изменялся при каждом из %1 чтений подряд")
                           .arg(kRereads + 1));
            ++db::readerStats().rereads;
        }
    }
}

[[noreturn]] void endProgram(const QString& text) {
    throw ProgramEnd{1, text};
}

// Asks, after what went wrong (fault), whether to go on without what the
// base gives; No ends the program with fault as its last words.
void goOnWithFeaturesLockedOrEnd(const QString& fault) {
    const BoxAnswer answer =
        ShowBox(fault + kCR +
                    QStringLiteral("Вы можете продолжить работу с программой, однако часть "
                                   "возможностей будет залокирована!") +
                    kCR + QStringLiteral("Продолжить?"),
                QString(), BoxIcon::Warning, BoxButtons::YesNo);
    if (answer != BoxAnswer::Yes) endProgram(fault);
}

}  // namespace

QString Field::text() const {
    if (value.isNull()) return QString();
    switch (value.typeId()) {
        case QMetaType::QString:
            return value.toString();
        case QMetaType::Bool:
            return writeFlag(value.toBool());
        case QMetaType::Int:
        case QMetaType::LongLong:
        case QMetaType::UInt:
        case QMetaType::ULongLong:
            return QString::number(value.toLongLong());
        case QMetaType::Double:
        case QMetaType::Float:
            return writeNumber(value.toDouble());
        case QMetaType::QDateTime: {
            // As the suite's regional setting writes a date: the date alone at
            // midnight, the time alone on day 0 (30.12.1899).
            QDateTime dt = value.toDateTime();
            QString date = dt.date().toString(QStringLiteral("dd.MM.yyyy"));
            QString time = dt.time().toString(QStringLiteral("H:mm:ss"));
            if (dt.time() == QTime(0, 0)) return date;
            if (dt.date() == QDate(1899, 12, 30)) return time;
            return date + u' ' + time;
        }
        case QMetaType::QByteArray:
            return QString::fromLatin1(value.toByteArray());
        default:
            return value.toString();
    }
}

void ConnectInit() {
    RegistryChanges changes;
    Registry& r = registry();
    r.Connections.clear();
    r.objects.clear();
    r.Connections.append(Entry{});
    r.objects.resize(1);
    r.ActBase.clear();
    r.CurPos = 0;
}

int ConnectSet(const QString& fileName, const QString& source, bool silent, const QString& password,
               const QString& folder) {
    RegistryChanges changes;
    Registry& r = registry();
    int result = -1;

    // The folder, without one trailing separator.
    QString dir = folder;
    if (dir.isEmpty()) dir = env().DataFolder + u'/' + env().BaseSubfolder;
    dir = nativePath(dir);
    if (dir.endsWith(u'/')) dir.chop(1);
    const QString fullName = dir + u'/' + nativePath(fileName);

    // A missing file most often means a wrong stored data folder: the operator
    // may have the stored paths reset; the program then ends, to be started
    // again with the default paths.
    if (!QFileInfo::exists(fullName)) {
        if (silent) return -1;
        BoxAnswer answer = ShowBox(
            QStringLiteral("Файл базы (") + fullName + QStringLiteral(") отсутствует в списке") +
                kCR + QStringLiteral("Восстановить пути доступа к базам данных по-умолчанию?"),
            QStringLiteral("Подключение к базе данных"), BoxIcon::Question, BoxButtons::YesNo);
        if (answer != BoxAnswer::Yes) return -1;
        RemoveSetting(SectionData, QStringLiteral("Dir_Book"));
        RemoveSetting(SectionData, QStringLiteral("DirBook"));
        const QString text = QStringLiteral(
            "Восстановлены пути доступа к базам данных по-умолчанию. Перезагрузите программу!");
        ShowBox(text, kSuiteTitle, BoxIcon::Error, BoxButtons::Ok);
        endProgram(text);
    }

    // A file is registered once; asking again opens nothing, so no two
    // connections ever share one file.
    const bool useFirst = r.Connections[0].Path.isEmpty();
    if (!useFirst && findEntry(fullName) >= 0) {
        WriteLog(QStringLiteral("К этой базе уже подключены"));
        return -1;
    }

    // A file that does not open as a Jet database gives -1 and no entry, so
    // that start-up ends as for a missing base.
    QString why;
    db::JetHeader header;
    std::unique_ptr<OpenBase> base = OpenBase::open(fullName, &header, &why);
    if (!base) {
        WriteLog(QStringLiteral("Невозможно открыть базу данных ") + fullName +
                 QStringLiteral(": ") + why + QStringLiteral(" - ") + kModule +
                 QStringLiteral(" - ConnectSet"));
        return -1;
    }

    if (useFirst) {
        r.Connections[0] = Entry{fullName, QStringLiteral("1")};
        result = 1;
    } else {
        r.Connections.append(Entry{fullName, QString::number(r.Connections.size() + 1)});
        r.objects.emplace_back();
        result = int(r.Connections.size());
    }

    // The entry just made, found by its name: its slot picks the objects.
    int entry = findEntry(fullName);
    if (entry < 0) {
        WriteLog(QStringLiteral("Нет базы в списке подключений"));
        return result;
    }
    const int k = r.Connections[entry].Slot.toInt();
    ConnectionObjects& objects = r.objects[size_t(k - 1)];

    // The database, with its password checked against the header's. A wrong
    // one keeps the entry but no database: the program may go on without
    // what that base gives.
    if (!header.password.isEmpty() && header.password != password) {
        goOnWithFeaturesLockedOrEnd(QStringLiteral("Ошибочный пароль для базы данных!"));
        return result;
    }
    objects.database = std::move(base);

    // The first result set: the source table, whose absence (-2) tells the
    // caller that the file is not the base it expects. A missing table is
    // answered here; any other engine error skips the step (and is said in
    // the log).
    bool tableMissing = false;
    StepRunner step([&](const Failure& f) {
        if (f.is(Error::TableNotFound))
            tableMissing = true;
        else
            WriteLog(f.description());
    });
    step([&] {
        try {
            objects.resultSet = runSource(*objects.database, source, {});
        } catch (const BaseRefused&) {
            // Logged where refused; the base stays connected, as when the
            // step fails, and each request reading it is refused in turn.
        }
    });
    if (tableMissing) {
        if (silent) return -2;
        goOnWithFeaturesLockedOrEnd(QStringLiteral("Запрашиваемая таблица не существует!"));
        return -2;
    }

    // The new connection becomes the active one, on its first record.
    r.ActBase = fullName;
    if (objects.resultSet && rsCount() != 0) {
        ResultSet& set = *objects.resultSet;
        set.moveFirst();
        set.moveLast();
        set.moveFirst();
    }
    if (objects.resultSet) r.CurPos = objects.resultSet->absolutePosition();
    return result;
}

bool SetActBase(const QString& reference) {
    RegistryChanges changes;
    Registry& r = registry();
    std::optional<double> number = readNumber(reference);
    if (number && *number == -1) return false;
    if (number) {
        std::optional<std::int32_t> n = toInt32(*number);
        if (n && *n >= 1 && *n <= r.Connections.size()) {
            r.ActBase = r.Connections[*n - 1].Path;
            return true;
        }
        WriteLog(QStringLiteral("Ссылка на несуществующую базу! - ") + kModule +
                 QStringLiteral(" - SetActBase"));
        return false;
    }
    if (findEntry(reference) >= 0) {
        r.ActBase = reference;
        return true;
    }
    WriteLog(kNoConnection);
    return false;
}

void rsQuery(const QString& sql, const QVariantList& params) {
    Registry& r = registry();
    int entry = findEntry(r.ActBase);
    if (entry < 0) {
        WriteLog(kNoConnection);
        return;
    }
    if (r.Connections[entry].Slot.isEmpty()) return;
    const int k = r.Connections[entry].Slot.toInt();
    ConnectionObjects& objects = r.objects[size_t(k - 1)];
    try {
        if (!objects.database) throw Failure::objectNotSet();
        objects.resultSet = runSource(*objects.database, sql, params);
    } catch (const Failure& f) {
        if (f.is(Error::NoCurrentRecord))
            WriteLog(kNoRecords);
        else if (f.is(Error::TableNotFound))
            WriteLog(QStringLiteral("Ошибка выполнения запроса:") + f.description());
        else
            WriteLog(f.description());
        // A failed query leaves an empty result, never the previous one,
        // which the callers would read as its own.
        objects.resultSet = std::make_unique<ResultSet>();
        r.CurPos = -1;
        return;
    } catch (...) {
        // A refusal (or a request run again) goes on to the caller, with no
        // result left behind either.
        objects.resultSet = std::make_unique<ResultSet>();
        r.CurPos = -1;
        throw;
    }
    ResultSet& set = *objects.resultSet;
    if (set.count() == 0) {
        r.CurPos = -1;
        return;
    }
    set.moveLast();
    set.moveFirst();
    r.CurPos = set.absolutePosition();
}

int rsCount() {
    Registry& r = registry();
    if (r.CurPos == -1) return 0;
    try {
        ConnectionObjects* c = activeObjects();
        if (!c) return 0;
        ResultSet& set = currentSet(c);
        r.CurPos = set.absolutePosition();
        return set.count();
    } catch (const Failure& f) {
        if (f.is(Error::NoCurrentRecord)) {
            ShowNotice(kNoRecords, QString(), BoxIcon::None);
            return -1;
        }
        WriteLog(f.description());
        return 0;
    }
}

void rsFirst() {
    Registry& r = registry();
    StepRunner step;  // every engine error is ignored here
    step([&] {
        ConnectionObjects* c = activeObjects();
        if (!c) return;
        ResultSet& set = currentSet(c);
        step([&] { set.moveFirst(); });
        r.CurPos = set.absolutePosition();
    });
}

void rsNext() {
    Registry& r = registry();
    ConnectionObjects* c = activeObjects();
    if (!c) return;
    ResultSet& set = currentSet(c);
    set.moveNext();
    r.CurPos = set.absolutePosition();
}

namespace {

// Where flGet's field lies: the current record's row in the rows read, and
// the column. Throws Failure (ItemNotFound: no such column among the
// result's; NoCurrentRecord).
struct FieldPlace {
    const RowsRead* rows = nullptr;
    int row = 0;
    int column = 0;
};

std::optional<FieldPlace> findField(const QString& columnName) {
    ConnectionObjects* c = activeObjects();
    if (!c) return std::nullopt;
    const ResultSet& set = currentSet(c);
    // The column must be one of the result's (a query may show only some).
    int column = -1;
    if (set.schema) {
        const int index = set.schema->find(columnName);
        if (index >= 0 && (set.columns.value(index, -1) == index || set.columns.contains(index)))
            column = index;
    }
    if (column < 0) throw Failure::itemNotFound(columnName);
    int position = set.absolutePosition();
    if (position < 0) throw Failure::noCurrentRecord();
    return FieldPlace{set.table.get(), set.rows[position], column};
}

const QVariant* cellAt(const FieldPlace& place) {
    const QVariantList& row = place.rows->data.rows[place.row];
    return place.column < row.size() ? &row[place.column] : nullptr;
}

// The text of a cell that came unscrambled (UnscrambledText), or null. Rows
// are read and kept per key offset (keptKey), so it is the text under the
// key of the query that read them.
const QString* unscrambledAt(const FieldPlace& place) {
    const QVariant* cell = cellAt(place);
    if (!cell || cell->metaType() != QMetaType::fromType<db::UnscrambledText>()) return nullptr;
    return &static_cast<const db::UnscrambledText*>(cell->constData())->text;
}

// The value as the file stores it.
QVariant valueAt(const FieldPlace& place) {
    if (const QString* text = unscrambledAt(place))
        return QVariant(Set_Code(*text, place.rows->keyOffset));
    const QVariant* cell = cellAt(place);
    return cell ? *cell : QVariant();
}

void reportFieldFailure(const Failure& f) {
    if (f.is(Error::ItemNotFound)) {
        ShowNotice(QStringLiteral("Ошибка получения значения: ") + f.description(), QString(),
                   BoxIcon::None);
    } else {
        WriteLog(QStringLiteral("Ошибка в получении значения. ") + f.description() +
                 QStringLiteral(" (") + QString::number(f.number()) + QStringLiteral(") - ") +
                 kModule + QStringLiteral(" - flGet"));
    }
}

}  // namespace

std::optional<Field> flGet(const QString& columnName) {
    try {
        const std::optional<FieldPlace> place = findField(columnName);
        if (!place) return std::nullopt;
        return Field{valueAt(*place)};
    } catch (const Failure& f) {
        reportFieldFailure(f);
        return std::nullopt;
    }
}

std::optional<FieldWithDerived> flGetWithDerived(const QString& columnName) {
    try {
        const std::optional<FieldPlace> place = findField(columnName);
        if (!place) return std::nullopt;
        auto [derived, valid] = place->rows->slot(place->row, place->column);
        if (!valid) {
            // A text that came unscrambled is taken as it is, with no
            // stored text made for it.
            if (const QString* text = unscrambledAt(*place)) {
                *derived = *text;
                valid = true;
            }
        }
        // A valid derived text is all the reader uses: the stored one is not
        // made again for it.
        return FieldWithDerived{valid ? Field{} : Field{valueAt(*place)}, derived, valid};
    } catch (const Failure& f) {
        reportFieldFailure(f);
        return std::nullopt;
    }
}

std::optional<StoredOrPlain> flGetStoredOrPlain(const QString& columnName) {
    try {
        const std::optional<FieldPlace> place = findField(columnName);
        if (!place) return std::nullopt;
        if (const QString* text = unscrambledAt(*place)) return StoredOrPlain{Field{}, *text};
        return StoredOrPlain{Field{valueAt(*place)}, std::nullopt};
    } catch (const Failure& f) {
        reportFieldFailure(f);
        return std::nullopt;
    }
}

int CurPos() {
    return registry().CurPos;
}
QString ActBase() {
    return registry().ActBase;
}
int connectionCount() {
    return int(registry().Connections.size());
}

QStringList baseDamage(const QString& path) {
    Registry& r = registry();
    const int entry = findEntry(path);
    if (entry < 0) return {};
    bool ok = false;
    const int k = r.Connections[entry].Slot.toInt(&ok);
    if (!ok || k < 1 || size_t(k) > r.objects.size()) return {};
    const OpenBase* base = r.objects[size_t(k) - 1].database.get();
    return base ? base->damage() : QStringList();
}

std::vector<ReaderHelper> readerHelpers() {
    std::vector<ReaderHelper> helpers;
    const Registry& r = registry();
    for (size_t i = 0; i < r.objects.size(); ++i) {
        const OpenBase* base = r.objects[i].database.get();
        if (const qint64 pid = base ? base->helperPid() : 0) helpers.push_back({int(i) + 1, pid});
    }
    return helpers;
}

namespace {

BaseKind kindOfPath(const QString& path) {
    const Registry& r = registry();
    const int norms = env().NormBaseNum;
    if (norms >= 1 && norms <= r.Connections.size() && r.Connections[norms - 1].Path == path)
        return BaseKind::Norms;
    return BaseKind::Dish;
}

}  // namespace

db::BaseKind db::baseKindOf(const QString& path) {
    return kindOfPath(path);
}

db::RequestScope::RequestScope() : m_state(new State), m_outer(g_request) {
    g_request = m_state;
}

db::RequestScope::~RequestScope() {
    g_request = m_outer;
    delete m_state;
}

void db::RequestScope::runAttempts(void (*attempt)(void*), void* context) {
    for (int a = 1;; ++a) {
        m_state->attempt = a;
        m_state->attempts = kAttempts;
        m_state->seen.clear();
        m_state->bytes = 0;
        try {
            attempt(context);
            m_state->attempts = 1;
            return;
        } catch (const RunRequestAgain&) {
            // The base is open on its new state: the request starts again.
        }
    }
}

}  // namespace korvel
