#pragma once

// A dish base written by the project's Jet writer, in the stored form the
// server reads: "Base_ID" with its groups, and dish tables with the columns
// l1 .. l28, every value scrambled with the test's KeyOffset unless given raw.

#include "base/plainoperator.h"
#include "support/operatorscope.h"

#include <QList>
#include <QMap>
#include <QStringList>
#include <QTemporaryDir>
#include <QVariant>

namespace korvel::test {

// One line of a dish table.
struct Line {
    QMap<int, QString> plain;    // scrambled on writing
    QMap<int, QVariant> stored;  // written as given; a null QVariant is NULL

    Line& set(int column, const QString& value) {
        plain[column] = value;
        stored.remove(column);
        return *this;
    }
    Line& raw(int column, const QVariant& value) {
        stored[column] = value;
        plain.remove(column);
        return *this;
    }
};

// A composition list: values joined by "<Str>".
QString composition(const QStringList& values);

// The dish row of recipe `recipe`: "l15" bld0001, "l13" "0", yield "l2",
// kind "l4", names, and composition factors.
Line dishLine(const QString& recipe, const QString& yield, const QStringList& comp, int kind = 1,
              const QString& name = QStringLiteral("Блюдо"));
// A product or semi-finished row under parent.
Line itemLine(const QString& recipe, const QString& kod, const QString& parent,
              const QString& netto, const QStringList& comp,
              const QString& name = QStringLiteral("Продукт"), const QString& yield = QString());

class DishBase {
public:
    static constexpr int kKeyOffset = 137;

    DishBase();
    // A row of "Base_ID" (a null QVariant writes NULL).
    void addGroup(const QVariant& name, const QVariant& table);
    // Writes "Base_ID" with only these of its columns (a damaged base); each
    // row keeps the values of the columns that remain.
    void setBaseIdColumns(const QStringList& columns) { m_baseIdColumns = columns; }
    void addTable(const QString& name, const QList<Line>& lines);

    // Writes DATADIR/DB/bl_base.mdb and opens it as the server does; false
    // (with a test failure) when writing or opening fails.
    bool open();
    // Writes the base as it stands now into file (a new one, renamed over
    // file: another state of it); false (with a test failure) on error.
    bool writeOver(const QString& file) const;
    QString dataDir() const { return m_dir.path(); }
    QString file() const;
    PlainOperator& op() { return m_op; }

private:
    QTemporaryDir m_dir;
    QList<QList<QVariant>> m_groups;
    QList<QPair<QString, QList<Line>>> m_tables;
    bool m_noBaseId = false;
    QStringList m_baseIdColumns = {QStringLiteral("BD_Name"), QStringLiteral("BD_Table")};
    PlainOperator m_op;
    OperatorScope m_opScope{m_op};
};

}  // namespace korvel::test
