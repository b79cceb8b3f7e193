#pragma once

// What the db tests share: a PlainOperator installed for the test, a clean
// registry, a temporary folder, and Jet files written there by the project's
// own writer.

#include "base/plainoperator.h"
#include "jet/jetwriter.h"
#include "support/operatorscope.h"

#include <gtest/gtest.h>
#include <QTemporaryDir>

namespace korvel::test {

class DbTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Writes db into the temporary folder as name; fails the test on error.
    QString write(const QString& name, const jet::Database& db);
    QString dir() const { return m_dir.path(); }

    // A table of text columns from rows of texts (a null QString is NULL).
    static jet::Table textTable(const QString& name, const QStringList& columns,
                                const QList<QStringList>& rows);

    PlainOperator m_op;
    OperatorScope m_opScope{m_op};
    QTemporaryDir m_dir;
};

}  // namespace korvel::test
