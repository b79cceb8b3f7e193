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

#include <concepts>
#include <optional>
#include <type_traits>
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

// Opens folder + "/" + fileName (folder empty: DataFolder/BaseSubfolder) and
// makes it the active connection with source (a table name) as its first
// result set. Returns the connection number >= 1; -1 when nothing was opened;
// -2 when the file opened but source names no table.
int ConnectSet(const QString& fileName, const QString& source, bool silent, const QString& password,
               const QString& folder);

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

// flGet's field with a place beside it for a text a reader derives from it
// (the unscrambled value): derived holds it once valid is set, for as long as
// the rows read for the query are kept, so a recipe asked again reuses it.
struct FieldWithDerived {
    Field field;
    QString* derived = nullptr;
    std::vector<bool>::reference valid;
};
std::optional<FieldWithDerived> flGetWithDerived(const QString& columnName);

// flGet's field for a reader that looks at the stored text before it
// unscrambles it. A text that the reader process sent unscrambled comes as
// plain, the text Set_Str of its stored form gives, and its stored form is
// not made again; any other field comes as stored.
struct StoredOrPlain {
    Field stored;
    std::optional<QString> plain;
};
std::optional<StoredOrPlain> flGetStoredOrPlain(const QString& columnName);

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
// the connection's number (as ConnectSet gave it) and the helper's process id.
struct ReaderHelper {
    int connection = 0;
    qint64 pid = 0;
};
std::vector<ReaderHelper> readerHelpers();

namespace db {

// Which of the server's bases a file is: the norms base when it is the file
// of connection env().NormBaseNum, else the dish base.
BaseKind baseKindOf(const QString& path);

// One request's reads, so that its reply comes from one state of each base
// and what it holds stays within a budget. Opened (RAII) by the dispatcher
// around a command; outside a scope every read goes as it always has.
//
// Inside a scope:
// - the first query of a base takes the file's stamp; a later query that
//   finds another one (the file was rewritten between two queries), or whose
//   read finds the file changed, opens the base again and, from run(), runs
//   the request again from its start; on the last attempt, or outside run(),
//   it is refused as Changing;
// - a base file that no longer opens as a database is refused as Damaged
//   (outside a scope: the engine's error 3343 and an empty result);
// - the rows of all its queries, counted as the kept rows are counted, stay
//   within kBudget bytes; past it the request is refused as Damaged.
// Refusals are BaseRefused (base/baserefusal.h), logged before they are
// thrown.
class RequestScope {
public:
    static constexpr int kAttempts = 3;
    static constexpr qint64 kBudget = 64LL * 1024 * 1024;

    RequestScope();
    ~RequestScope();
    RequestScope(const RequestScope&) = delete;
    RequestScope& operator=(const RequestScope&) = delete;

    // Runs attempt, and again from its start (kAttempts in all) while a base
    // changes between two of its queries. Whatever else attempt throws goes
    // on to the caller, the last attempt's refusal too.
    template <std::invocable Attempt>
    void run(Attempt&& attempt) {
        runAttempts([](void* f) { (*static_cast<std::remove_reference_t<Attempt>*>(f))(); },
                    &attempt);
    }

    struct State;

private:
    void runAttempts(void (*attempt)(void*), void* context);
    State* m_state;
    State* m_outer;
};

}  // namespace db

}  // namespace korvel
