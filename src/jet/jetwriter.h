#pragma once

// Writes Jet 4 (.mdb, Access 2000) files: the layout of docs/jet4-format.md.
// Used by korvel-base and by the tests' fixtures; the server never writes a
// base. Uses nothing of Korvel's own.

#include <QDateTime>
#include <QList>
#include <QString>
#include <QVariant>

#include <functional>
#include <utility>

namespace korvel::jet {

enum class ColumnType { Text, Memo, Long, Integer, Double, Boolean, DateTime };

struct Column {
    QString name;
    ColumnType type = ColumnType::Text;
};

// A value per column, in column order. An invalid QVariant (QVariant()) is a
// NULL; QVariant(QString()) is the empty text, which Jet keeps apart from NULL. Text and
// memo take QString; Long and Integer any integer; Double a double (or an
// integer); Boolean a bool (never NULL: Jet keeps a boolean only in the row's
// null mask); DateTime a QDateTime or QDate. A QDateTime is taken as the
// wall-clock date and time it shows (QDateTime::date()/time()), whatever its
// zone: Jet keeps no zone. A QDateTime in UTC carries any wall-clock time
// safely, including one that falls into a daylight-saving gap locally.
using Row = QList<QVariant>;

struct Table {
    QString name;
    QList<Column> columns;
    QList<Row> rows;
};

struct Database {
    QList<Table> tables;  // written in this order
    QString password;     // the database password in the header (≤ 20 characters); empty = none
    QDateTime created;    // the header's and the catalog's creation time; invalid = now
};

// The rows of a table given one at a time, so that a writer of a large file
// never holds them all: each call fills row (reusing it) and returns true, or
// returns false once there are no more rows.
using RowSource = std::function<bool(Row& row)>;

struct StreamedTable {
    QString name;
    QList<Column> columns;
    RowSource rows;  // called until it returns false; empty = no rows
    // Asked once rows has returned false: why the rows ended before their
    // end (a source that failed: the write then fails with this), or empty.
    std::function<QString()> sourceError = {};
};

struct StreamedDatabase {
    QList<StreamedTable> tables;  // written in this order, each source drained in turn
    QString password;
    QDateTime created;
};

// Limits of the format that writeDatabase enforces.
inline constexpr int kMaxTextChars = 255;  // a text column's characters (UTF-16 units)
inline constexpr int kMaxNameChars = 64;   // a table or column name
inline constexpr int kMaxColumns = 255;    // columns of one table
inline constexpr int kMaxPasswordChars = 20;
inline constexpr int kMaxRowBytes = 4060;                 // one encoded row, as Access allows
inline constexpr qint64 kMaxMemoBytes = 0xFFFFFF;         // one memo, encoded
inline constexpr qint64 kMaxFileBytes = qint64(1) << 31;  // a whole file: Jet opens no more

// The outcome of a write: done, or why nothing was written (in the forms
// below). The writer's own result type: this module uses nothing of Korvel's.
class [[nodiscard]] Status {
public:
    static Status done() { return Status(); }
    // An empty reason is "failed": a failure always says something.
    static Status failure(QString why) {
        Status s;
        s.m_error = why.isEmpty() ? QStringLiteral("failed") : std::move(why);
        return s;
    }
    bool ok() const { return m_error.isEmpty(); }
    explicit operator bool() const { return ok(); }
    // The reason; empty when ok().
    const QString& error() const { return m_error; }

private:
    Status() = default;
    QString m_error;
};

// Writes db to path (replacing it). A value that does not fit its column
// (a text over 255 characters, an integer out of range, a wrong type) is an
// error naming the table, the row (from 1) and the column; nothing is written
// then (every value is checked before the file is touched, and the file is
// written under a temporary name and renamed at the end, so a failure leaves
// whatever was at path before).
Status writeDatabase(const Database& db, const QString& path);

// The same with rows from sources. Every page goes to the file once nothing
// more is put on it, so memory stays small for any size (a few pages per
// table, and a table's data pages up to 32 MiB before they go to a temporary
// file beside path until its memos are all placed). A value that does not fit
// is found when its row comes: the error is the same and path is left as it
// was (the file is written under a temporary name). A table with one memo
// column is laid out as writeDatabase(Database) lays it out; with several,
// their LVAL pages interleave.
Status writeDatabase(const StreamedDatabase& db, const QString& path);

// The same, into memory: the whole file's bytes, or an empty array and *error.
QByteArray encodeDatabase(const Database& db, QString* error);

// The form of every error about one value: `table "T", row N, column "C": what`.
// Row counts from 1. Shared with the JSON front end so both speak alike.
QString cellError(const QString& table, qsizetype row, const QString& column, const QString& what);

// A date and time as Jet stores it: days since 1899-12-30 plus the time of day
// as a fraction; before that day the day part is negative and the fraction is
// still added away from zero (-1.5 = 1899-12-29 12:00), as Access does.
double toOleDate(const QDate& date, const QTime& time);
// The inverse, to the nearest millisecond. Both parts invalid for NaN/inf.
void fromOleDate(double value, QDate* date, QTime* time);

}  // namespace korvel::jet
