#pragma once

// Why a read gives no table, and the texts of the refusals a read makes
// itself (libmdb's and the page reader's own faults are told as they said).

#include "jetwire/tablereader.h"

#include <QString>

namespace korvel::db {

// Why a read gives no table, while it is under way.
struct Refusal {
    ReadCause cause = ReadCause::Failed;
    QString error;
    ReadResult result() const { return ReadResult::failure(cause, error); }
};

// A read the page reader refuses: the file (as opened), the table and what
// is wrong.
Refusal pageReaderRefusal(const QString& path, const QString& table, const QString& fault);

// The error of an answer that grew past its budget of this many bytes.
QString overBudgetError(qint64 budget);

}  // namespace korvel::db
