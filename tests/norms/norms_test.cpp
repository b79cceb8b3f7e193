/*
 * Checks how stored norms travel from a Jet base to the reply text a client receives. Most tests
 * build a small base under the fixture's dir, send a command frame through ProcessCommand and
 * compare the complete list of replies; two call ReadNorms directly. The base has to be opened
 * first, because the commands and ReadNorms work on the connection held in the shared environment.
 * Faults are observed through ops.op, which records log lines, shown boxes and messages.
 */
#include "norms/norms.h"

#include "support/normsbase.h"
#include "support/testclient.h"

#include "base/environment.h"
#include "base/replysink.h"
#include "db/dbase.h"
#include "jet/jetwriter.h"
#include "net/dispatcher.h"
#include "net/replywriter.h"

#include <gtest/gtest.h>
#include <QTimeZone>

namespace korvel {
namespace {

using test::NormRow;

// Keeps replies in sending order, so comparing the whole list also catches an extra or a missing
// reply.
struct RecordingSink : ReplySink {
    QStringList sent;
    void SendCommand(const QString& text) override { sent.append(text); }
};

// 0.1 + 0.2 is stored as 0.30000000000000004; the expected 0,3 shows that numbers are rounded to
// 15 significant digits.
const NormRow kRow1 = {1,    QVariant(), 1.4,      QStringLiteral("18-29"), 2450.0, 72.5, 40.0,
                       81.0, 358.0,      0.1 + 0.2};
// The second null sits between 68 and 77, so a dropped empty value would shift the later columns.
// 1.0 / 3 must come out with exactly 15 threes.
const NormRow kRow2 = {2,    QVariant(), 1.6,    QStringLiteral("30-39"), 2300.0, 68.0, QVariant(),
                       77.0, 335.25,     1.0 / 3};
// Ten values give nine separators: a null leaves an empty place, and the decimal mark is a comma.
const QString kRow1Text =
    QStringLiteral("1<Sc><Sc>1,4<Sc>18-29<Sc>2450<Sc>72,5<Sc>40<Sc>81<Sc>358<Sc>0,3");
const QString kRow2Text =
    QStringLiteral("2<Sc><Sc>1,6<Sc>30-39<Sc>2300<Sc>68<Sc><Sc>77<Sc>335,25<Sc>0,333333333333333");

class Norms : public test::NormsBaseTest {
protected:
    // A fresh sink per call means the result holds the replies to this frame alone. The 0 is the
    // client's array number, which reappears in the log and message texts below.
    QStringList serve(const QString& frame) {
        RecordingSink sink;
        ProcessCommand(frame, 0, sink);
        return sink.sent;
    }
};

TEST_F(Norms, RowsWithNullGroupThroughTheNumberWriter) {
    ASSERT_GE(test::openNormsBase(dir, {{QStringLiteral("man"), {kRow1, kRow2}},
                                        {QStringLiteral("girl"), {kRow2}}}),
              1);
    EXPECT_EQ(serve(QStringLiteral("$Get_Man_Norm")),
              QStringList{QStringLiteral("$Man_Norm=") + kRow1Text + QStringLiteral("<Str>") +
                          kRow2Text});
    // One row: no "<Str>"; the same columns and form for women.
    EXPECT_EQ(serve(QStringLiteral("$Get_Girl_Norm")),
              QStringList{QStringLiteral("$Girl_Norm=") + kRow2Text});
    // A normal read, nulls included, must neither log nor show anything.
    EXPECT_TRUE(ops.op.logLines().isEmpty());
    EXPECT_TRUE(ops.op.shown().isEmpty());
}

TEST_F(Norms, AnEmptyTableGivesTheBareReplyKeyword) {
    ASSERT_GE(
        test::openNormsBase(dir, {{QStringLiteral("man"), {kRow1}}, {QStringLiteral("girl"), {}}}),
        1);
    // An existing but empty table still gets its keyword, unlike an unusable base, which is
    // answered with $No_Fiz_NormDB.
    EXPECT_EQ(serve(QStringLiteral("$Get_Girl_Norm")), QStringList{QStringLiteral("$Girl_Norm=")});
    EXPECT_EQ(ReadNorms(QStringLiteral("girl")).size(), 0u);
}

TEST_F(Norms, ABaseWithoutManAnswersNoFizNormDBToBoth) {
    // Opening fails when man is absent, so the girl row is not served either, although its table
    // exists.
    EXPECT_EQ(test::openNormsBase(dir, {{QStringLiteral("girl"), {kRow1}}}), kBaseWithoutItsTable);
    for (const QString& frame : {QStringLiteral("$Get_Man_Norm"), QStringLiteral("$Get_Girl_Norm")})
        EXPECT_EQ(serve(frame), QStringList{QStringLiteral("$No_Fiz_NormDB")});
}

TEST_F(Norms, ABaseWithoutGirlNeverAnswersTheMensNorms) {
    ASSERT_GE(test::openNormsBase(dir, {{QStringLiteral("man"), {kRow1, kRow2}}}), 1);
    // The men's norms are read first on purpose: rows left over from that query would then show up
    // in the next reply.
    ASSERT_EQ(serve(QStringLiteral("$Get_Man_Norm")).size(), 1);
    EXPECT_EQ(serve(QStringLiteral("$Get_Girl_Norm")), QStringList{QStringLiteral("$Girl_Norm=")});
    EXPECT_FALSE(ops.op.logLines().isEmpty());  // the failed query is logged
}

TEST_F(Norms, AMissingColumnIsNoticedLoggedAndServingGoesOn) {
    // Both tables are written without PV, so each of the two requests below ends in a bare
    // keyword.
    ASSERT_GE(test::openNormsBase(
                  dir, {{QStringLiteral("man"), {kRow1}}, {QStringLiteral("girl"), {kRow1}}},
                  {QStringLiteral("PV")}),
              1);
    // The fault that escaped is answered with the reply keyword alone.
    EXPECT_EQ(serve(QStringLiteral("$Get_Man_Norm")), QStringList{QStringLiteral("$Man_Norm=")});
    // flGet's box is a notice: nothing blocked.
    ASSERT_FALSE(ops.op.shown().isEmpty());
    EXPECT_EQ(ops.op.shown()[0].kind, PlainOperator::Shown::Notice);
    EXPECT_TRUE(ops.op.shown()[0].text.startsWith(QStringLiteral("Ошибка получения значения: ")))
        << ops.op.shown()[0].text.toStdString();
    // Exactly one log line must name the command and the array number; the fault text after the
    // last colon is left open.
    EXPECT_EQ(ops.op.logLines()
                  .filter(QStringLiteral("Сбой при обработке команды '$Get_Man_Norm' номер в "
                                         "массиве: 0: "))
                  .size(),
              1)
        << ops.op.logLines().join('\n').toStdString();
    // The next frame is served as usual.
    EXPECT_EQ(serve(QStringLiteral("$Get_Girl_Norm")), QStringList{QStringLiteral("$Girl_Norm=")});
    // Drops what the earlier faults recorded, so messLines is compared against this one message.
    ops.op.clear();
    EXPECT_EQ(serve(QStringLiteral("$Mess=дальше")), QStringList{});
    EXPECT_EQ(ops.op.messLines(), QStringList{QStringLiteral("Сообщение: 'дальше' из массива: 0")});
}

// A value of any column type is written in its ordinary text form: whole
// numbers in decimal, flags True/False, dates dd.mm.yyyy (with the time when
// there is one), texts unchanged.
TEST_F(Norms, EveryColumnTypeInItsTextForm) {
    using jet::ColumnType;
    // The types are mixed regardless of what the columns normally hold; the row's values below
    // match this list by position.
    const QList<jet::Column> columns = {
        {QStringLiteral("Код"), ColumnType::Integer},
        {QStringLiteral("Group"), ColumnType::Boolean},
        {QStringLiteral("KFA"), ColumnType::Double},
        {QStringLiteral("Vozr"), ColumnType::DateTime},
        {QStringLiteral("En"), ColumnType::DateTime},
        {QStringLiteral("bel"), ColumnType::Memo},
        {QStringLiteral("BG"), ColumnType::Long},
        {QStringLiteral("Gir"), ColumnType::Boolean},
        {QStringLiteral("Ug"), ColumnType::Text},
        {QStringLiteral("PV"), ColumnType::Double},
    };
    // The payload must show the same clock time, with day and month padded but the hour not:
    // 05.03.2024 7:05:09.
    const QDateTime utc(QDate(2024, 3, 5), QTime(7, 5, 9), QTimeZone::utc());
    jet::Database db;
    // Edge values: a date without a time, angle brackets that must pass unescaped, the largest
    // signed 32-bit number, an empty text, and 1e15, which needs 16 digits and so turns into
    // 1E+15.
    db.tables.append({QStringLiteral("man"),
                      columns,
                      {{-7, true, -0.5, QDate(2024, 3, 5), utc, QStringLiteral("длинный <текст>"),
                        2147483647, false, QString(), 1e15}}});
    ASSERT_TRUE(jet::writeDatabase(db, dir.filePath(QStringLiteral("fiz_norm.mdb"))).ok());
    ConnectInit();
    const ConnectResult connected = ConnectSet(QStringLiteral("fiz_norm.mdb"),
                                               QStringLiteral("man"), true, QString(), dir.path());
    ASSERT_EQ(connected.outcome, ConnectOutcome::Connected);
    // ReadNorms finds its base through this number, so it must be set by hand when the connection
    // is made directly.
    env().NormBaseNum = connected.connection;
    EXPECT_EQ(normsPayload(ReadNorms(QStringLiteral("man"))),
              QStringLiteral("-7<Sc>True<Sc>-0,5<Sc>05.03.2024<Sc>05.03.2024 7:05:09<Sc>"
                             "длинный <текст><Sc>2147483647<Sc>False<Sc><Sc>1E+15"));
}

TEST_F(Norms, ReadNormsWithoutANormsBaseIsEmpty) {
    // With -1 as the connection number, reading must give no rows instead of failing.
    env().NormBaseNum = -1;
    EXPECT_EQ(ReadNorms(QStringLiteral("man")).size(), 0u);
}

}  // namespace
}  // namespace korvel
