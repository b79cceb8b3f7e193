// The dish tables' column readers on real rows.
#include "dbfixture.h"

#include "base/environment.h"
#include "base/failure.h"
#include "db/dbase.h"
#include "db/dishfields.h"
#include "jetwire/scrambledform.h"
#include "support/connectresult.h"

namespace korvel::test {
namespace {

class DishFieldsTest : public DbTest {
protected:
    // One dish table whose rows are given as column number -> stored value
    // (a null QVariant is NULL; columns left out are NULL).
    void open(const QList<QMap<int, QVariant>>& rows, bool l25IsFlag = false) {
        jet::Table t;
        t.name = QStringLiteral("Dishes");
        for (int c = 1; c <= 28; ++c) {
            jet::ColumnType type = c == 23 ? jet::ColumnType::Memo : jet::ColumnType::Text;
            if (c == 25 && l25IsFlag) type = jet::ColumnType::Boolean;
            t.columns.append({QStringLiteral("l%1").arg(c), type});
        }
        for (const auto& r : rows) {
            jet::Row row;
            for (int c = 1; c <= 28; ++c)
                row.append(c == 25 && l25IsFlag ? r.value(c, false) : r.value(c));
            t.rows.append(row);
        }
        jet::Database db;
        db.tables.append(t);
        write(QStringLiteral("dish.mdb"), db);
        ConnectInit();
        ASSERT_EQ(ConnectSet(QStringLiteral("dish.mdb"), QStringLiteral("Dishes"), true, QString(),
                             dir()),
                  connectedAs(1));
        ASSERT_EQ(rsCount(), rows.size());
    }
    static QVariant code(const char* plain) { return Set_Code(QString::fromUtf8(plain)); }

