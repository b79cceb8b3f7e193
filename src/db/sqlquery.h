#pragma once

// The SELECT forms the db layer runs itself (never libmdb's SQL layer, which
// gives wrong results without errors). docs/queries.md lists them:
//
//   SELECT * | column [, column ...] FROM table
//          [WHERE condition [AND condition ...]] [;]
//   condition:  column = value | column <> value | value = column ...
//               | column IS NULL | column IS NOT NULL
//   value:      'text' (a doubled quote inside), "text", a number, TRUE,
//               FALSE, NULL, or ? (a bound value, taken in order)
//
// Names are bare words or [bracketed]; keywords and names are matched without
// regard to letter case. Comparison is Jet's: text without regard to letter
// case, a NULL satisfies neither = nor <>. Anything else is refused with an
// engine error (korvel::Failure with Jet's number and a description) — never
// run as something it is not.

#include "jetwire/tablereader.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>

namespace korvel::db {

struct Condition {
    enum Op { Equal, NotEqual, IsNull, IsNotNull };
    QString column;
    Op op = Equal;
    QVariant value;      // null QVariant for the literal NULL
    bool bound = false;  // the value came from a '?' (converted to the column's type)
};

struct SelectQuery {
    QString table;
    bool allColumns = false;
    QStringList columns;  // as written, when not *
    QList<Condition> conditions;
};

// True when source is an SQL text rather than a table name.
bool isSqlText(const QString& source);

// Parses sql and binds params to its '?' marks in order. Throws Failure:
// 3129 not a SELECT, 3075 a syntax error or an unsupported construct (named
// in the description), 3061 a count of bound values that does not match.
SelectQuery parseSelect(const QString& sql, const QVariantList& params = {});

// The result of a query on one table: the column indexes of the result (in
// its order) and the selected rows (indexes into table.rows, in stored order).
struct Selection {
    QList<int> columns;
    QList<int> rows;
};

// Throws Failure: 3061 a column the table lacks, 3464 a value that cannot be
// compared with its column.
Selection evaluate(const SelectQuery& query, const TableData& table);

// What a query needs read of its table (whose columns `schema` gives): the
// columns it shows or tests, and — when one of its conditions is a Text
// column = a value — that column and the value's text as the key of an
// index read. evaluate() then selects from what was read exactly as from the
// whole table. The Text and Memo columns read that no condition tests may
// come unscrambled under keyOffset (RowRequest::codedColumns). Throws what
// evaluate throws for the query.
RowRequest planRead(const SelectQuery& query, const TableData& schema, int keyOffset);

}  // namespace korvel::db
