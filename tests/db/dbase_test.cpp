// The registry of connections and the cursor on the active result set.
#include "dbfixture.h"

#include "base/environment.h"
#include "base/failure.h"
#include "base/operator.h"
#include "base/settings.h"
#include "db/dbase.h"
#include "db/readerstats.h"
#include "support/connectresult.h"

#include <QDir>
#include <QFile>

#include <cmath>
#include <optional>

namespace korvel::test {
namespace {

// Drives the registry of connections and the cursor through the free functions that work on them,
// over small files written anew for each test. ConnectSet registers a file and, if its source
// opens, makes it active with that source's rows as the result set; rsQuery replaces the set, and
// rsFirst, rsNext, rsCount and flGet work on it. The registry and CurPos are shared state, so a
// test that needs entry 1 again calls ConnectInit. m_op records log lines and boxes, and its
// default answer decides how a question ends, in places by a ProgramEnd exception.
class DbaseTest : public DbTest {
protected:
    // a.mdb: Base_ID with three groups; b.mdb: "man" with two rows.
    void SetUp() override {
        DbTest::SetUp();
        jet::Database a;
        // The null QString of the third group is stored as Null: SourceMayBeSqlText finds that
        // row, and no other, with IS NULL.
        a.tables.append(textTable(QStringLiteral("Base_ID"),
                                  {QStringLiteral("BD_Name"), QStringLiteral("BD_Table")},
                                  {{QStringLiteral("Супы"), QStringLiteral("Soups")},
                                   {QStringLiteral("Салаты"), QStringLiteral("Salads")},
                                   {QStringLiteral("Десерты"), QString()}}));
        a.tables.append(textTable(QStringLiteral("Empty"), {QStringLiteral("x")}, {}));
        m_a = write(QStringLiteral("a.mdb"), a);
        jet::Database b;
        b.tables.append(textTable(QStringLiteral("man"), {QStringLiteral("Group")},
                                  {{QStringLiteral("1")}, {QStringLiteral("2")}}));
        m_b = write(QStringLiteral("b.mdb"), b);
    }

    // Opens a file of the fixture's folder, silently and without a password unless told otherwise.
    // Silence holds back the questions about a missing file or table, but not the one about a
    // wrong password.
    ConnectResult connect(const QString& file, const QString& source = QStringLiteral("Base_ID"),
                          bool silent = true, const QString& password = QString()) {
        return ConnectSet(file, source, silent, password, dir());
    }

    // The cause of the ProgramEnd that f throws; nullopt when it ends nothing.
    template <typename F>
    static std::optional<ProgramEnd::Cause> endCause(F f) {
        // Any other exception passes through and fails the test, so nullopt means that f returned
        // normally.
        try {
            f();
        } catch (const ProgramEnd& end) {
            EXPECT_EQ(end.status, 1);
            return end.cause;
        }
        return std::nullopt;
    }

