/*
 * Hands out table readers from one replaceable process-wide factory and reads a file's tables
 * whole through such a reader. The first table that fails ends the read, and those already read
 * are dropped.
 */
#include "db/tablereaderfactory.h"

#include "db/supervisedreader.h"

namespace korvel::db {

namespace {
// A function-local static is built on first use, so setting a factory from another file's static
// initializer works too.
TableReaderFactory& installedFactory() {
    static TableReaderFactory factory;
    return factory;
}
}  // namespace

std::unique_ptr<TableReader> createTableReader() {
    if (installedFactory()) return installedFactory()();
    // libmdb crashes or loops on some damaged files: it runs in a helper.
    return std::make_unique<SupervisedReader>();
}

void setTableReaderFactory(TableReaderFactory factory) {
    installedFactory() = std::move(factory);
}

Result<QList<TableData>> readWholeFile(const QString& path, const QString& only) {
    auto reader = createTableReader();
    return readWholeFile(*reader, path, only);
}

Result<QList<TableData>> readWholeFile(TableReader& reader, const QString& path,
                                       const QString& only) {
    using Tables = Result<QList<TableData>>;
    OpenResult opened = reader.open(path);
    if (!opened.ok) return Tables::failure(opened.error);
    QStringList names = opened.tables;
    if (!only.isEmpty()) {
        names.clear();
        for (const QString& name : opened.tables) {
            // Ignores case, so "orders" finds "Orders", and names differing only in case are all
            // read.
            if (name.compare(only, Qt::CaseInsensitive) == 0) names.append(name);
        }
        if (names.isEmpty()) return Tables::failure(QStringLiteral("нет таблицы '%1'").arg(only));
    }
    // Without a name asked for, a file with no tables gives an empty list, not a failure.
    QList<TableData> tables;
    for (const QString& name : names) {
        ReadResult read = reader.readTable(name);
        if (read.status != ReadResult::Ok)
            return Tables::failure(
                QStringLiteral("таблица '%1' не читается: %2").arg(name, read.error));
        tables.append(std::move(read.table));
    }
    return tables;
}

}  // namespace korvel::db
