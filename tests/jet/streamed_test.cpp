// The writer fed row by row: the same file as from rows in memory, refusals
// found mid-way, and the page spool past its memory budget.
#include "support/jetfixtures.h"

#include "jet/jetpages.h"
#include "jet/jetwriter.h"

#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTimeZone>

using namespace korvel;
using jet::ColumnType;

namespace {

// Sources that hand out the rows of db's tables one by one.
jet::StreamedDatabase streamed(const jet::Database& db) {
    jet::StreamedDatabase s;
    s.password = db.password;
    s.created = db.created;
    for (const jet::Table& t : db.tables) {
        auto next = std::make_shared<qsizetype>(0);
        const QList<jet::Row>* rows = &t.rows;
        s.tables.append({t.name, t.columns, [rows, next](jet::Row& row) {
                             if (*next == rows->size()) return false;
                             row = (*rows)[(*next)++];
                             return true;
                         }});
    }
    return s;
}

QStringList entries(const QTemporaryDir& dir) {
    return QDir(dir.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden);
}

}  // namespace

// With one memo column per table the layout does not depend on where the
// rows come from.
TEST(JetStreamed, SameFileAsFromRowsInMemory) {
    jet::Database db;
    db.created = QDateTime(QDate(2024, 3, 1), QTime(10, 0), QTimeZone::utc());
    db.password = QStringLiteral("пароль");
    db.tables.append(test::dishTable(3000));
    db.tables.append(test::everyTypeTable(1500));
    QString error;
    const QByteArray expected = jet::encodeDatabase(db, &error);
    ASSERT_EQ(error.toStdString(), "");

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("base.mdb"));
    ASSERT_EQ(jet::writeDatabase(streamed(db), path).error().toStdString(), "");
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_TRUE(f.readAll() == expected);
    EXPECT_EQ(entries(dir), QStringList{QStringLiteral("base.mdb")});
}

// A value that does not fit is met after thousands of pages went out: the
// error names it, the file at the path keeps its contents, nothing is left.
TEST(JetStreamed, RefusalMidWayLeavesThePathAsItWas) {
    struct Case {
        const char* what;
        jet::Row bad;
        QString expected;
    };
    const QList<Case> cases = {
        {"integer out of range",
         {QStringLiteral("x"), 70000},
         jet::cellError(QStringLiteral("T"), 2501, QStringLiteral("n"),
                        QStringLiteral("70000 is out of range for an integer column "
                                       "(-32768..32767)"))},
        {"too few values",
         {QStringLiteral("x")},
         QStringLiteral("table \"T\", row 2501: 1 values for 2 columns")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("base.mdb"));
        {
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write("previous contents");
        }
        int given = 0;
        jet::StreamedDatabase db;
        db.tables.append(
            {QStringLiteral("T"),
             {{QStringLiteral("memo"), ColumnType::Memo},
              {QStringLiteral("n"), ColumnType::Integer}},
             [&](jet::Row& row) {
                 ++given;
                 row = given <= 2500 ? jet::Row{test::cyrillicText(given, 5000), 1} : c.bad;
                 return given <= 2501;
             }});
        EXPECT_EQ(jet::writeDatabase(db, path).error().toStdString(), c.expected.toStdString());
        EXPECT_EQ(given, 2501);
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_EQ(f.readAll(), QByteArray("previous contents"));
        EXPECT_EQ(entries(dir), QStringList{QStringLiteral("base.mdb")});
    }
}

// Pages past the memory budget go to a temporary file; drained, they land at
// their numbers in order and the temporary file is gone.
TEST(JetStreamed, SpoolPastItsBudgetKeepsPagesInOrder) {
    using namespace jet::detail;
    QTemporaryDir dir;
    ByteSink sink;
    FileBuilder file(sink);
    file.allocate(2);
    {
        PageSpool spool(dir.path(), 3 * kPageSize);
        for (int i = 0; i < 10; ++i) ASSERT_TRUE(spool.add(QByteArray(kPageSize, char('a' + i))));
        EXPECT_EQ(spool.count(), 10u);
        ASSERT_TRUE(spool.drain(file, file.allocate(10)));
        EXPECT_EQ(spool.count(), 0u);
    }
    EXPECT_EQ(entries(dir), QStringList());
    const QByteArray bytes = sink.take();
    ASSERT_EQ(bytes.size(), 12 * kPageSize);
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(bytes.mid((2 + i) * kPageSize, kPageSize), QByteArray(kPageSize, char('a' + i)));
}
