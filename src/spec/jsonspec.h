#pragma once

// The generic JSON form of korvel-base, both ways:
//
//   { "tables": [ { "name": "Base_ID",
//                   "columns": [ {"name": "BD_Name", "type": "text"}, ... ],
//                   "rows": [ ["Супы", "Soups"], ["Салаты", null] ] } ] }
//
// `tables` reads it into a jet::Database; `dump` prints tables in it. Types:
// text, memo, long, integer, double, boolean, datetime. A value is null (NULL),
// a string (text, memo, and datetime as ISO 8601 "YYYY-MM-DDTHH:MM:SS[.mmm]",
// no zone: Jet keeps wall-clock time), a number (long, integer, double) or
// true/false (boolean).

#include "jet/jetwriter.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>

#include <optional>

namespace korvel::spec {

// Parses the form into *db. A fault is a failure that says why; a value that
// does not fit names the table, the row (from 1) and the column. The ranges
// and lengths of values are checked by jet::writeDatabase, in the same words
// (and the same Status).
jet::Status databaseFromJson(const QByteArray& json, jet::Database* db);
// The same check, with each table's rows handed out one at a time by its
// source (converted from the parsed form as they are asked for), so that the
// writer never holds them all.
jet::Status databaseFromJson(const QByteArray& json, jet::StreamedDatabase* db);

// The form of a database or of one table; values as valueToJson gives them.
QJsonObject databaseToJson(const jet::Database& db);
QJsonObject tableToJson(const jet::Table& table);

// The JSON text of an object, as dump prints it. Use this rather than
// QJsonDocument::toJson: it writes U+FEFF as \ufeff, because Qt's own parser
// (QString::fromUtf8) drops a raw U+FEFF that starts a string, and `tables`
// must read back what `dump` printed.
QByteArray jsonText(const QJsonObject& object, bool indented = true);
// Escapes every raw U+FEFF (UTF-8 EF BB BF) as \ufeff.
QByteArray escapeBom(QByteArray json);

// "text", "memo", "long", "integer", "double", "boolean", "datetime".
QString typeName(jet::ColumnType type);
std::optional<jet::ColumnType> typeFromName(const QString& name);

// One value of a column of that type; a null QVariant gives null. A datetime
// takes a QDateTime (its date() and time()) or a QDate.
QJsonValue valueToJson(const QVariant& value, jet::ColumnType type);

// The inverse, as jet::Row wants it (datetimes as a QDateTime in UTC that
// carries the wall-clock time). An empty result with *why set on a mismatch.
QVariant valueFromJson(const QJsonValue& value, jet::ColumnType type, QString* why);

// "YYYY-MM-DDTHH:MM:SS", with ".mmm" only when the milliseconds are not 0.
QString formatIsoDateTime(const QDate& date, const QTime& time);
// Takes YYYY-MM-DD, optionally followed by T (or a blank) and HH:MM, HH:MM:SS
// or HH:MM:SS.f (1–3 digits). No zone. False if the text is not that.
bool parseIsoDateTime(const QString& text, QDate* date, QTime* time);

}  // namespace korvel::spec
