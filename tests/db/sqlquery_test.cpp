// The SELECT forms the db layer runs, on tables in memory.
#include "db/sqlquery.h"
#include "base/failure.h"

#include <gtest/gtest.h>

namespace korvel::db {
namespace {

// The expected results in this file are indexes into these rows, so adding or moving a row changes
// them. Rows 0 and 1 have names that differ only in letter case, row 2 has an apostrophe, row 3
// has no name, and row 4 has a negative number.
TableData sampleTable() {
    TableData t;
    t.name = QStringLiteral("Base_ID");
    t.columns = {{QStringLiteral("BD_Name"), int(JetType::Text), 255},
                 {QStringLiteral("BD_Table"), int(JetType::Text), 255},
                 {QStringLiteral("N"), int(JetType::Long), 4},
                 {QStringLiteral("F"), int(JetType::Boolean), 1}};
    // QVariant() serves as NULL and QString() as empty text. Row 2 is therefore found by BD_Table
    // IS NULL, and row 3 by BD_Table = ''.
    t.rows = {
        {QStringLiteral("Супы"), QStringLiteral("Soups"), qint64(1), true},
        {QStringLiteral("СУПЫ"), QStringLiteral("Soups2"), qint64(2), false},
        {QStringLiteral("O'Brien"), QVariant(), qint64(3), false},
        {QVariant(), QString(), QVariant(), true},
        {QStringLiteral("Салаты"), QStringLiteral("Salads"), qint64(-5), false},
    };
    return t;
}

// Returns the indexes of the matching rows. A Failure is not caught here, so a statement that
// should run but does not fails the test.
QList<int> rowsOf(const QString& sql, const QVariantList& params = {}) {
    return evaluate(parseSelect(sql, params), sampleTable()).rows;
}

// Parsing and evaluation stand in the same try block, so an error from either step counts. No
// value means that the statement ran. Each failure must also bring a description.
std::optional<Error> failureOf(const QString& sql, const QVariantList& params = {}) {
    try {
        evaluate(parseSelect(sql, params), sampleTable());
    } catch (const Failure& f) {
        EXPECT_FALSE(f.description().isEmpty());
        return f.error();
    }
    return std::nullopt;
}

TEST(SqlQuery, SelectsAsJetDoes) {
    // A comparison with NULL is never true, whichever operator is used. For BD_Name <> 'Супы',
    // rows 0 and 1 are equal once letter case is ignored and row 3 is NULL, which leaves 2 and 4.
    // A true Boolean equals -1, so F = -1 and F = TRUE find the same rows.
    struct Case {
        const char* sql;
        QList<int> rows;
    } cases[] = {
        {"SELECT * FROM Base_ID", {0, 1, 2, 3, 4}},
        {"select * from base_id;", {0, 1, 2, 3, 4}},
        {"SELECT * FROM [Base_ID] WHERE [BD_Name] = 'супы'", {0, 1}},  // letter case ignored
        {"SELECT * FROM Base_ID WHERE BD_Name <> 'Супы'", {2, 4}},     // NULL is neither
        {"SELECT * FROM Base_ID WHERE BD_Table = ''", {3}},            // "" is not NULL
        {"SELECT * FROM Base_ID WHERE BD_Table <> ''", {0, 1, 4}},
        {"SELECT * FROM Base_ID WHERE BD_Name = 'O''Brien'", {2}},
        {"SELECT * FROM Base_ID WHERE BD_Name = \"O'Brien\"", {2}},
        {"SELECT * FROM Base_ID WHERE 'Салаты' = BD_Name", {4}},
        {"SELECT * FROM Base_ID WHERE BD_Name = NULL", {}},
        {"SELECT * FROM Base_ID WHERE BD_Name <> NULL", {}},
        {"SELECT * FROM Base_ID WHERE BD_Table IS NULL", {2}},
        {"SELECT * FROM Base_ID WHERE BD_Name IS NOT NULL AND N <> 1", {1, 2, 4}},
        {"SELECT * FROM Base_ID WHERE N = -5", {4}},
        {"SELECT * FROM Base_ID WHERE N = 2.0 AND F = FALSE", {1}},
        {"SELECT * FROM Base_ID WHERE F = TRUE", {0, 3}},
        {"SELECT * FROM Base_ID WHERE F = -1", {0, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sql);
        // The statements hold Cyrillic text, so they are decoded as UTF-8.
        EXPECT_EQ(rowsOf(QString::fromUtf8(c.sql)), c.rows);
    }
}

TEST(SqlQuery, ColumnsOfTheResult) {
    Selection s =
        evaluate(parseSelect(QStringLiteral("SELECT n, BD_Name, n FROM Base_ID")), sampleTable());
    // The columns are indexes into the table's columns, in the order of the select list. The name
    // n finds N at index 2 whatever its letter case, and naming it twice keeps it twice.
    EXPECT_EQ(s.columns, (QList<int>{2, 0, 2}));
    EXPECT_EQ(s.rows.size(), 5);
}

TEST(SqlQuery, BoundValuesAreValuesNeverSql) {
    // A value from a client with quotes and SQL in it matches only itself.
    EXPECT_EQ(rowsOf(QStringLiteral("SELECT * FROM Base_ID WHERE BD_Name = ?"),
                     {QStringLiteral("' OR ''='")}),
              QList<int>{});
    EXPECT_EQ(rowsOf(QStringLiteral("SELECT * FROM Base_ID WHERE BD_Name = ?"),
                     {QStringLiteral("O'Brien")}),
              QList<int>{2});
    // A bound text is converted to the column's type: "2" matches the number 2 in row 1.
    EXPECT_EQ(rowsOf(QStringLiteral("SELECT * FROM Base_ID WHERE BD_Name = ? AND N = ?"),
                     {QStringLiteral("супы"), QStringLiteral("2")}),
              QList<int>{1});
    // A bound NULL behaves like a written one and does not find row 3, whose name is NULL.
    EXPECT_EQ(rowsOf(QStringLiteral("SELECT * FROM Base_ID WHERE BD_Name = ?"), {QVariant()}),
              QList<int>{});
}

TEST(SqlQuery, WhatItCannotRunIsAnEngineError) {
    // The error tells how far a statement got. One that does not begin with SELECT is an invalid
    // statement, and one that does but leaves the supported form is a syntax error. An unknown
    // column gives TooFewParameters, because Jet takes a name it cannot resolve for a parameter
    // without a value.
    struct Case {
        const char* sql;
        Error error;
    } cases[] = {
        {"DELETE FROM Base_ID", Error::InvalidStatement},
        {"", Error::InvalidStatement},
        {"SELECT", Error::SyntaxError},
        {"SELECT * Base_ID", Error::SyntaxError},
        {"SELECT * FROM Base_ID WHERE BD_Name = 'x' OR N = 1", Error::SyntaxError},
        {"SELECT * FROM Base_ID WHERE BD_Name LIKE 'x*'", Error::SyntaxError},
        {"SELECT * FROM Base_ID WHERE N > 1", Error::SyntaxError},
        {"SELECT * FROM Base_ID WHERE (N = 1)", Error::SyntaxError},
        {"SELECT * FROM Base_ID ORDER BY N", Error::SyntaxError},
        {"SELECT * FROM Base_ID WHERE BD_Name = 'open", Error::SyntaxError},
        {"SELECT * FROM [Base_ID WHERE N = 1", Error::SyntaxError},
        {"SELECT * FROM Base_ID, Other", Error::SyntaxError},
        {"SELECT Base_ID.N FROM Base_ID", Error::SyntaxError},
        {"SELECT * FROM Base_ID WHERE N = 12abc", Error::SyntaxError},
        {"SELECT Missing FROM Base_ID", Error::TooFewParameters},
        {"SELECT * FROM Base_ID WHERE Missing = 'x'", Error::TooFewParameters},
        {"SELECT * FROM Base_ID WHERE N = 'abc'",
         Error::CriteriaTypeMismatch},  // a text literal on a number
        {"SELECT * FROM Base_ID WHERE BD_Name = 5",
         Error::CriteriaTypeMismatch},  // a number literal on a text
        {"SELECT * FROM Base_ID WHERE N = ?", Error::TooFewParameters},  // a value not bound
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sql);
        EXPECT_EQ(failureOf(QString::fromUtf8(c.sql)), c.error);
    }
    // The number of bound values must match the number of question marks exactly, so a surplus
    // value is an error as well.
    EXPECT_EQ(failureOf(QStringLiteral("SELECT * FROM Base_ID"), {1}),
              Error::TooFewParameters);  // one too many
    // The conversion of bound text has its limit here: "x" is no number, so it cannot be compared
    // with N.
    EXPECT_EQ(failureOf(QStringLiteral("SELECT * FROM Base_ID WHERE N = ?"), {QStringLiteral("x")}),
              Error::CriteriaTypeMismatch);
}

// Leading spaces and letter case do not matter, but SELECT must be a whole word. "Selections"
// begins with the same letters and is still a table name.
TEST(SqlQuery, SqlTextOrTableName) {
    EXPECT_TRUE(isSqlText(QStringLiteral("  select * from x")));
    EXPECT_TRUE(isSqlText(QStringLiteral("SELECT")));
    EXPECT_FALSE(isSqlText(QStringLiteral("Base_ID")));
    EXPECT_FALSE(isSqlText(QStringLiteral("Selections")));
}

}  // namespace
}  // namespace korvel::db
