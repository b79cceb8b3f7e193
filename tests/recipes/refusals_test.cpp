// Reads the db layer refuses, as the dispatcher answers them: a table the
// reader cannot read, a file that changes while it is read or between two
// queries of one request, a request whose rows pass its budget. The bases are
// written by the Jet writer and read through a reader whose answers the test
// scripts (support/scriptedreader.h).
#include "dishbase.h"

#include "recipes/recipe_reader.h"
#include "recipes/recipetable.h"

#include "base/baserefusal.h"
#include "base/environment.h"
#include "base/plainoperator.h"
#include "base/replysink.h"
#include "db/dbase.h"
#include "db/readerstats.h"
#include "db/requestscope.h"
#include "net/dispatcher.h"
#include "support/normsbase.h"
#include "support/operatorscope.h"
#include "support/printers.h"
#include "support/scriptedreader.h"

#include <gtest/gtest.h>

#include <QFile>

#include <functional>

#include <fcntl.h>
#include <sys/stat.h>

using namespace korvel;
using namespace korvel::test;

namespace {

using Status = db::ReadCause;

struct RecordingSink : ReplySink {
    QStringList sent;
    void SendCommand(const QString& text) override { sent.append(text); }
};

QStringList serve(const QString& frame) {
    RecordingSink sink;
    ProcessCommand(frame, 0, sink);
    return sink.sent;
}

QStringList amounts(const QString& bel) {
    return {"0", bel, "0", "0", "0"};
}
const QStringList kFactors = {"100", "100", "100", "100", "100", "100", "100", "100", "100", "100"};

// The recipe "Пример": a dish, a product, and a semi-finished item with a
// product of its own; l3 of the dish names the state it was written in.
QList<Line> recipeLines(const QString& bel, const QString& state = QStringLiteral("ТТК-1")) {
    Line dish = dishLine("Пример", "100", kFactors, 1, "Пример");
    dish.set(3, state);
    return {dish, itemLine("Пример", "pro0002", "bld0001", "10", amounts(bel)),
            itemLine("Пример", "pfx0003", "bld0001", "10", kFactors, "Заготовка", "10"),
            itemLine("Пример", "pro0004", "pfx0003", "10", amounts("7"))};
}

// Gives the file another modification time: a new state for the db layer,
// which opens it again and reads anew what it had kept.
void touch(const QString& file) {
    static time_t next = 1000000000;
    const struct timespec times[2] = {{0, UTIME_OMIT}, {next++, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(file).constData(), times, 0), 0);
}

// The log lines that tell of a refusal.
QStringList refusalLines(const PlainOperator& op) {
    QStringList lines;
    for (const QString& line : op.logLines())
        if (line.startsWith(QStringLiteral("База повреждена: ")) ||
            line.startsWith(QStringLiteral("База изменяется: ")))
            lines.append(line);
    return lines;
}

// Every command that reads a base, with a read the reader refuses: the
// client gets the refusal's $Mess= frame, then the command's reply for an
// empty result, and the log one line naming the file, the table and why.
TEST(Refusals, EachCommandAnswersARefusedReadWithMessAndItsEmptyReply) {
    const QString damagedSoups =
        QStringLiteral("$Mess=База блюд повреждена: таблица Soups не читается");
    const struct Case {
        const char* name;
        bool norms;
        QString table;
        Status status;
        QString frame;
        QStringList replies;
        const char* line;  // how the log line begins
    } cases[] = {
        {"dish tables",
         false,
         "Base_ID",
         Status::Failed,
         "$GetDishTables",
         {"$Mess=База блюд повреждена: таблица Base_ID не читается", "$BB=$Not_Found_Tables"},
         "База повреждена: таблица 'Base_ID' файла "},
        {"dishes",
         false,
         "Soups",
         Status::Failed,
         "$GetDishes=Супы",
         {damagedSoups, "$Dishes=$No_Dishes"},
         "База повреждена: таблица 'Soups' файла "},
        {"dishes over the reader's budget",
         false,
         "Soups",
         Status::OverBudget,
         "$GetDishes=Супы",
         {damagedSoups, "$Dishes=$No_Dishes"},
         "База повреждена: таблица 'Soups' файла "},
        {"recipe",
         false,
         "Soups",
         Status::Failed,
         "$GetHSDishes=Супы<Str>Пример",
         {damagedSoups, "$HSDishes="},
         "База повреждена: таблица 'Soups' файла "},
        {"recipe, group list changing",
         false,
         "Base_ID",
         Status::Changed,
         "$GetHSDishes=Супы<Str>Пример",
         {"$Mess=База блюд изменяется, повторите запрос", "$HSDishes="},
         "База изменяется: таблица 'Base_ID' файла "},
        {"men's norms",
         true,
         "man",
         Status::Failed,
         "$Get_Man_Norm",
         {"$Mess=База норм повреждена: таблица man не читается", "$Man_Norm="},
         "База повреждена: таблица 'man' файла "},
        {"women's norms changing",
         true,
         "girl",
         Status::Changed,
         "$Get_Girl_Norm",
         {"$Mess=База норм изменяется, повторите запрос", "$Girl_Norm="},
         "База изменяется: таблица 'girl' файла "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedReaderScript reader;
        DishBase base;
        QTemporaryDir normsDir;
        PlainOperatorScope ops;
        base.addGroup("Супы", "Soups");
        base.addTable("Soups", recipeLines("5"));
        env().NormBaseNum = -1;
        if (c.norms)
            ASSERT_GE(openStandardNormsBase(normsDir), 1);
        else
            ASSERT_TRUE(base.open());
        const QString file =
            c.norms ? normsDir.path() + QStringLiteral("/fiz_norm.mdb") : base.file();
        touch(file);  // read anew, not from the rows read when it was opened
        ops.op.clear();
        const db::BaseRefusals before =
            db::readerStats().refusalsOf(c.norms ? db::BaseKind::Norms : db::BaseKind::Dish);

        reader.script().answer(c.table, c.status);
        EXPECT_EQ(serve(c.frame), c.replies);
        const QStringList lines = refusalLines(ops.op);
        ASSERT_EQ(lines.size(), 1) << ops.op.logLines().join('\n').toStdString();
        EXPECT_TRUE(lines[0].startsWith(QString::fromUtf8(c.line) + file + QLatin1Char(' ')))
            << lines[0].toStdString();
        EXPECT_TRUE(ops.op.logLines().filter(QStringLiteral("Сбой при обработке")).isEmpty());

        const db::BaseRefusals& after =
            db::readerStats().refusalsOf(c.norms ? db::BaseKind::Norms : db::BaseKind::Dish);
        const bool damaged = c.status != Status::Changed;
        EXPECT_EQ(after.damaged - before.damaged, damaged ? 1u : 0u);
        EXPECT_EQ(after.changing - before.changing, damaged ? 0u : 1u);
        EXPECT_EQ(after.lastTable, c.table);
        EXPECT_EQ(after.lastCause, QLatin1String(damaged ? "damaged" : "changing"));
        env().NormBaseNum = -1;
    }
}

class RefusalTest : public ::testing::Test {
protected:
    void SetUp() override {
        base.addGroup("Супы", "Soups");
        base.addTable("Soups", recipeLines("5"));
        ASSERT_TRUE(base.open());
        ops.op.clear();
    }

    ScopedReaderScript reader;
    DishBase base;
    PlainOperatorScope ops;
};

// The recipe's lines, its semi-finished item's among them, come in one read:
// when it is refused, the StepRunner of the reader lets the refusal through
// and nothing is computed from what is left.
TEST_F(RefusalTest, ARecipeWhoseReadIsRefusedIsNeverComputedWithoutIt) {
    const QString healthy = serve(QStringLiteral("$GetHSDishes=Супы<Str>Пример")).value(0);
    ASSERT_TRUE(healthy.startsWith(QStringLiteral("$HSDishes=12<Sc>"))) << healthy.toStdString();

    // A table read anew (another key) and refused.
    reader.script().answer(QStringLiteral("Soups"), Status::Failed);
    std::int16_t slot = 1;
    QString baseName, yield;
    Recipes().reset();
    try {
        Base_Bl_Read3(QStringLiteral("Другой"), QStringLiteral("Soups"), slot, baseName, QDate(),
                      QString(), yield);
        ADD_FAILURE() << "the refused read was skipped as a failing step";
    } catch (const BaseRefused& refused) {
        EXPECT_EQ(refused.cause(), BaseRefused::Cause::Damaged);
        EXPECT_EQ(refused.table(), QStringLiteral("Soups"));
    }
    EXPECT_EQ(Recipes()(1).Count(), 0);
}

// A read that finds the file changed is read again: a first query of the
// base on its own, three times at most, then refused as changing (its
// table named); a later query of the request runs the request again, three
// attempts in all, then the whole file is refused.
TEST_F(RefusalTest, AFileChangedWhileReadIsReadAgain) {
    const QStringList tables = serve(QStringLiteral("$GetDishTables"));
    const QStringList dishes = serve(QStringLiteral("$GetDishes=Супы"));
    ASSERT_EQ(tables, QStringList{QStringLiteral("$BB=Супы<TB>Soups")});
    ASSERT_EQ(dishes, QStringList{QStringLiteral("$Dishes=Пример")});
    const QString changing = QStringLiteral("$Mess=База блюд изменяется, повторите запрос");
    const QString changingTable = QStringLiteral("База изменяется: таблица '%1' файла ") +
                                  base.file() +
                                  QStringLiteral(
                                      " не прочитана: файл изменялся при каждом из 4 "
                                      "чтений подряд");
    const QString changingFile = QStringLiteral("База изменяется: файл ") + base.file() +
                                 QStringLiteral(
                                     " не прочитан: файл изменялся во время запроса "
                                     "при каждой из 3 попыток ответа");
    const struct Case {
        const char* name;
        QString frame;
        QString table;
        int times;
        QStringList replies;
        quint64 rereads;
        int reads;  // of the table
        QStringList lines;
    } cases[] = {
        {"the only query, changed once", "$GetDishTables", "Base_ID", 1, tables, 1, 2, {}},
        {"the only query, always changed",
         "$GetDishTables",
         "Base_ID",
         -1,
         {changing, "$BB=$Not_Found_Tables"},
         3,
         4,
         {changingTable.arg("Base_ID")}},
        {"the second query, changed once", "$GetDishes=Супы", "Soups", 1, dishes, 1, 2, {}},
        {"the second query, always changed",
         "$GetDishes=Супы",
         "Soups",
         -1,
         {changing, "$Dishes=$No_Dishes"},
         2,
         3,
         {changingFile}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ReaderScript& script = reader.script();
        script = ReaderScript{};
        touch(base.file());
        ops.op.clear();
        const quint64 rereads = db::readerStats().rereads;
        script.answer(c.table, Status::Changed, c.times);
        EXPECT_EQ(serve(c.frame), c.replies);
        EXPECT_EQ(db::readerStats().rereads - rereads, c.rereads);
        EXPECT_EQ(script.reads.filter(c.table).size(), c.reads)
            << script.reads.join(' ').toStdString();
        EXPECT_EQ(refusalLines(ops.op), c.lines) << ops.op.logLines().join('\n').toStdString();
    }
}

// The file rewritten between the request's query of Base_ID and its read of
// the recipe: the command runs again from its start, and the answer is the
// new state's alone, never the new recipe table under the old group list.
TEST(RequestScope, AFileRewrittenBetweenTwoQueriesRunsTheCommandAgain) {
    ScopedReaderScript reader;
    DishBase next;  // the state written over the first
    DishBase base;  // the last made: its folder is the data folder
    next.addGroup("Супы", "Soups2");
    next.addGroup("Смесь", "Soups");
    next.addTable("Soups", recipeLines("1", QStringLiteral("смесь")));
    next.addTable("Soups2", recipeLines("2", QStringLiteral("новое")));
    base.addGroup("Супы", "Soups");
    base.addTable("Soups", recipeLines("3", QStringLiteral("старое")));
    ASSERT_TRUE(base.open());

    // The recipe reader logs its request after the group's table is found
    // and before the recipe is read: the moment to rewrite the file.
    struct RewritingOperator : PlainOperator {
        std::function<void()> rewrite;
        int requests = 0;
        void writeLog(const QString& text) override {
            PlainOperator::writeLog(text);
            if (!text.startsWith(QStringLiteral("Подан запрос на чтение норматива"))) return;
            if (++requests == 1) rewrite();
        }
    } op;
    OperatorScope scope(op);
    op.rewrite = [&] { ASSERT_TRUE(next.writeOver(base.file())); };

    const quint64 rereads = db::readerStats().rereads;
    const QStringList replies = serve(QStringLiteral("$GetHSDishes=Супы<Str>Пример"));
    EXPECT_EQ(op.requests, 2);  // the first attempt, thrown away, and the second
    EXPECT_GE(db::readerStats().rereads - rereads, 1u);
    EXPECT_TRUE(refusalLines(op).isEmpty()) << op.logLines().join('\n').toStdString();

    // The same request on the new state alone, and what a mix would give.
    op.requests = 2;
    const QStringList fresh = serve(QStringLiteral("$GetHSDishes=Супы<Str>Пример"));
    const QStringList mixed = serve(QStringLiteral("$GetHSDishes=Смесь<Str>Пример"));
    ASSERT_EQ(fresh.size(), 1);
    EXPECT_TRUE(fresh[0].contains(QStringLiteral("<Sc>новое<Sc>"))) << fresh[0].toStdString();
    EXPECT_NE(fresh, mixed);
    EXPECT_EQ(replies, fresh);
}

// A base that changes between the queries of every attempt: three attempts,
// then the changing refusal, which names the file and no table.
TEST(RequestScope, ABaseChangingOnEveryAttemptIsRefused) {
    ScopedReaderScript reader;
    DishBase a, b;
    for (DishBase* d : {&a, &b}) {
        d->addGroup("Супы", "Soups");
        d->addTable("Soups", recipeLines(d == &a ? "1" : "2"));
    }
    DishBase base;
    base.addGroup("Супы", "Soups");
    base.addTable("Soups", recipeLines("3"));
    ASSERT_TRUE(base.open());
    struct RewritingOperator : PlainOperator {
        std::function<void()> rewrite;
        void writeLog(const QString& text) override {
            PlainOperator::writeLog(text);
            if (text.startsWith(QStringLiteral("Подан запрос на чтение норматива"))) rewrite();
        }
    } op;
    OperatorScope scope(op);
    int writes = 0;
    op.rewrite = [&] { ASSERT_TRUE((writes++ % 2 ? b : a).writeOver(base.file())); };

    const quint64 rereads = db::readerStats().rereads;
    EXPECT_EQ(serve(QStringLiteral("$GetHSDishes=Супы<Str>Пример")),
              (QStringList{QStringLiteral("$Mess=База блюд изменяется, повторите запрос"),
                           QStringLiteral("$HSDishes=")}));
    EXPECT_EQ(writes, db::RequestScope::kAttempts);
    EXPECT_EQ(db::readerStats().rereads - rereads, quint64(db::RequestScope::kAttempts - 1));
    EXPECT_EQ(refusalLines(op),
              QStringList{QStringLiteral("База изменяется: файл ") + base.file() +
                          QStringLiteral(" не прочитан: файл изменялся во время запроса при "
                                         "каждой из 3 попыток ответа")});
}

// What one request's queries hold is counted over all of them: two reads
// that each fit the budget but not together refuse the request as damaged;
// outside a request nothing is counted.
TEST_F(RefusalTest, ARequestPastItsBudgetIsRefusedAsDamaged) {
    ConnectInit();
    ASSERT_TRUE(base.open());
    // A row more in every read, about 40 MiB as the budget counts it (16 M
    // characters, two bytes each, and a quarter more), that no query selects.
    const QString big(16 * 1024 * 1024, QChar(u'я'));
    reader.script().afterRead = [&](const QString&, db::ReadResult& read) {
        if (read.cause() != Status::Ok) return;
        QVariantList row(read->columns.size());
        row[0] = big;
        read->rows.append(row);
    };
    EXPECT_EQ(serve(QStringLiteral("$GetDishes=Супы")),
              (QStringList{QStringLiteral("$Mess=База блюд повреждена: таблица Soups не читается"),
                           QStringLiteral("$Dishes=$No_Dishes")}));
    const QStringList lines = refusalLines(ops.op);
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("База повреждена: таблица 'Soups' файла ") +
                                    base.file() +
                                    QStringLiteral(" не читается: строки запроса больше бюджета "
                                                   "запроса 64 МиБ")))
        << lines[0].toStdString();

    // The same two queries outside a request scope.
    ops.op.clear();
    SetActBase(QString::number(env().DishBaseNum));
    rsQuery(QStringLiteral("SELECT * FROM Base_ID WHERE BD_Name = ?"), {QStringLiteral("Супы")});
    EXPECT_EQ(rsCount(), 1);
    rsQuery(QStringLiteral("SELECT l1 FROM Soups"));
    EXPECT_EQ(rsCount(), 5);
    EXPECT_TRUE(refusalLines(ops.op).isEmpty());
}

}  // namespace
