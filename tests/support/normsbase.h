#pragma once

// A norms base (fiz_norm.mdb) written by the Jet writer and opened as the
// norms connection, and the fixture of the tests that serve it.

#include "support/operatorscope.h"

#include <gtest/gtest.h>
#include <QList>
#include <QPair>
#include <QStringList>
#include <QTemporaryDir>
#include <QVariant>

namespace korvel::test {

// One row of a norms table: the columns Код, Group, KFA, Vozr, En, bel, BG,
// Gir, Ug, PV (a null QVariant is a NULL).
struct NormRow {
    QVariant code, group, kfa, vozr, en, bel, bg, gir, ug, pv;
};

// Writes fiz_norm.mdb into dir with the tables given (and a column Note that
// the server ignores), leaving out the columns named in dropColumns, and
// opens it as the norms connection (env().NormBaseNum). Returns the number
// env() keeps for it (ConnectResult::environmentNumber: negative when the
// base does not open or lacks "man").
int openNormsBase(const QTemporaryDir& dir, const QList<QPair<QString, QList<NormRow>>>& tables,
                  const QStringList& dropColumns = {});
// The two rows of man and one of girl used by the server tests.
int openStandardNormsBase(const QTemporaryDir& dir);

// A folder for the norms base, a PlainOperator as the current operator, and
// no norms connection left behind.
class NormsBaseTest : public ::testing::Test {
protected:
    void TearDown() override;

    PlainOperatorScope ops;
    QTemporaryDir dir;
};

}  // namespace korvel::test