    template <typename F>
    std::optional<Error> failureOf(F reader) {
        try {
            reader();
        } catch (const Failure& f) {
            return f.error();
        }
        return std::nullopt;
    }
};

TEST_F(DishFieldsTest, TextReadersUnscrambleAndNullIsEmpty) {
    open({{{2, code("150/50")},
           {3, code("ТТК №12")},
           {13, code("0")},
           {15, code("bld0001")},
           {20, code("Борщ")},
           {23, code("100<Str>95,5<Str>")}},
          {}});
    EXPECT_EQ(Get_l2(), QStringLiteral("150/50"));
    EXPECT_EQ(Get_l3(), QStringLiteral("ТТК №12"));
    EXPECT_EQ(Get_l13(), QStringLiteral("0"));
    EXPECT_EQ(Get_l15(), QStringLiteral("bld0001"));
    EXPECT_EQ(Get_l20(), QStringLiteral("Борщ"));
    EXPECT_EQ(Get_l23(), QStringLiteral("100<Str>95,5<Str>"));
    rsNext();
    // Every column NULL: empty texts, 0 and false, and Set_Str never runs (it
    // would log for a NULL read as text).
    EXPECT_EQ(Get_l2(), QString());
    EXPECT_EQ(Get_l16(), QString());
    EXPECT_EQ(Get_l4(), 0);
    EXPECT_EQ(Get_l17(), 0.0);
    EXPECT_EQ(Get_l18(), 0.0);
    EXPECT_FALSE(Get_l22());
    EXPECT_FALSE(Get_l25());
    EXPECT_TRUE(m_op.logLines().isEmpty());
}

TEST_F(DishFieldsTest, StoredZeroIsTestedBeforeUnscrambling) {
    open({{{16, QStringLiteral("0")}, {17, QStringLiteral("0")}, {18, QStringLiteral("0")}},
          {{16, code("0")}, {17, code("0")}, {18, code("0")}},
          {{17, QStringLiteral("0,0")}, {18, QStringLiteral("0,0")}}});
    EXPECT_EQ(Get_l16(), QString());
    EXPECT_EQ(Get_l17(), 0.0);
    EXPECT_EQ(Get_l18(), 0.0);
    rsNext();
    EXPECT_EQ(Get_l16(), QStringLiteral("0"));
    EXPECT_EQ(Get_l17(), 0.0);
    EXPECT_EQ(Get_l18(), 0.0);
    rsNext();
    EXPECT_EQ(Get_l17(), 0.0);  // reads as the number 0
    // l18 tests the text "0" only: "0,0" goes on to Set_Str, which fails on
    // it, and the empty text is no number.
    EXPECT_EQ(failureOf([] { Get_l18(); }), Error::TypeMismatch);
}

// Under key offset 0 a character coded 0 is stored as "0000": a stored text
// of zeros, which the number readers take for 0 before unscrambling, though
// the text it unscrambles to is no number.
TEST_F(DishFieldsTest, StoredZerosUnderKeyZero) {
    env().KeyOffset = 0;
    const QString zeros = Set_Code(QString(2, QChar(0)));
    ASSERT_EQ(zeros, QStringLiteral("00000000"));
    open({{{16, zeros}, {17, zeros}, {18, zeros}, {22, zeros}, {4, zeros}}});
    EXPECT_EQ(Get_l16(), QString(2, QChar(0)));
    EXPECT_EQ(Get_l17(), 0.0);
    EXPECT_EQ(failureOf([] { Get_l18(); }), Error::TypeMismatch);
    EXPECT_EQ(failureOf([] { Get_l22(); }), Error::TypeMismatch);
    EXPECT_EQ(failureOf([] { Get_l4(); }), Error::TypeMismatch);
    EXPECT_TRUE(m_op.logLines().isEmpty());
}

TEST_F(DishFieldsTest, DecimalPointOrComma) {
    open({{{17, code("12.5")}, {18, code("12,5")}, {4, code("2")}, {5, code("-7")}},
          {{17, code("abc")}, {4, code("40000")}, {5, code("")}}});
    EXPECT_EQ(Get_l17(), 12.5);
    EXPECT_EQ(Get_l18(), 12.5);
    EXPECT_EQ(Get_l4(), 2);
    EXPECT_EQ(Get_l5(), -7);
    rsNext();
    EXPECT_EQ(failureOf([] { Get_l17(); }), Error::TypeMismatch);
    EXPECT_EQ(failureOf([] { Get_l4(); }), Error::Overflow);
    EXPECT_EQ(failureOf([] { Get_l5(); }),
              Error::TypeMismatch);  // a stored "" is not NULL, and "" is no number
}

TEST_F(DishFieldsTest, Flags) {
    open({{{21, code("Полное")}, {22, QVariant()}, {25, QStringLiteral("")}},
          {{22, code("1")}, {25, QStringLiteral("0")}},
          {{22, code("False")}, {25, QStringLiteral("-1")}},
          {{22, code("Истина")}, {25, QStringLiteral("True")}},
          {{22, code("да?")}, {25, QStringLiteral("нет")}}});
    EXPECT_FALSE(Get_l22());  // NULL l22, whatever l21 holds
    EXPECT_FALSE(Get_l25());
    rsNext();
    EXPECT_TRUE(Get_l22());
    EXPECT_FALSE(Get_l25());
    rsNext();
    EXPECT_FALSE(Get_l22());
    EXPECT_TRUE(Get_l25());
    rsNext();
    EXPECT_TRUE(Get_l22());
    EXPECT_TRUE(Get_l25());
    rsNext();
    EXPECT_EQ(failureOf([] { Get_l22(); }), Error::TypeMismatch);
    EXPECT_EQ(failureOf([] { Get_l25(); }), Error::TypeMismatch);
}

TEST_F(DishFieldsTest, FlagColumnForL25) {
    open({{{25, true}}, {{25, false}}}, true);
    EXPECT_TRUE(Get_l25());
    rsNext();
    EXPECT_FALSE(Get_l25());
}

TEST_F(DishFieldsTest, MissingColumnFailsTheReader) {
    jet::Database db;
    db.tables.append(
        textTable(QStringLiteral("Short"), {QStringLiteral("l1")}, {{QStringLiteral("x")}}));
    write(QStringLiteral("short.mdb"), db);
    ASSERT_EQ(
        ConnectSet(QStringLiteral("short.mdb"), QStringLiteral("Short"), true, QString(), dir()),
        connectedAs(1));
    EXPECT_EQ(failureOf([] { Get_l2(); }), Error::ObjectNotSet);
    ASSERT_EQ(m_op.shown().size(), 1);
    EXPECT_EQ(m_op.shown()[0].kind, PlainOperator::Shown::Notice);
}

// Scrambled texts reach the readers in a compact form; what a reader sees
// is the same: the stored text as stored, the unscrambled text, and a query
// comparing such a column compares the stored text.
TEST_F(DishFieldsTest, ScrambledColumnsReadAndCompareAsStored) {
    QString list;
    for (int place = 0; place < 40; ++place) list += QStringLiteral("%1,5<Str>").arg(place);
    const QString stored23 = Set_Code(list);
    const QString dirty23 = Set_Code(list) + QStringLiteral("12x4");  // a bad last group
    open({{{1, code("Борщ")}, {2, code("150/50")}, {23, stored23}},
          {{1, code("Щи")}, {2, code("250")}, {23, dirty23}}});
    EXPECT_EQ(flGet(QStringLiteral("l2"))->text(), Set_Code(QStringLiteral("150/50")));
    EXPECT_EQ(flGet(QStringLiteral("l23"))->text(), stored23);
    EXPECT_EQ(Get_l2(), QStringLiteral("150/50"));
    EXPECT_EQ(Get_l23(), list);
    EXPECT_EQ(flGet(QStringLiteral("l23"))->text(), stored23);  // after unscrambling too
    rsNext();
    EXPECT_EQ(flGet(QStringLiteral("l23"))->text(), dirty23);
    EXPECT_EQ(Get_l23(), Set_Str(dirty23));
    m_op.clear();

    rsQuery(QStringLiteral("SELECT * FROM Dishes WHERE l2 = ?"), {Set_Code(QStringLiteral("250"))});
    ASSERT_EQ(rsCount(), 1);
    EXPECT_EQ(Get_l2(), QStringLiteral("250"));
    rsQuery(QStringLiteral("SELECT l1, l23 FROM Dishes WHERE l23 = ?"), {stored23});
    ASSERT_EQ(rsCount(), 1);
    EXPECT_EQ(Get_l23(), list);
    rsQuery(QStringLiteral("SELECT * FROM Dishes WHERE l1 = ? AND l2 <> ?"),
            {code("Борщ"), Set_Code(QStringLiteral("250"))});
    ASSERT_EQ(rsCount(), 1);
    EXPECT_EQ(flGet(QStringLiteral("l2"))->text(), Set_Code(QStringLiteral("150/50")));
    EXPECT_TRUE(m_op.logLines().isEmpty());
}

}  // namespace
}  // namespace korvel::test
