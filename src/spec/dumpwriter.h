#pragma once

// The JSON that `korvel-base dump` prints, written as it goes: a table's
// columns, its name, then its rows one at a time, so that a table of any size
// passes through in little memory. The text is byte for byte what
// QJsonDocument::toJson(Indented) prints for the same document (keys in
// order, four spaces a level, numbers and strings as Qt writes them).

#include <QByteArray>
#include <QJsonValue>
#include <QList>
#include <QString>

#include <functional>

namespace korvel::spec {

class DumpWriter {
public:
    // out takes the text in pieces (of some tens of KB) and returns false
    // when it cannot write them.
    explicit DumpWriter(std::function<bool(const QByteArray&)> out);

    struct ColumnHead {
        QString name;
        QString type;
    };
    // Call in this order: beginTable, row for each row, endTable; again for
    // each table; finish once at the end. False once out failed.
    bool beginTable(const QString& name, const QList<ColumnHead>& columns);
    // One value a column: null, a bool, a number or a string (as
    // valueToJson gives them).
    bool row(const QList<QJsonValue>& values);
    bool endTable();
    bool finish();

    // One scalar as Qt's writer prints it (tests).
    static void appendValue(QByteArray& to, const QJsonValue& value);

private:
    bool flushIfFull();
    std::function<bool(const QByteArray&)> m_out;
    QByteArray m_text;
    bool m_failed = false;
    qsizetype m_tables = 0;
    qsizetype m_rows = 0;
};

}  // namespace korvel::spec
