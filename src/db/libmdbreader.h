#pragma once

// The TableReader over mdbtools' libmdb. This header and libmdbreader.cpp are
// the only places that know libmdb; its handle is owned here and freed here.
//
// The catalog and the table definitions come from libmdb; the rows of a
// Jet 4 file are read by our own page reader (pagereader.h), with an index
// of row places per Text column that a request keys on, kept while the file
// is open. Jet 3 files are read by libmdb alone. A table the page reader
// finds it cannot read as libmdb would (TableScanner::fault) is refused:
// ReadResult::Failed, the error naming the file, the table and the fault.
//
// Values are taken from the row bytes, not from libmdb's text binding: doubles
// bit-exact (libmdb would print them with %.16lg), NULL told apart from the
// empty text, memo and OLE values read whole along their page chains (with a
// guard against cyclic chains in damaged files). libmdb's own prints to
// standard output and standard error are caught while it runs and never reach
// ours; what it wrote on stderr becomes part of an error text.

#include "db/tablereader.h"

#include <functional>
#include <memory>

namespace korvel::db {

class LibmdbReader : public TableReader {
public:
    // Who reads the rows (tablereader.h). With Pages, a file the page
    // reader does not read fails to open.
    using Rows = RowSource;
    explicit LibmdbReader(Rows rows = Rows::Auto);
    ~LibmdbReader() override;
    LibmdbReader(const LibmdbReader&) = delete;
    LibmdbReader& operator=(const LibmdbReader&) = delete;

    OpenResult open(const QString& path) override;
    ReadResult readSchema(const QString& name) override;
    ReadResult readRows(const QString& name, const RowRequest& request) override;
    void close() override;

    // For the reader helper: answers a Rows request straight from the pages
    // (the head, then the rows in chunks, through send) without building the
    // rows as values first. False, with nothing sent, when the file's rows
    // are not read by the page reader; the caller then sends readRows'
    // result. *sent is false when send failed.
    bool sendRows(const QString& name, const RowRequest& request,
                  const std::function<bool(const QByteArray&)>& send, bool* sent);

    struct Handle;

private:
    Rows m_rows;
    std::unique_ptr<Handle> m_handle;
};

}  // namespace korvel::db
