#pragma once

// Writes Jet 4 (.mdb, Access 2000) files: the layout of docs/jet4-format.md.
// Used by korvel-base and by the tests' fixtures; the server never writes a
// base. Uses nothing of Korvel's own.

#include <QList>
#include <QString>
#include <QVariant>

namespace korvel::jet {

enum class ColumnType { Text, Memo, Long, Integer, Double, Boolean, DateTime };

struct Column {
    QString name;
    ColumnType type = ColumnType::Text;
};

// A value per column, in column order. A null QVariant is a NULL. Text and
// memo take QString; Long and Integer any integer; Double a double; Boolean
// a bool; DateTime a QDateTime (local wall-clock time, no zone).
using Row = QList<QVariant>;

struct Table {
    QString name;
    QList<Column> columns;
    QList<Row> rows;
};

struct Database {
    QList<Table> tables;  // written in this order
    QString password;     // the database password in the header; empty = none
};

// Writes db to path (replacing it). A value that does not fit its column
// (a text over 255 characters, an integer out of range, a wrong type) is an
// error naming the table, the row (from 1) and the column; nothing is left
// at path then. Returns an empty text on success, else the error.
QString writeDatabase(const Database& db, const QString& path);

}  // namespace korvel::jet