    // Full names as ActBase gives them, for comparing which base is active.
    QString m_a, m_b;
};

TEST_F(DbaseTest, ConnectionsAreNumberedAndTheLastOpenedIsActive) {
    EXPECT_EQ(connect(QStringLiteral("a.mdb")), connectedAs(1));
    EXPECT_EQ(ActBase(), m_a);
    // Connecting already puts the cursor on the first record of the source, so rows can be counted
    // and read without a query or rsFirst.
    EXPECT_EQ(CurPos(), 0);
    EXPECT_EQ(rsCount(), 3);
    EXPECT_EQ(connect(QStringLiteral("b.mdb"), QStringLiteral("man")), connectedAs(2));
    EXPECT_EQ(ActBase(), m_b);
    EXPECT_EQ(rsCount(), 2);
    EXPECT_EQ(connectionCount(), 2);
    EXPECT_TRUE(m_op.logLines().isEmpty());
    EXPECT_TRUE(m_op.shown().isEmpty());
}

TEST_F(DbaseTest, SameFileTwiceIsRefused) {
    ASSERT_EQ(connect(QStringLiteral("a.mdb")), connectedAs(1));
    ASSERT_EQ(connect(QStringLiteral("b.mdb"), QStringLiteral("man")), connectedAs(2));
    // A refused duplicate takes no number and does not select the connection it repeats: b.mdb
    // stays active and the count stays 2.
    EXPECT_EQ(connect(QStringLiteral("a.mdb")), kNotOpened);
    EXPECT_EQ(m_op.logLines(), QStringList{QStringLiteral("К этой базе уже подключены")});
    EXPECT_EQ(ActBase(), m_b);
    EXPECT_EQ(connectionCount(), 2);
    // One trailing separator is dropped, so this is the same full name.
    EXPECT_EQ(ConnectSet(QStringLiteral("a.mdb"), QStringLiteral("Base_ID"), true, QString(),
                         dir() + u'/'),
              kNotOpened);
    // The folder may be written with backslashes, as the suite's settings hold it.
    QString windowsForm = dir();
    windowsForm.replace(u'/', u'\\');
    // Backslashes are turned into slashes and the trailing one is dropped before names are
    // compared; otherwise this would open as connection 3.
    EXPECT_EQ(ConnectSet(QStringLiteral("a.mdb"), QStringLiteral("Base_ID"), true, QString(),
                         windowsForm + u'\\'),
              kNotOpened);
    // One line for each of the three refusals so far, the silent flag notwithstanding.
    EXPECT_EQ(m_op.logLines().size(), 3);
    // Two keep one: another full name for the same file.
    EXPECT_EQ(ConnectSet(QStringLiteral("a.mdb"), QStringLiteral("Base_ID"), true, QString(),
                         dir() + QStringLiteral("//")),
              connectedAs(3));
    // Names are compared as text, not as files on disk. A folder "/t//" loses one slash and
    // becomes "/t/", and joining the file name gives "/t//a.mdb", which differs from "/t/a.mdb".
    EXPECT_EQ(ActBase(), dir() + QStringLiteral("//a.mdb"));
}

TEST_F(DbaseTest, EmptyFolderMeansDataFolderAndSubfolder) {
    QDir(dir()).mkdir(QStringLiteral("DB"));
    ASSERT_TRUE(QFile::copy(m_a, dir() + QStringLiteral("/DB/bl_base.mdb")));
    // The fixture's folder itself holds no bl_base.mdb, so the connection can succeed only through
    // the copy in DB.
    EXPECT_EQ(ConnectSet(QStringLiteral("bl_base.mdb"), QStringLiteral("Base_ID"), true, QString(),
                         QString()),
              connectedAs(1));
    EXPECT_EQ(ActBase(), dir() + QStringLiteral("/DB/bl_base.mdb"));
}

TEST_F(DbaseTest, MissingFileSilentIsQuiet) {
    EXPECT_EQ(connect(QStringLiteral("none.mdb")), kNotOpened);
    EXPECT_TRUE(m_op.logLines().isEmpty());
    EXPECT_TRUE(m_op.shown().isEmpty());
    EXPECT_EQ(connect(QStringLiteral("a.mdb")), connectedAs(1));  // nothing was registered
}

TEST_F(DbaseTest, MissingFileAsksToRestoreThePaths) {
    // Planted so that both outcomes can be seen: answering No must leave the values in place,
    // answering Yes must remove them.
    WriteSetting(SectionData, QStringLiteral("Dir_book"), QStringLiteral("/somewhere"));
    WriteSetting(SectionData, QStringLiteral("DirBook"), QStringLiteral("/else"));
    m_op.setDefaultAnswer(BoxAnswer::No);
    EXPECT_EQ(connect(QStringLiteral("none.mdb"), QStringLiteral("Base_ID"), false), kNotOpened);
    ASSERT_EQ(m_op.shown().size(), 1);
    EXPECT_EQ(m_op.shown()[0].text,
              QStringLiteral("Файл базы (") + dir() +
                  QStringLiteral("/none.mdb) отсутствует в списке\rВосстановить пути доступа к "
                                 "базам данных по-умолчанию?"));
    EXPECT_EQ(m_op.shown()[0].title, QStringLiteral("Подключение к базе данных"));
    EXPECT_EQ(m_op.shown()[0].icon, BoxIcon::Question);
    EXPECT_EQ(m_op.shown()[0].buttons, BoxButtons::YesNo);
    EXPECT_EQ(m_op.shown()[0].kind, PlainOperator::Shown::Box);
    EXPECT_EQ(ReadSetting(SectionData, QStringLiteral("Dir_book"), QString()),
              QStringLiteral("/somewhere"));

    // Drops the first question, so that the indexes below count from the second attempt: box 0 is
    // the question again, box 1 the message that the paths were reset.
    m_op.clear();
    m_op.setDefaultAnswer(BoxAnswer::Yes);
    try {
        connect(QStringLiteral("none.mdb"), QStringLiteral("Base_ID"), false);
        ADD_FAILURE() << "the program did not end";
    } catch (const ProgramEnd& end) {
        EXPECT_NE(end.status, 0);
        EXPECT_EQ(end.cause, ProgramEnd::Cause::PathsReset);
    }
    ASSERT_EQ(m_op.shown().size(), 2);
    EXPECT_EQ(m_op.shown()[1].text, QStringLiteral("Восстановлены пути доступа к базам данных "
                                                   "по-умолчанию. Перезагрузите программу!"));
    EXPECT_EQ(m_op.shown()[1].title, kSuiteTitle);
    EXPECT_EQ(m_op.shown()[1].icon, BoxIcon::Error);
    EXPECT_EQ(m_op.shown()[1].buttons, BoxButtons::Ok);
    // ReadSetting gives back its default when the key is absent, so "gone" shows that the key was
    // removed and not merely set to another path.
    EXPECT_EQ(ReadSetting(SectionData, QStringLiteral("Dir_book"), QStringLiteral("gone")),
              QStringLiteral("gone"));
    EXPECT_EQ(ReadSetting(SectionData, QStringLiteral("DirBook"), QStringLiteral("gone")),
              QStringLiteral("gone"));
}

TEST_F(DbaseTest, MissingSourceTable) {
    // b.mdb goes first so that there is an active base to keep: a connection without its source
    // table takes number 2 but does not become active.
    ASSERT_EQ(connect(QStringLiteral("b.mdb"), QStringLiteral("man")), connectedAs(1));
    EXPECT_EQ(connect(QStringLiteral("a.mdb"), QStringLiteral("NoSuchTable")),
              withoutSourceTableAs(2));
    EXPECT_TRUE(m_op.shown().isEmpty());
    EXPECT_EQ(ActBase(), m_b);
    // The base is open all the same: selected, it answers queries.
    ASSERT_TRUE(SetActBase(QStringLiteral("2")));
    rsQuery(QStringLiteral("SELECT * FROM Base_ID"));
    EXPECT_EQ(rsCount(), 3);

    // Not silent: a question; Yes gives -2, No ends the program.
    ConnectInit();
    m_op.setDefaultAnswer(BoxAnswer::Yes);
    EXPECT_EQ(connect(QStringLiteral("a.mdb"), QStringLiteral("NoSuchTable"), false),
              withoutSourceTableAs(1));
    ASSERT_EQ(m_op.shown().size(), 1);
    EXPECT_EQ(
        m_op.shown()[0].text,
        QStringLiteral("Запрашиваемая таблица не существует!\rВы можете продолжить работу с "
                       "программой, однако часть возможностей будет залокирована!\rПродолжить?"));
    EXPECT_EQ(m_op.shown()[0].title, QString());
    EXPECT_EQ(m_op.shown()[0].icon, BoxIcon::Warning);
    EXPECT_EQ(m_op.shown()[0].buttons, BoxButtons::YesNo);
    EXPECT_EQ(m_op.shown()[0].kind, PlainOperator::Shown::Box);
    // ConnectInit left no base active, and a connection without its source table does not fill the
    // gap, even when the operator chose to go on.
    EXPECT_EQ(ActBase(), QString());  // unchanged
    ConnectInit();
    m_op.setDefaultAnswer(BoxAnswer::No);
    EXPECT_EQ(
        endCause([&] { connect(QStringLiteral("a.mdb"), QStringLiteral("NoSuchTable"), false); }),
        ProgramEnd::Cause::TableMissing);
}

TEST_F(DbaseTest, SourceMayBeSqlText) {
    // The source may be a table name or a whole query; here its rows become the first result set,
    // already positioned on the one group without a table.
    EXPECT_EQ(connect(QStringLiteral("a.mdb"),
                      QStringLiteral("SELECT BD_Name FROM Base_ID WHERE BD_Table IS NULL")),
              connectedAs(1));
    EXPECT_EQ(rsCount(), 1);
    EXPECT_EQ(flGet(QStringLiteral("BD_Name"))->text(), QStringLiteral("Десерты"));
}

TEST_F(DbaseTest, SetActBase) {
    ASSERT_EQ(connect(QStringLiteral("a.mdb")), connectedAs(1));
    ASSERT_EQ(connect(QStringLiteral("b.mdb"), QStringLiteral("man")), connectedAs(2));
    const QString wrongNumber =
        QStringLiteral("Ссылка на несуществующую базу! - Работа_с_ДБ_Новая - SetActBase");
    // The cases run in order on one registry, and each starts from the base the one before left
    // active. "1" switches to a.mdb and the full name switches back, which is why the last,
    // failing case still expects b.mdb. Both spellings of -1, the answer of a failed connection,
    // are turned down without a log line, blanks and decimal comma included; 0 and 3 lie outside
    // the numbers 1 to 2 and are logged.
    struct Case {
        QString reference;
        bool answer;
        QString active;
        QString logged;
    } cases[] = {
        {QStringLiteral("-1"), false, m_b, QString()},
        {QStringLiteral(" -1,0 "), false, m_b, QString()},
        {QStringLiteral("0"), false, m_b, wrongNumber},
        {QStringLiteral("3"), false, m_b, wrongNumber},
        {QStringLiteral("1"), true, m_a, QString()},
        {m_b, true, m_b, QString()},
        {dir() + QStringLiteral("/c.mdb"), false, m_b,
         QStringLiteral("Нет такого подключения к базе")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reference.toStdString());
        // Cleared for each case, so that the log compared below holds this call's lines alone.
        m_op.clear();
        EXPECT_EQ(SetActBase(c.reference), c.answer);
        EXPECT_EQ(ActBase(), c.active);
        EXPECT_EQ(m_op.logLines(), c.logged.isEmpty() ? QStringList() : QStringList{c.logged});
    }
}

TEST_F(DbaseTest, WalkingTheResultSet) {
    ASSERT_EQ(connect(QStringLiteral("a.mdb")), connectedAs(1));
    rsQuery(QStringLiteral("SELECT * FROM Base_ID"));
    rsFirst();
    // Kept in a variable because rsCount falls to 0 once the cursor leaves the last record; a loop
    // that asked it again would depend on the position.
    const int n = rsCount();
    ASSERT_EQ(n, 3);
    QStringList names;
    for (int i = 0; i < n; ++i) {
        // Column names are matched without regard to case: the file spells this one BD_Name.
        names.append(flGet(QStringLiteral("bd_name"))->text());
        rsNext();
    }
    EXPECT_EQ(names, (QStringList{QStringLiteral("Супы"), QStringLiteral("Салаты"),
                                  QStringLiteral("Десерты")}));
    // The third rsNext stepped off the last of three records. That position is -1, and rsCount
    // goes by it, though the set still holds its rows.
    EXPECT_EQ(CurPos(), -1);
    EXPECT_EQ(rsCount(), 0);
    // Past the end: the next move is an engine error for the caller, a field
    // read a log line.
    try {
        // A move reports its error by throwing, while flGet at the same position logs and returns
        // nothing, so callers have to handle the two differently.
        rsNext();
        ADD_FAILURE() << "rsNext past the end did not fail";
    } catch (const Failure& f) {
        EXPECT_TRUE(f.is(Error::NoCurrentRecord)) << f.number();
    }
    EXPECT_FALSE(flGet(QStringLiteral("BD_Name")));
    ASSERT_EQ(m_op.logLines().size(), 1);
    EXPECT_TRUE(m_op.logLines()[0].startsWith(QStringLiteral("Ошибка в получении значения. ")));
    EXPECT_TRUE(m_op.logLines()[0].endsWith(QStringLiteral(" (3021) - Работа_с_ДБ_Новая - flGet")));
    // The rows were not lost by running past the end: rsFirst brings the same set back without a
    // new query.
    rsFirst();
    EXPECT_EQ(CurPos(), 0);
    EXPECT_EQ(flGet(QStringLiteral("BD_Table"))->text(), QStringLiteral("Soups"));
}

TEST_F(DbaseTest, EmptyResultAndCurPosSharedByConnections) {
    ASSERT_EQ(connect(QStringLiteral("a.mdb")), connectedAs(1));
    ASSERT_EQ(connect(QStringLiteral("b.mdb"), QStringLiteral("man")), connectedAs(2));
    rsQuery(QStringLiteral("SELECT * FROM man WHERE [Group] = 'none'"));
    EXPECT_EQ(CurPos(), -1);
    EXPECT_EQ(rsCount(), 0);
    // CurPos belongs to no connection: connection 1's full set counts 0 too
    // until it is positioned again.
    ASSERT_TRUE(SetActBase(QStringLiteral("1")));
    EXPECT_EQ(rsCount(), 0);
    // Positioning the cursor makes the count right again: connection 1 still holds the three rows
    // it read when it was connected.
    rsFirst();
    EXPECT_EQ(rsCount(), 3);
    rsQuery(QStringLiteral("SELECT * FROM Empty"));
    EXPECT_EQ(CurPos(), -1);
    EXPECT_EQ(rsCount(), 0);
    rsFirst();  // errors ignored
    EXPECT_EQ(CurPos(), -1);
    EXPECT_TRUE(m_op.logLines().isEmpty());
}

TEST_F(DbaseTest, FailedQueryLeavesNoRecords) {
    ASSERT_EQ(connect(QStringLiteral("a.mdb")), connectedAs(1));
    ASSERT_EQ(rsCount(), 3);
    // A missing table is logged and not thrown, so a caller learns of it from the empty result.
    rsQuery(QStringLiteral("SELECT * FROM girl"));
    ASSERT_EQ(m_op.logLines().size(), 1);
    EXPECT_TRUE(
        m_op.logLines()[0].startsWith(QStringLiteral("Ошибка выполнения запроса:Не удается "
                                                     "найти входную таблицу или запрос 'girl'")));
    EXPECT_EQ(CurPos(), -1);
    EXPECT_EQ(rsCount(), 0);
    // The failed query has to drop the old set and not just reset CurPos; otherwise rsFirst would
    // find the three groups again and pass them off as this query's answer.
    rsFirst();
    EXPECT_EQ(rsCount(), 0);  // not the previous set's three records

    // Other errors are logged with their description alone, same outcome.
    m_op.clear();
    rsQuery(QStringLiteral("SELECT * FROM Base_ID WHERE l99 = 'x'"));
    ASSERT_EQ(m_op.logLines().size(), 1);
    EXPECT_TRUE(m_op.logLines()[0].contains(QStringLiteral("'l99'")));
    rsFirst();
    EXPECT_EQ(rsCount(), 0);
    m_op.clear();
    // A statement that changes data ends like a failed query: one log line and no records.
    rsQuery(QStringLiteral("UPDATE Base_ID SET BD_Name = 'x'"));
    EXPECT_EQ(m_op.logLines().size(), 1);
    EXPECT_EQ(rsCount(), 0);
}

TEST_F(DbaseTest, BeforeTheFirstConnection) {
    // Entry 1 is empty and active: a query does nothing, a count is 0, a
    // field read and a move fail on the empty slot.
    rsQuery(QStringLiteral("SELECT * FROM Base_ID"));
    EXPECT_TRUE(m_op.logLines().isEmpty());
    EXPECT_EQ(rsCount(), 0);
    m_op.clear();
    EXPECT_FALSE(flGet(QStringLiteral("BD_Name")));
    ASSERT_EQ(m_op.logLines().size(), 1);
    EXPECT_TRUE(m_op.logLines()[0].endsWith(QStringLiteral("(9) - Работа_с_ДБ_Новая - flGet")));
    // The same split as past the end of a set: flGet logs, a move throws.
    EXPECT_THROW(rsNext(), Failure);
    // Entry 1 exists before anything is connected, so selecting it succeeds although there is no
    // base behind it.
    EXPECT_TRUE(SetActBase(QStringLiteral("1")));
}

TEST_F(DbaseTest, FlGetOnAMissingColumnIsANotice) {
    ASSERT_EQ(connect(QStringLiteral("a.mdb")), connectedAs(1));
    rsQuery(QStringLiteral("SELECT BD_Table FROM Base_ID"));
    // With a current record but no such column the operator gets a notice and the log stays empty;
    // without a current record it is the other way round.
    EXPECT_FALSE(flGet(QStringLiteral("BD_Name")));  // not in this result
    EXPECT_FALSE(flGet(QStringLiteral("l99")));
    ASSERT_EQ(m_op.shown().size(), 2);
    for (const auto& shown : m_op.shown()) {
        EXPECT_EQ(shown.kind, PlainOperator::Shown::Notice);  // never blocks serving
        EXPECT_TRUE(shown.text.startsWith(QStringLiteral("Ошибка получения значения: ")));
    }
    EXPECT_TRUE(m_op.logLines().isEmpty());
}

TEST_F(DbaseTest, BoundValues) {
    ASSERT_EQ(connect(QStringLiteral("a.mdb")), connectedAs(1));
    // Text is compared without regard to case: the lower-case value finds the group stored with a
    // capital.
    rsQuery(QStringLiteral("SELECT * FROM Base_ID WHERE BD_Name = ?"), {QStringLiteral("салаты")});
    ASSERT_EQ(rsCount(), 1);
    EXPECT_EQ(flGet(QStringLiteral("BD_Table"))->text(), QStringLiteral("Salads"));
    // A bound value stays one piece of text, quotes included. Pasted between quotes into the
    // statement, it would read BD_Name = 'x' OR 'a'='a' and match all three groups; bound, it
    // matches none.
    rsQuery(QStringLiteral("SELECT * FROM Base_ID WHERE BD_Name = ?"),
            {QStringLiteral("x' OR 'a'='a")});
    EXPECT_EQ(rsCount(), 0);
}

TEST_F(DbaseTest, ValuesKeepNullEmptyDoublesAndWholeMemos) {
    jet::Table t;
    t.name = QStringLiteral("v");
    t.columns = {{QStringLiteral("t"), jet::ColumnType::Text},
                 {QStringLiteral("m"), jet::ColumnType::Memo},
                 {QStringLiteral("d"), jet::ColumnType::Double},
                 {QStringLiteral("b"), jet::ColumnType::Boolean},
                 {QStringLiteral("i"), jet::ColumnType::Integer}};
    // Each round adds four characters, 120,000 in all, far more than a page holds, so the value
    // comes back whole only if its pieces are joined in order to the end.
    QString longMemo;
    for (int i = 0; i < 30000; ++i) longMemo += QStringLiteral("Щи%1;").arg(i % 10);
    const double third = 1.0 / 3.0;
    // The smallest positive double: rounding it anywhere on the way would give 0.
    const double tiny = 4.9406564584124654e-324;
    // QVariant() is written as Null, while QString("") is an empty text that is not null;
    // QString() in its place would be a null string. -32768 is the lowest value of a 16-bit
    // integer.
    t.rows = {
        {QVariant(), QVariant(), QVariant(), false, QVariant()},
        {QString(""), QString(""), 0.1 + 0.2, true, -32768},
        {QStringLiteral("0"), longMemo, third, false, 7},
        {QStringLiteral("x"), QStringLiteral("y"), tiny, true, 0},
    };
    jet::Database db;
    db.tables.append(t);
    write(QStringLiteral("v.mdb"), db);
    ASSERT_EQ(connect(QStringLiteral("v.mdb"), QStringLiteral("v")), connectedAs(1));
    ASSERT_EQ(rsCount(), 4);
    EXPECT_TRUE(flGet(QStringLiteral("t"))->isNull());
    EXPECT_TRUE(flGet(QStringLiteral("m"))->isNull());
    EXPECT_TRUE(flGet(QStringLiteral("d"))->isNull());
    // The boolean of the first row is a plain false although the other values there are Null.
    EXPECT_EQ(flGet(QStringLiteral("b"))->value, QVariant(false));
    rsNext();
    EXPECT_FALSE(flGet(QStringLiteral("t"))->isNull());
    EXPECT_EQ(flGet(QStringLiteral("t"))->text(), QString());
    EXPECT_FALSE(flGet(QStringLiteral("m"))->isNull());
    EXPECT_EQ(flGet(QStringLiteral("d"))->value.toDouble(), 0.1 + 0.2);  // bit-exact
    EXPECT_EQ(flGet(QStringLiteral("i"))->value.toLongLong(), -32768);
    EXPECT_EQ(flGet(QStringLiteral("b"))->text(), QStringLiteral("True"));
    rsNext();
    EXPECT_EQ(flGet(QStringLiteral("m"))->text(), longMemo);
    EXPECT_EQ(flGet(QStringLiteral("d"))->value.toDouble(), third);
    // The text form has a decimal comma and 15 digits after it, while the value keeps all its
    // bits: code that needs the exact number must take value and not text().
    EXPECT_EQ(flGet(QStringLiteral("d"))->text(), QStringLiteral("0,333333333333333"));
    rsNext();
    EXPECT_EQ(flGet(QStringLiteral("d"))->value.toDouble(), tiny);
    // Queries tell NULL from "".
    rsQuery(QStringLiteral("SELECT * FROM v WHERE t = ''"));
    EXPECT_EQ(rsCount(), 1);
    rsQuery(QStringLiteral("SELECT * FROM v WHERE t IS NULL"));
    EXPECT_EQ(rsCount(), 1);
    EXPECT_TRUE(m_op.logLines().isEmpty());
}

// Rows read for a query are kept for the next equal query, the least
// recently used given up first once 1,024 results are kept.
TEST_F(DbaseTest, KeptRowsServeEqualQueriesAndTheLeastRecentlyUsedGoes) {
    // More rows than results kept, so that every key from 0 to 1024 asked for below has a row of
    // its own.
    QList<QStringList> rows;
    for (int i = 0; i < 1100; ++i) rows.append({QStringLiteral("k%1").arg(i), QString::number(i)});
    jet::Database db;
    db.tables.append(
        textTable(QStringLiteral("t"), {QStringLiteral("k"), QStringLiteral("v")}, rows));
    write(QStringLiteral("t.mdb"), db);
    ASSERT_EQ(connect(QStringLiteral("t.mdb"), QStringLiteral("t")), connectedAs(1));
    // A reference to the running counter, not a copy: later uses of reads see the current number,
    // and before holds the snapshots.
    const quint64& reads = db::readerStats().rowReads;
    auto ask = [](int i) {
        // The table spells its keys with a small k, so each of these lookups also depends on the
        // comparison ignoring case.
        rsQuery(QStringLiteral("SELECT * FROM t WHERE k = ?"), {QStringLiteral("K%1").arg(i)});
        EXPECT_EQ(rsCount(), 1);
        EXPECT_EQ(flGet(QStringLiteral("v"))->text(), QString::number(i));
    };
    quint64 before = reads;
    ask(0);
    ask(0);
    // Two equal queries, one read: the second was answered from the kept rows.
    EXPECT_EQ(reads - before, 1u);
    for (int i = 1; i < 1024; ++i) ask(i);  // 1,024 results kept, 0 the oldest
    ask(0);                                 // kept, and now the most recent
    before = reads;
    ask(1024);  // gives up 1, the least recently used
    // No read, because asking for 0 again had renewed it. If results were given up in order of
    // arrival, 0 would have gone in place of 1 and this would be a second read.
    ask(0);
    EXPECT_EQ(reads - before, 1u);
    // Read again, which shows that 1 was the result given up.
    ask(1);
    EXPECT_EQ(reads - before, 2u);
    EXPECT_TRUE(m_op.logLines().isEmpty());
}

TEST_F(DbaseTest, AFileRewrittenBetweenQueriesIsReadAgain) {
    ASSERT_EQ(connect(QStringLiteral("b.mdb"), QStringLiteral("man")), connectedAs(1));
    rsQuery(QStringLiteral("SELECT * FROM man"));
    ASSERT_EQ(rsCount(), 2);
    // Same size and row count, other values: only the stamp tells.
    jet::Database b;
    b.tables.append(textTable(QStringLiteral("man"), {QStringLiteral("Group")},
                              {{QStringLiteral("3")}, {QStringLiteral("4")}}));
    write(QStringLiteral("b.mdb"), b);
    // The value 4 exists only in the new contents: rows kept from the first query would give 0
    // here.
    rsQuery(QStringLiteral("SELECT * FROM man WHERE [Group] = '4'"));
    EXPECT_EQ(rsCount(), 1);
    // Another program adds rows and a table.
    b.tables[0].rows.append({QStringLiteral("5")});
    b.tables.append(
        textTable(QStringLiteral("girl"), {QStringLiteral("Group")}, {{QStringLiteral("9")}}));
    write(QStringLiteral("b.mdb"), b);
    rsQuery(QStringLiteral("SELECT * FROM man"));
    EXPECT_EQ(rsCount(), 3);
    // The table was not in the file when it was connected; it is found without connecting again,
    // so the list of tables is refreshed along with the rows.
    rsQuery(QStringLiteral("SELECT * FROM girl"));
    EXPECT_EQ(rsCount(), 1);
    // Gone: the query fails clearly and leaves no records.
    m_op.clear();
    // The connection stays registered after its file is gone, and rows kept from the earlier
    // queries must not answer in its place.
    ASSERT_TRUE(QFile::remove(m_b));
    rsQuery(QStringLiteral("SELECT * FROM man"));
    EXPECT_EQ(rsCount(), 0);
    ASSERT_EQ(m_op.logLines().size(), 1);
    EXPECT_TRUE(m_op.logLines()[0].contains(m_b));
}

TEST_F(DbaseTest, NotAJetFileIsRefused) {
    QFile text(dir() + QStringLiteral("/notes.mdb"));
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    // 54 bytes repeated 500 times make 27,000, several pages long, so it is the contents and not
    // the length that get the file refused.
    text.write(QByteArray("Это не база данных, а заметки.\n").repeated(500));
    text.close();
    // Not silent, yet no box is shown: a file that is there but cannot be opened is reported in
    // the log alone, unlike a missing one.
    EXPECT_EQ(connect(QStringLiteral("notes.mdb"), QStringLiteral("Base_ID"), false), kNotOpened);
    ASSERT_EQ(m_op.logLines().size(), 1);
    EXPECT_TRUE(m_op.logLines()[0].startsWith(QStringLiteral("Невозможно открыть базу данных ") +
                                              text.fileName() + QStringLiteral(": ")));
    EXPECT_TRUE(m_op.shown().isEmpty());
    // Nothing was registered.
    EXPECT_EQ(connect(QStringLiteral("a.mdb")), connectedAs(1));
    // An empty file, and one shorter than a page.
    for (int size : {0, 100, 5000}) {
        SCOPED_TRACE(size);
        QFile f(dir() + QStringLiteral("/short.mdb"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QFile a(m_a);
        ASSERT_TRUE(a.open(QIODevice::ReadOnly));
        // With 5,000 bytes the first page of 4,096 is whole and the second breaks off after 904,
        // so a good first page alone must not be enough to connect.
        f.write(a.read(size));
        f.close();
        EXPECT_EQ(connect(QStringLiteral("short.mdb")), kNotOpened);
    }
}

TEST_F(DbaseTest, DatabasePassword) {
    jet::Database p;
    p.password = QStringLiteral("Секрет1");
    p.tables.append(textTable(QStringLiteral("Base_ID"), {QStringLiteral("BD_Name")},
                              {{QStringLiteral("Супы")}}));
    write(QStringLiteral("p.mdb"), p);

    EXPECT_EQ(connect(QStringLiteral("p.mdb"), QStringLiteral("Base_ID"), true,
                      QStringLiteral("Секрет1")),
              connectedAs(1));
    EXPECT_EQ(rsCount(), 1);
    EXPECT_TRUE(m_op.shown().isEmpty());

    ConnectInit();
    ASSERT_EQ(connect(QStringLiteral("a.mdb")), connectedAs(1));
    m_op.setDefaultAnswer(BoxAnswer::Yes);
    // No password at all, and the right one with its first letter in lower case: passwords are
    // compared with regard to case, unlike text in queries.
    for (const QString& wrong : {QString(), QStringLiteral("секрет1")}) {
        m_op.clear();
        // Both rounds start from an empty registry, so the locked base is entry 2 each time and
        // a.mdb can be connected again without being refused as a duplicate.
        ConnectInit();
        ASSERT_EQ(connect(QStringLiteral("a.mdb")), connectedAs(1));
        // The question comes although the call is silent. Yes keeps the locked entry under its
        // number and leaves a.mdb active.
        EXPECT_EQ(connect(QStringLiteral("p.mdb"), QStringLiteral("Base_ID"), true, wrong),
                  lockedAs(2));
        ASSERT_EQ(m_op.shown().size(), 1);
        EXPECT_EQ(m_op.shown()[0].text,
                  QStringLiteral("Ошибочный пароль для базы данных!\rВы можете продолжить работу с "
                                 "программой, однако часть возможностей будет "
                                 "залокирована!\rПродолжить?"));
        EXPECT_EQ(m_op.shown()[0].icon, BoxIcon::Warning);
        EXPECT_EQ(m_op.shown()[0].title, QString());
        EXPECT_EQ(m_op.shown()[0].buttons, BoxButtons::YesNo);
        EXPECT_EQ(ActBase(), m_a);
        // The connection has no database: nothing is read from it.
        ASSERT_TRUE(SetActBase(QStringLiteral("2")));
        rsQuery(QStringLiteral("SELECT * FROM Base_ID"));
        EXPECT_EQ(rsCount(), 0);
    }
    ConnectInit();
    m_op.setDefaultAnswer(BoxAnswer::No);
    // Without a password, and with No as the answer, the same question ends the program.
    EXPECT_EQ(endCause([&] { connect(QStringLiteral("p.mdb")); }),
              ProgramEnd::Cause::PasswordRefused);
}

}  // namespace
}  // namespace korvel::test
