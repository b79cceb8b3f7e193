#pragma once

// The two independent Jet readers the writer is checked against, run as
// processes: mdbtools' command-line tools and the npm package mdb-reader
// (tests/jsreader, installed by scripts/setup).

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

namespace korvel::test {

struct ProcessResult {
    bool started = false;
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

// Runs program (looked up in PATH) to its end, at most timeoutMs.
ProcessResult runProcess(const QString& program, const QStringList& args, int timeoutMs = 60000);

// mdb-tables -1: the user tables.
QStringList mdbTables(const QString& file);
// mdb-count: the row count in the table definition; -1 if it fails.
qint64 mdbCount(const QString& file, const QString& table);
// mdb-json, datetimes as YYYY-MM-DDTHH:MM:SS: one object per row, in row order.
// mdbtools leaves NULL (and empty text) out of a row's object.
QList<QJsonObject> mdbJson(const QString& file, const QString& table);

// node tests/jsreader/dump.mjs: {"tables", "password"} for the file, or
// {"name", "rowCount", "columns", "rows"} for one table (rows as arrays in
// column order; datetimes as YYYY-MM-DDTHH:MM:SS.mmm). An empty object if it
// fails (the reason goes to *error).
QJsonObject jsReader(const QString& file, const QString& table = QString(),
                     QString* error = nullptr);

// Whether node and the installed mdb-reader are there.
bool jsReaderAvailable(QString* why);

}  // namespace korvel::test
