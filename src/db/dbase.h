#pragma once

// The database module "Работа_с_ДБ_Новая": the registry of open bases and a
// cursor on the active connection's single current result set. Every read of
// a base goes through these operations; no other module holds a reader. The
// operations keep the system's names (docs/names.md): Connect* the registry,
// rs* the result set, fl* a field; the bases they read are described in
// docs/dish-base.md.

#include "db/readerstats.h"

#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>

#include <optional>
#include <vector>

namespace korvel {

// One field of the current record. value is a null QVariant for a Null;
// otherwise a QString (text, memo), qint64 (byte, integer, long), double
// (single, double, currency), bool (boolean), QDateTime, or QByteArray
// (binary, OLE, GUID).
struct Field {
    QVariant value;
    bool isNull() const { return value.isNull(); }
    // The value's text: a Null is the empty text, numbers through
    // writeNumber, flags True/False.
    QString text() const;
};

// Sets up the registry with one empty entry. Also resets everything (tests).
void ConnectInit();

// What ConnectSet made of a file.
enum class ConnectOutcome {
    // Registered and made the active connection, on its first result set.
    Connected,
    // Registered without its database: its password was wrong and the
    // operator chose to go on without what it gives. Not made active.
    Locked,
    // Registered, but source names no table of it: not the base the caller
    // expects. Not made active.
    NoSourceTable,
    // Nothing registered: the file is missing (a question unless silent),
    // connected already or no Jet database (both said in the log).
    NotOpened,
};

struct ConnectResult {
    ConnectOutcome outcome = ConnectOutcome::NotOpened;
    int connection = 0;  // its number (>= 1) once registered; 0 for NotOpened

    // The number env() keeps for the base (DishBaseNum, NormBaseNum): the
    // connection, or kBaseWithoutItsTable, or kBaseNotConnected.
    int environmentNumber() const;
    bool operator==(const ConnectResult&) const = default;
};

// Opens folder + "/" + fileName (folder empty: DataFolder/BaseSubfolder) and
// makes it the active connection with source (a table name) as its first
// result set. silent spares the operator the questions on a missing file
// (whether to restore the default paths: Yes ends the program) and on a
// missing table, never the one on a wrong password (on these two, No ends the
// program); the end is a ProgramEnd with its cause.
ConnectResult ConnectSet(const QString& fileName, const QString& source, bool silent,
                         const QString& password, const QString& folder);

// Selects the active connection by number ("1") or by path.
bool SetActBase(const QString& reference);

// Replaces the active connection's result set by the query's result and
// positions it on its first record. The SELECT forms of docs/: columns or *,
// one table, WHERE with =, <> and AND over a column and a literal ('text',
// a number) or a bound value (?), bound in order from params. A value that
// comes from a client is always bound.
void rsQuery(const QString& sql, const QVariantList& params = {});

// rsCount: the number of records of the active result set; 0 when there is
// no set to count (a failed query leaves an empty one).
int rsCount();
// rsFirst: back to the first record; any engine error is ignored.
void rsFirst();
// rsNext: on to the next record. Throws Failure (NoCurrentRecord) when the
// set is already past its end.
void rsNext();

// The field of the current record, or nullopt (after its box or log line)
// when there is no such column or no current record.
std::optional<Field> flGet(const QString& columnName);

// The registry's state, for diagnostics and tests.
// CurPos: the active result set's position (0 = first record, -1 = none).
int CurPos();
// ActBase: the full path of the active connection's file.
QString ActBase();
int connectionCount();

// What is plainly wrong with the registered file path as last opened (a
// length that is no whole number of pages, a table the catalogue places past
// the end), one text each; each was logged when the file was opened. Empty
// for a sound file or one not registered.
QStringList baseDamage(const QString& path);

// The reader helper process of each open connection that has one running:
// the connection's number (ConnectResult::connection) and the helper's process id.
struct ReaderHelper {
    int connection = 0;
    qint64 pid = 0;
};
std::vector<ReaderHelper> readerHelpers();

namespace db {

// Which of the server's bases a file is: the norms base when it is the file
// of connection env().NormBaseNum, else the dish base.
BaseKind baseKindOf(const QString& path);

}  // namespace db

}  // namespace korvel
