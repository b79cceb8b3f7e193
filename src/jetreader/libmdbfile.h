#pragma once

// libmdb's side of an open file: its handle and the user tables of its
// catalogue, and the conversion of the fields libmdb cracks into values.
// With libmdbcatalog.cpp and libmdbrows.cpp, the only place that includes
// mdbtools' headers.

// mdbtools.h 1.0.0 includes glib.h inside extern "C"; glib's C++ templates
// must be seen first.
#include <glib.h>
#include <mdbtools.h>

#include <QByteArray>
#include <QList>
#include <QString>
#include <QVariant>

#include <cstddef>
#include <vector>

namespace korvel::db {

// A memo or OLE value longer than this is cut (a damaged length field must
// not make us allocate without bound).
constexpr qint64 kMaxLongValue = 256LL * 1024 * 1024;

struct LibmdbFile {
    MdbHandle* mdb = nullptr;
    QList<MdbCatalogEntry*> tables;  // user tables, catalog order
    std::vector<char> textBuffer;
    // The most bytes longValueBytes gives (the rest of the answer's budget).
    qint64 longValueCap = kMaxLongValue;

    LibmdbFile() = default;
    LibmdbFile(const LibmdbFile&) = delete;
    LibmdbFile& operator=(const LibmdbFile&) = delete;
    ~LibmdbFile();

    // Text in the file's form (Jet 4: UCS-2, maybe compressed; Jet 3: the
    // code page) as a QString, through libmdb's own conversion.
    QString decodeText(const char* bytes, size_t length);

    // The bytes of a memo or OLE value whose 12-byte header starts at
    // pg_buf[start]: inline, on one LVAL row, or along a chain of LVAL rows.
    // A chain that comes back to a row already read, or runs past the
    // declared length, ends there.
    QByteArray longValueBytes(int start, int size);

    // The value of one cracked field of column col, from the row bytes in
    // pg_buf.
    QVariant value(MdbColumn* col, const MdbField& field);
};

}  // namespace korvel::db
