#pragma once

// Where the server's side gets its table readers: a SupervisedReader (libmdb
// in a helper process) unless a test or a tool installs another factory.

#include "jetwire/tablereader.h"

#include "base/result.h"

#include <QList>
#include <QString>

#include <functional>
#include <memory>

namespace korvel::db {

using TableReaderFactory = std::function<std::unique_ptr<TableReader>()>;

// A new reader from the installed factory (by default a SupervisedReader:
// libmdb in a helper process).
std::unique_ptr<TableReader> createTableReader();
// Installs another factory (a helper-process reader, a fake in tests); an
// empty one restores the default.
void setTableReaderFactory(TableReaderFactory factory);

// Convenience: opens path and reads every user table, or just `only` when
// given; a failure says why. Through a reader from createTableReader(), or
// the one given.
Result<QList<TableData>> readWholeFile(const QString& path, const QString& only = QString());
Result<QList<TableData>> readWholeFile(TableReader& reader, const QString& path,
                                       const QString& only = QString());

}  // namespace korvel::db
