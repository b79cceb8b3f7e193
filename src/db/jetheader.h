#pragma once

// The database header (page 0) of a Jet file, read without libmdb: enough to
// refuse a file that is not a Jet database before a reader touches it, and to
// check a database password. Jet's password does not encrypt the data (any
// reader can read every page), so checking it is the opener's job. The layout
// is docs/jet4-format.md §1; Jet 3 keeps 20 bytes in the file's code page at
// the same place, without the date mask.

#include "base/result.h"

#include <QByteArray>
#include <QString>

namespace korvel::db {

struct JetHeader {
    int version = 0;   // 0 Jet 3, 1 Jet 4, 2..6 ACE
    int pageSize = 0;  // 2048 (Jet 3) or 4096
    QString password;  // the stored database password; empty = none
};

// Reads and checks page 0 of path. A failure says why, in words, when the
// file cannot be read or is no Jet database.
Result<JetHeader> readJetHeader(const QString& path);
// The same on the bytes of page 0 (at least the first 0x80 bytes).
Result<JetHeader> parseJetHeader(const QByteArray& page0);

}  // namespace korvel::db
