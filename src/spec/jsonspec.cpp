/*
 * Converts databases between their in-memory form and a JSON form with "tables", each holding
 * "name", "columns" and "rows". Reading goes through readDatabase, which checks the whole document
 * and stops at the first error with a message naming the place. One databaseFromJson overload
 * keeps the converted rows; the other keeps the JSON arrays and converts each row again when it is
 * asked for. Writing goes from databaseToJson through tableToJson to valueToJson, and jsonText
 * makes the bytes. Both directions share the type names in kTypes and the cell rules of the value
 * functions.
 */
#include "spec/jsonspec.h"

#include <QJsonDocument>
#include <QJsonParseError>
#include <QRegularExpression>

#include <cmath>
#include <memory>

namespace korvel::spec {

using jet::ColumnType;

namespace {

struct TypeEntry {
    ColumnType type;
    const char* name;
};
// Both lookups and the list in the error message read this table, so a new column type needs a
// line here to be readable and to be written with a name.
constexpr TypeEntry kTypes[] = {
    {ColumnType::Text, "text"},         {ColumnType::Memo, "memo"},
    {ColumnType::Long, "long"},         {ColumnType::Integer, "integer"},
    {ColumnType::Double, "double"},     {ColumnType::Boolean, "boolean"},
    {ColumnType::DateTime, "datetime"},
};

QString typeList() {
    QStringList names;
    for (const TypeEntry& e : kTypes) names << QString::fromLatin1(e.name);
    return names.join(QStringLiteral(", "));
}

QString jsonKind(const QJsonValue& v) {
    switch (v.type()) {
        case QJsonValue::Null:
            return QStringLiteral("null");
        case QJsonValue::Bool:
            return QStringLiteral("a boolean");
        case QJsonValue::Double:
            return QStringLiteral("a number");
        case QJsonValue::String:
            return QStringLiteral("a string");
        case QJsonValue::Array:
            return QStringLiteral("an array");
        case QJsonValue::Object:
            return QStringLiteral("an object");
        default:
            return QStringLiteral("nothing");
    }
}

// Keys an object may have; the first one it has beyond them, if any.
QString unknownKey(const QJsonObject& o, std::initializer_list<const char*> known) {
    // QJsonObject iterates in key order, so with several unknown keys the one reported is the
    // first by sorting, not the first as written.
    for (auto it = o.begin(); it != o.end(); ++it) {
        bool ok = false;
        for (const char* k : known) ok = ok || it.key() == QLatin1String(k);
        if (!ok) return it.key();
    }
    return {};
}

}  // namespace

QString typeName(ColumnType type) {
    for (const TypeEntry& e : kTypes)
        if (e.type == type) return QString::fromLatin1(e.name);
    return {};
}

// The comparison is exact: "text" is found, "Text" gives nullopt.
std::optional<ColumnType> typeFromName(const QString& name) {
    for (const TypeEntry& e : kTypes)
        if (name == QLatin1String(e.name)) return e.type;
    return std::nullopt;
}

QString formatIsoDateTime(const QDate& date, const QTime& time) {
    QString text = date.toString(QStringLiteral("yyyy-MM-dd")) + QLatin1Char('T') +
                   time.toString(QStringLiteral("HH:mm:ss"));
    // Milliseconds are padded to three digits, so 5 ms becomes ".005"; a whole second gets no
    // fraction at all.
    if (time.msec() != 0) text += QStringLiteral(".%1").arg(time.msec(), 3, 10, QLatin1Char('0'));
    return text;
}

// Accepts a date alone or with a time after "T" or a space; seconds and fraction may be left out,
// so "2024-03-05 07:30" reads as 07:30:00. The outputs are written only on success.
bool parseIsoDateTime(const QString& text, QDate* date, QTime* time) {
    static const QRegularExpression re(QStringLiteral(
        R"(^(\d{4})-(\d{2})-(\d{2})(?:[T ](\d{2}):(\d{2})(?::(\d{2})(?:\.(\d{1,3}))?)?)?$)"));
    const QRegularExpressionMatch m = re.match(text);
    if (!m.hasMatch()) return false;
    const QDate d(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
    int ms = 0;
    if (m.hasCaptured(7)) {
        // The digits are a decimal fraction, not a count of milliseconds: ".5" is filled up to
        // "500" and gives 500 ms, where a bare toInt would give 5.
        QString frac = m.captured(7);
        while (frac.size() < 3) frac += QLatin1Char('0');
        ms = frac.toInt();
    }
    const QTime t = m.hasCaptured(4) ? QTime(m.captured(4).toInt(), m.captured(5).toInt(),
                                             m.hasCaptured(6) ? m.captured(6).toInt() : 0, ms)
                                     : QTime(0, 0);
    // The pattern checks only the shape. "2023-02-30" or an hour of 25 matches it and is turned
    // away here.
    if (!d.isValid() || !t.isValid()) return false;
    *date = d;
    *time = t;
    return true;
}

QJsonValue valueToJson(const QVariant& value, ColumnType type) {
    if (value.isNull() || !value.isValid()) return QJsonValue::Null;
    switch (type) {
        case ColumnType::Text:
        case ColumnType::Memo:
            return value.toString();
        case ColumnType::Long:
        case ColumnType::Integer:
            // Passed on as a 64-bit integer, so large values don't lose digits on a detour through
            // double.
            return value.toLongLong();
        case ColumnType::Double:
            return value.toDouble();
        case ColumnType::Boolean:
            return value.toBool();
        case ColumnType::DateTime:
            if (value.typeId() == QMetaType::QDate)
                return formatIsoDateTime(value.toDate(), QTime(0, 0));
            // Date and time are taken as the value itself holds them, with no conversion to
            // another zone.
            return formatIsoDateTime(value.toDateTime().date(), value.toDateTime().time());
    }
    return QJsonValue::Null;
}

// A null result has two meanings: JSON null gives it with why untouched, a failure gives it with
// why set. Callers must therefore start with an empty why and test that, not the value. A break
// out of the switch leads to the common message about the wrong kind of value.
QVariant valueFromJson(const QJsonValue& value, ColumnType type, QString* why) {
    if (value.isNull()) return QVariant();
    switch (type) {
        case ColumnType::Text:
        case ColumnType::Memo:
            if (!value.isString()) break;
            return value.toString();
        case ColumnType::Long:
        case ColumnType::Integer: {
            if (!value.isDouble()) break;
            const QVariant v = value.toVariant();
            // Numbers that fit a 64-bit integer arrive as LongLong and are returned exactly;
            // 9007199254740993 would become 9007199254740992 as a double.
            if (v.typeId() == QMetaType::LongLong) return v;
            const double d = value.toDouble();
            if (std::trunc(d) != d) {
                *why = QStringLiteral("%1 is not a whole number").arg(d);
                return QVariant();
            }
            // The bound lies just under 2^63, about 9.223e18, because converting a double outside
            // the range of qint64 is undefined. 1e19 is whole, passes the test above and is
            // stopped here.
            if (std::fabs(d) >= 9.2e18) {
                *why = QStringLiteral("%1 is out of range").arg(d);
                return QVariant();
            }
            return qint64(d);
        }
        case ColumnType::Double:
            if (!value.isDouble()) break;
            return value.toDouble();
        case ColumnType::Boolean:
            if (!value.isBool()) break;
            return value.toBool();
        case ColumnType::DateTime: {
            if (!value.isString()) break;
            QDate date;
            QTime time;
            if (!parseIsoDateTime(value.toString(), &date, &time)) {
                *why = QStringLiteral(
                           "\"%1\" is not an ISO 8601 date and time "
                           "(YYYY-MM-DD or YYYY-MM-DDTHH:MM:SS, no zone)")
                           .arg(value.toString());
                return QVariant();
            }
            // UTC has no daylight saving gaps, so every clock time that parsed stays as written,
            // whatever zone the machine is set to.
            return QDateTime(date, time, Qt::UTC);
        }
    }
    // Indexed by the numeric value of the type, so the entries must follow the order in which
    // ColumnType declares its members, and a new type needs its own entry.
    static const char* const expected[] = {"a string",          "a string", "a whole number",
                                           "a whole number",    "a number", "true or false",
                                           "an ISO 8601 string"};
    *why = QStringLiteral("expected %1 or null, got %2")
               .arg(QLatin1String(expected[int(type)]), jsonKind(value));
    return QVariant();
}

// Replaces the three UTF-8 bytes of U+FEFF with the JSON escape, which parses to the same
// character. The array is taken by value, so the caller's bytes stay as they are.
QByteArray escapeBom(QByteArray json) {
    return json.replace("\xEF\xBB\xBF", "\\ufeff");
}

// Escaping on the way out as well lets a text that starts with U+FEFF keep it when the output is
// parsed again.
QByteArray jsonText(const QJsonObject& object, bool indented) {
    return escapeBom(
        QJsonDocument(object).toJson(indented ? QJsonDocument::Indented : QJsonDocument::Compact));
}

namespace {

// Reads and checks the whole form. With keepRows the rows go into db; without,
// each is checked and dropped (the rows are then read again from *rowsOut,
// one array per table).
bool readDatabase(const QByteArray& input, jet::Database* db, QString* error, bool keepRows,
                  QList<QJsonArray>* rowsOut) {
    // A BOM before the document is no part of it; one inside a string must be
    // escaped, or Qt's parser drops it when it starts the string.
    const QByteArray json = escapeBom(input.startsWith("\xEF\xBB\xBF") ? input.mid(3) : input);
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(json, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        // Say where, as line:column, so a hand-written file can be mended.
        const QByteArray head = json.left(parseError.offset);
        // The line is one more than the line breaks before the error. With "{", a line break, two
        // spaces and an error at offset 4, head holds one break, so the line is 2.
        const qsizetype line = head.count('\n') + 1;
        // lastIndexOf gives -1 on the first line, which makes the line start 0. In the example
        // above the break is at 1, the line starts at 2, and 4 - 2 + 1 gives column 3. Columns
        // count bytes, so a Cyrillic letter before the error counts as two.
        const qsizetype column = parseError.offset - (head.lastIndexOf('\n') + 1) + 1;
        *error = QStringLiteral("not valid JSON at line %1, column %2: %3")
                     .arg(line)
                     .arg(column)
                     .arg(parseError.errorString());
        return false;
    }
    if (!doc.isObject() || !doc.object().value(QLatin1String("tables")).isArray()) {
        *error = QStringLiteral("expected an object with an array \"tables\"");
        return false;
    }
    if (const QString k = unknownKey(doc.object(), {"tables"}); !k.isEmpty()) {
        *error = QStringLiteral("unknown key \"%1\" (expected only \"tables\")").arg(k);
        return false;
    }
    // Cleared only once the outer form is accepted. Tables are appended as each is completed, so
    // after a later error db may hold the ones before it; the return value decides whether it can
    // be used.
    db->tables.clear();
    const QJsonArray tables = doc.object().value(QLatin1String("tables")).toArray();
    for (qsizetype ti = 0; ti < tables.size(); ++ti) {
        // toObject gives an empty object for any other kind of value, so the check below can look
        // up "name" before the kind is known to be right. Until there is a name, messages use the
        // table's position, counted from 1.
        const QJsonObject to = tables[ti].toObject();
        const QString where = QStringLiteral("table %1").arg(ti + 1);
        if (!tables[ti].isObject() || !to.value(QLatin1String("name")).isString()) {
            *error = where + QStringLiteral(": expected an object with a string \"name\"");
            return false;
        }
        jet::Table table;
        table.name = to.value(QLatin1String("name")).toString();
        const QString label = QStringLiteral("table \"%1\"").arg(table.name);
        if (const QString k = unknownKey(to, {"name", "columns", "rows"}); !k.isEmpty()) {
            *error = label + QStringLiteral(": unknown key \"%1\"").arg(k);
            return false;
        }
        if (!to.value(QLatin1String("columns")).isArray()) {
            *error = label + QStringLiteral(": expected an array \"columns\"");
            return false;
        }
        const QJsonArray columns = to.value(QLatin1String("columns")).toArray();
        for (qsizetype ci = 0; ci < columns.size(); ++ci) {
            const QJsonObject co = columns[ci].toObject();
            if (!columns[ci].isObject() || !co.value(QLatin1String("name")).isString() ||
                !co.value(QLatin1String("type")).isString()) {
                *error =
                    label + QStringLiteral(", column %1: expected {\"name\": ..., \"type\": ...}")
                                .arg(ci + 1);
                return false;
            }
            const QString name = co.value(QLatin1String("name")).toString();
            if (const QString k = unknownKey(co, {"name", "type"}); !k.isEmpty()) {
                *error = label + QStringLiteral(", column \"%1\": unknown key \"%2\"").arg(name, k);
                return false;
            }
            const QString tn = co.value(QLatin1String("type")).toString();
            const std::optional<ColumnType> type = typeFromName(tn);
            if (!type) {
                *error = label + QStringLiteral(", column \"%1\": unknown type \"%2\" (one of %3)")
                                     .arg(name, tn, typeList());
                return false;
            }
            table.columns.append(jet::Column{name, *type});
        }
        const QJsonValue rowsValue = to.value(QLatin1String("rows"));
        // A missing "rows" means a table without rows, since toArray then gives an empty array. An
        // explicit null is refused.
        if (!rowsValue.isArray() && !rowsValue.isUndefined()) {
            *error = label + QStringLiteral(": \"rows\" must be an array");
            return false;
        }
        const QJsonArray rows = rowsValue.toArray();
        table.rows.reserve(rows.size());
        for (qsizetype ri = 0; ri < rows.size(); ++ri) {
            if (!rows[ri].isArray()) {
                *error =
                    label + QStringLiteral(", row %1: expected an array of values").arg(ri + 1);
                return false;
            }
            const QJsonArray values = rows[ri].toArray();
            // The equal count is what lets the loop below, and later the streaming reader, use one
            // index for both values and columns.
            if (values.size() != columns.size()) {
                *error = label + QStringLiteral(", row %1: %2 values for %3 columns")
                                     .arg(ri + 1)
                                     .arg(values.size())
                                     .arg(columns.size());
                return false;
            }
            jet::Row row;
            row.reserve(values.size());
            for (qsizetype ci = 0; ci < values.size(); ++ci) {
                QString why;
                QVariant v = valueFromJson(values[ci], table.columns[ci].type, &why);
                // The test is on why because a null v is also the proper result for a JSON null.
                if (!why.isEmpty()) {
                    *error = jet::cellError(table.name, ri + 1, table.columns[ci].name, why);
                    return false;
                }
                row.append(std::move(v));
            }
            // Without keepRows the conversion above served only as a check, and the row is dropped
            // here.
            if (keepRows) table.rows.append(std::move(row));
        }
        // One array is added for each table appended to db, empty ones included, so the same index
        // finds a table and its rows.
        if (rowsOut) rowsOut->append(rows);
        db->tables.append(std::move(table));
    }
    return true;
}

}  // namespace

jet::Status databaseFromJson(const QByteArray& input, jet::Database* db) {
    QString error;
    if (!readDatabase(input, db, &error, true, nullptr)) return jet::Status::failure(error);
    return jet::Status::done();
}

// The whole form is checked before any row is handed out, so an error in the last row is reported
// here and not halfway through the stream. On failure db is left untouched, as it is cleared only
// afterwards.
jet::Status databaseFromJson(const QByteArray& input, jet::StreamedDatabase* db) {
    jet::Database tables;
    QList<QJsonArray> rows;
    QString error;
    if (!readDatabase(input, &tables, &error, false, &rows)) return jet::Status::failure(error);
    db->tables.clear();
    for (qsizetype t = 0; t < tables.tables.size(); ++t) {
        const QList<jet::Column> columns = tables.tables[t].columns;
        // The position is shared through a pointer because the lambda can't change its own
        // captures and may be copied; all copies then advance the same cursor. The rows can be
        // read once, with no way back to the start.
        auto next = std::make_shared<qsizetype>(0);
        // The lambda holds its own copies of the rows and columns, because the local lists are
        // gone when it is called.
        const QJsonArray tableRows = rows[t];
        db->tables.append(
            {tables.tables[t].name, columns, [tableRows, columns, next](jet::Row& row) {
                 // False marks the end and leaves row as it was; further calls keep returning
                 // false.
                 if (*next == tableRows.size()) return false;
                 const QJsonArray values = tableRows[(*next)++].toArray();
                 // Resized and then filled cell by cell, so a caller may pass the same row again
                 // without old values remaining.
                 row.resize(values.size());
                 for (qsizetype c = 0; c < values.size(); ++c) {
                     QString why;  // checked when the form was read
                     row[c] = valueFromJson(values[c], columns[c].type, &why);
                 }
                 return true;
             }});
    }
    return jet::Status::done();
}

QJsonObject tableToJson(const jet::Table& table) {
    QJsonArray columns;
    for (const jet::Column& c : table.columns)
        columns.append(QJsonObject{{QStringLiteral("name"), c.name},
                                   {QStringLiteral("type"), typeName(c.type)}});
    QJsonArray rows;
    for (const jet::Row& r : table.rows) {
        QJsonArray values;
        // The columns set the width: a row with 2 cells under 3 columns gets a null as its third
        // value, and cells beyond the last column are not written. This keeps the value count that
        // readDatabase demands.
        for (qsizetype i = 0; i < table.columns.size(); ++i)
            values.append(i < r.size() ? valueToJson(r[i], table.columns[i].type) : QJsonValue());
        rows.append(values);
    }
    return QJsonObject{{QStringLiteral("name"), table.name},
                       {QStringLiteral("columns"), columns},
                       {QStringLiteral("rows"), rows}};
}

// Tables keep their order, and the result has the single key "tables" that readDatabase accepts at
// the top level.
QJsonObject databaseToJson(const jet::Database& db) {
    QJsonArray tables;
    for (const jet::Table& t : db.tables) tables.append(tableToJson(t));
    return QJsonObject{{QStringLiteral("tables"), tables}};
}

}  // namespace korvel::spec
