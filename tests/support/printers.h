#pragma once

#include <QString>

#include <ostream>

// Readable texts in the failure messages of the tests: GoogleTest prints a
// QString through this rather than as its bytes.
inline void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}
