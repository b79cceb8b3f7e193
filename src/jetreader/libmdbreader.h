#pragma once

// The TableReader over mdbtools' libmdb. Its handle is owned and freed by
// libmdbfile.h, which with libmdbcatalog.cpp and libmdbrows.cpp is the only
// place that knows libmdb.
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
//
// Every read checks that the file stayed as it was: its stamp (size, times,
// inode) against the one it had when opened, before and after the read, and
// (rows read by the page reader) every page the read used against its
// checksum at first use (db/pagecheck.h), once the answer is complete. A
// read that finds it written answers Changed, with no rows, and the tables'
// definitions and indexes are read again on their next use. Rows libmdb
// reads (Jet 3, encrypted pages) get only the stamp: a write in place within
// one tick of the file's times goes unseen there.

#include "jetwire/tablereader.h"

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
    // The answer ends with an end frame (wire::tableEndFrame) that carries
    // its final status: Changed when the file was written while it was read
    // (see above), OverBudget when the answer grew past its budget; the rows
    // sent before it are then not the answer.
    bool sendRows(const QString& name, const RowRequest& request,
                  const std::function<bool(const QByteArray&)>& send, bool* sent);

    // The most bytes one answer may take as the helper encodes them (its
    // values, as readRows counts them roughly); past it a read stops and
    // answers OverBudget with an error naming the budget. Negative (the
    // default): no budget.
    void setAnswerBudget(qint64 bytes);

    // Called at the worst moments for a write in place (tests): once
    // sendRows has found its rows and before it cracks them again to send
    // them; once a read has used its pages and before it checks them.
    struct ReadHooks {
        std::function<void()> afterLocate;
        std::function<void()> beforeCheck;
    };
    void setReadHooks(ReadHooks hooks);

    struct Handle;

private:
    Rows m_rows;
    qint64 m_answerBudget = -1;
    ReadHooks m_hooks;
    std::unique_ptr<Handle> m_handle;
};

}  // namespace korvel::db
