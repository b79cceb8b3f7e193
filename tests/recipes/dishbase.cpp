/*
 * Builds a throwaway Jet database for a test and connects the server code to it. Tests queue rows
 * with addGroup and addTable, then call open, which writes them out through writeOver and
 * connects; rows queued later reach the disk only with another writeOver. The constructor points
 * the global environment at a temporary folder and sets the key offset that scrambling relies on,
 * so a DishBase has to exist before a base is read.
 */
#include "dishbase.h"

#include "base/environment.h"
#include "db/dbase.h"
#include "jet/jetwriter.h"
#include "jetwire/scrambledform.h"

#include <gtest/gtest.h>
#include <QDir>
#include <QFile>

#include <cstdio>

namespace korvel::test {

QString composition(const QStringList& values) {
    return values.join(QStringLiteral("<Str>"));
}

Line dishLine(const QString& recipe, const QString& yield, const QStringList& comp, int kind,
              const QString& name) {
    Line l;
    l.set(1, recipe).set(2, yield).set(3, QStringLiteral("ТТК-1")).set(4, QString::number(kind));
    l.set(13, QStringLiteral("0")).set(14, QStringLiteral("1")).set(15, QStringLiteral("bld0001"));
    // Raw keeps this "0" unscrambled; the reader tests expect a Netto of 0 from it on the dish
    // row.
    l.raw(18, QStringLiteral("0"));
    l.set(20, name.left(10)).set(21, name).set(23, composition(comp));
    l.raw(25, false);
    return l;
}

Line itemLine(const QString& recipe, const QString& kod, const QString& parent,
              const QString& netto, const QStringList& comp, const QString& name,
              const QString& yield) {
    Line l;
    // The one netto fills both l17 and l18, which the reader returns as Brutto and Netto; a test
    // that wants them apart sets l17 again.
    l.set(1, recipe).set(13, parent).set(15, kod).set(17, netto).set(18, netto);
    // Without a yield l2 stays unset and is written as NULL, unlike dishLine, which stores even an
    // empty yield as a scrambled text.
    if (!yield.isEmpty()) l.set(2, yield);
    l.set(20, name.left(10)).set(21, name).set(23, composition(comp));
    l.raw(25, false);
    return l;
}

DishBase::DishBase() {
    env().KeyOffset = kKeyOffset;
    env().BaseSubfolder = QStringLiteral("DB");
    env().DishBaseName = QStringLiteral("bl_base.mdb");
    env().TablesTable = QStringLiteral("Base_ID");
    env().DataFolder = m_dir.path();
}

void DishBase::addGroup(const QVariant& name, const QVariant& table) {
    m_groups.append({name, table});
}

void DishBase::addTable(const QString& name, const QList<Line>& lines) {
    m_tables.append({name, lines});
}

QString DishBase::file() const {
    return m_dir.path() + QStringLiteral("/DB/bl_base.mdb");
}

bool DishBase::open() {
    QDir().mkpath(m_dir.path() + QStringLiteral("/DB"));
    if (!writeOver(file())) return false;
    ConnectInit();
    const ConnectResult connected =
        ConnectSet(env().DishBaseName, QStringLiteral("Base_ID"), true, QString(), QString());
    env().DishBaseNum = connected.environmentNumber();
    const ConnectOutcome expected =
        m_noBaseId ? ConnectOutcome::NoSourceTable : ConnectOutcome::Connected;
    EXPECT_EQ(connected.outcome, expected);
    // Drops the log lines of connecting, so that a test sees just those of its own calls.
    m_op.clear();
    return connected.outcome == expected;
}

bool DishBase::writeOver(const QString& target) const {
    jet::Database db;
    if (!m_noBaseId) {
        jet::Table ids{QStringLiteral("Base_ID"), {}, {}};
        for (const QString& column : m_baseIdColumns)
            ids.columns.append({column, jet::ColumnType::Text});
        for (const auto& g : m_groups) {
            jet::Row row;
            // These values go in unscrambled. Cells follow the column list, so a reduced list
            // still gives rows as long as the table is wide.
            for (const QString& column : m_baseIdColumns)
                row.append(column == QLatin1String("BD_Name")    ? g[0]
                           : column == QLatin1String("BD_Table") ? g[1]
                                                                 : QVariant());
            ids.rows.append(row);
        }
        db.tables.append(ids);
    }
    for (const auto& [name, lines] : m_tables) {
        jet::Table t{name, {}, {}};
        for (int c = 1; c <= 28; ++c) {
            jet::ColumnType type = jet::ColumnType::Text;
            if (c == 21 || c == 23) type = jet::ColumnType::Memo;
            if (c == 25) type = jet::ColumnType::Boolean;
            t.columns.append({QStringLiteral("l%1").arg(c), type});
        }
        for (const Line& line : lines) {
            jet::Row row;
            for (int c = 1; c <= 28; ++c) {
                // set and raw each take the column out of the other map, so the order of these two
                // checks does not matter. A column given by neither becomes NULL, except the
                // Boolean l25, which becomes false.
                if (line.stored.contains(c))
                    row.append(line.stored.value(c));
                else if (line.plain.contains(c))
                    row.append(Set_Code(line.plain.value(c)));
                else
                    row.append(c == 25 ? QVariant(false) : QVariant());
            }
            t.rows.append(row);
        }
        db.tables.append(t);
    }
    // The base is written beside the target and renamed afterwards, so a failed write leaves the
    // target as it was.
    const QString next = target + QStringLiteral(".new");
    const QString error = jet::writeDatabase(db, next).error();
    EXPECT_TRUE(error.isEmpty()) << error.toStdString();
    if (!error.isEmpty()) return false;
    const bool renamed = std::rename(QFile::encodeName(next).constData(),
                                     QFile::encodeName(target).constData()) == 0;
    EXPECT_TRUE(renamed) << target.toStdString();
    return renamed;
}

}  // namespace korvel::test
