#pragma once

// The generic JSON form (jsonspec.h) read as a stream, for a spec of any
// size: memory stays small whatever the file holds. The file is read twice.
// The first pass checks the whole form, as databaseFromJson does, and keeps
// only each table's name and columns; the second hands the rows to the Jet
// writer one at a time (jet::StreamedDatabase), parsed on a thread of their
// own while the writer lays out pages.
//
// A table's "name" and "columns" must come before its "rows" (dump prints
// them in that order): a row is checked against its columns as it passes.

#include "jet/jetwriter.h"

#include <QString>

#include <functional>
#include <memory>

namespace korvel::spec {

class StreamedSpec {
public:
    // How far a pass has come: bytes of the file read so far, of total.
    // Called on the thread that runs check(), then on the one that drains
    // the sources (the parsing thread never calls it).
    enum class Pass { Checking, Writing };
    using Progress = std::function<void(Pass pass, qint64 done, qint64 total)>;

    // path: a regular file (it is read twice; a pipe is copied to a file first).
    explicit StreamedSpec(QString path, Progress progress = {});
    ~StreamedSpec();
    StreamedSpec(const StreamedSpec&) = delete;
    StreamedSpec& operator=(const StreamedSpec&) = delete;

    // The first pass. A fault says why, in databaseFromJson's words (a value
    // that does not fit names the table, the row from 1 and the column).
    jet::Status check();

    // After a check that passed: the tables with sources that parse the
    // file again. Valid while this object lives; drain the sources in order
    // (writeDatabase does). Should the file differ from what check() read,
    // the source stops with an error the writer returns.
    jet::StreamedDatabase database();

    struct Impl;

private:
    std::unique_ptr<Impl> d;
};

}  // namespace korvel::spec
