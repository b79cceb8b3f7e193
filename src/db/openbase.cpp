#include "db/openbase.h"

#include "base/failure.h"
#include "base/operator.h"
#include "db/dbase.h"
#include "db/readerstats.h"
#include "db/tablereaderfactory.h"

#include <QFile>

namespace korvel::db {

std::optional<FileStamp> stampOf(const QString& path) {
    return stampOf(QFile::encodeName(path));
}

void refuse(BaseRefused::Cause cause, const QString& path, const QString& table,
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
    BaseRefusals& counts = readerStats().refusalsOf(baseKindOf(path));
    ++(damaged ? counts.damaged : counts.changing);
    counts.lastTable = table;
    counts.lastCause = QLatin1String(BaseRefused::causeLabel(cause));
    throw BaseRefused(cause, path, table, why);
}

int TableSchema::findAndRemember(const QString& name, Recent& r) const {
    int column = -1;
    if (auto it = byName.constFind(name); it != byName.constEnd())
        column = *it;
    else
        column = byFoldedName.value(foldedKey(name), -1);
    r = Recent{name.constData(), name, column};
    return column;
}

std::unique_ptr<OpenBase> OpenBase::open(const QString& path, JetHeader* header, QString* why) {
    auto base = std::unique_ptr<OpenBase>(new OpenBase(path));
    if (!base->reopen(header, why)) return nullptr;
    return base;
}

void OpenBase::refresh(bool refuseUnopenable) {
    auto now = stampOf(m_path);
    if (!now) throw Failure::fileNotFound(m_path);
    if (m_reader && !m_changedWhileRead && *now == m_stamp) return;
    QString why;
    JetHeader header;
    if (!reopen(&header, &why)) {
        if (refuseUnopenable)
            refuse(BaseRefused::Cause::Damaged, m_path, QString(),
                   QStringLiteral("файл больше не открывается как база данных: ") + why);
        throw Failure::unrecognizedFormat(m_path, why);
    }
    ++readerStats().baseReloads;
    WriteLog(QStringLiteral("Файл базы изменён и открыт заново: ") + m_path);
}

std::shared_ptr<const TableSchema> OpenBase::schema(const QString& name) {
    const QString key = foldedKey(name);
    if (auto it = m_schemas.constFind(key); it != m_schemas.constEnd()) return *it;
    db::ReadResult read = m_reader->readSchema(name);
    checkRead(read, name);
    auto schema = std::make_shared<TableSchema>();
    schema->table = std::move(*read);
    for (int i = 0; i < schema->table.columns.size(); ++i) {
        const QString folded = foldedKey(schema->table.columns[i].name);
        if (!schema->byFoldedName.contains(folded)) {
            schema->byFoldedName.insert(folded, i);
            schema->byName.insert(schema->table.columns[i].name, i);
        }
    }
    m_schemas.insert(key, schema);
    return schema;
}

std::shared_ptr<const RowsRead> OpenBase::rows(const QString& name, const RowRequest& request) {
    const QString key = KeptRows::keyOf(name, request);
    if (std::shared_ptr<const RowsRead> kept = m_kept.find(key)) return kept;
    ++readerStats().rowReads;
    db::ReadResult read = m_reader->readRows(name, request);
    checkRead(read, name);
    std::shared_ptr<const RowsRead> rows = rowsRead(std::move(*read), request.keyOffset);
    m_kept.keep(key, rows);
    return rows;
}

// Throws for a read that gives no rows to answer from: Failure
// (TableNotFound) for a table the file lacks, FileChangedWhileRead when the
// file changed meanwhile, and a refusal (Damaged) for one the reader could
// not read or that went past the reader's budget.
void OpenBase::checkRead(const db::ReadResult& read, const QString& name) {
    if (read.cause() == db::ReadCause::NoSuchTable) throw Failure::tableNotFound(name);
    // The stamp after the read against the one it began under: a file
    // written meanwhile may have given rows of two of its states (and
    // a failure may be only that).
    const std::optional<FileStamp> after = stampOf(m_path);
    if (read.cause() == db::ReadCause::Changed || !after || *after != m_stamp) {
        m_changedWhileRead = true;
        throw FileChangedWhileRead{};
    }
    if (read.ok()) return;
    QString why = read.error();
    if (why.isEmpty())
        why = read.cause() == db::ReadCause::OverBudget
                  ? QStringLiteral("ответ программы чтения больше её бюджета")
                  : QStringLiteral("программа чтения не прочитала таблицу");
    refuse(BaseRefused::Cause::Damaged, m_path, name, why);
}

// Opens the file again in the same reader (and so the same helper: a changed
// file costs no new process and no wait for the old one).
bool OpenBase::reopen(JetHeader* header, QString* why) {
    m_changedWhileRead = false;
    m_schemas.clear();
    m_kept.clear();
    auto stamp = stampOf(m_path);
    auto parsed = readJetHeader(m_path);
    if (!stamp || !parsed) {
        if (!parsed) *why = parsed.error();
        m_reader.reset();
        return false;
    }
    *header = *parsed;
    if (!m_reader) m_reader = createTableReader();
    db::OpenResult opened = m_reader->open(m_path);
    if (!opened.ok()) {
        *why = opened.error();
        m_reader.reset();
        return false;
    }
    m_stamp = *stamp;
    // A file cut short says so when it is opened, not only when a read of it
    // fails.
    m_damage = opened->damage;
    for (const QString& d : std::as_const(m_damage))
        WriteLog(QStringLiteral("Файл базы повреждён: ") + m_path + QStringLiteral(": ") + d);
    return true;
}

}  // namespace korvel::db
