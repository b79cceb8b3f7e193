// The generic JSON form as a stream: StreamedSpec held to databaseFromJson
// (the form read whole), and DumpWriter to QJsonDocument's own printing.
#include "spec/specstream.h"
#include "spec/dumpwriter.h"
#include "spec/jsonspec.h"

#include <gtest/gtest.h>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <cmath>
#include <limits>

using namespace korvel;

namespace {

class SpecStream : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }
    // Each call writes to the same path, so a second call replaces the file that an earlier
    // StreamedSpec was given. The test of a changed file depends on this.
    QString put(const QByteArray& json) {
        const QString path = m_dir.filePath(QStringLiteral("spec.json"));
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(json);
        return path;
    }
    QString out() const { return m_dir.filePath(QStringLiteral("out.mdb")); }
    QTemporaryDir m_dir;
};

// Every table's rows, drained from the streamed sources.
QList<jet::Table> drain(jet::StreamedDatabase db, QString* error) {
    QList<jet::Table> tables;
    // Reads each table to its end before it goes on to the next.
    for (const jet::StreamedTable& t : db.tables) {
        jet::Table table{t.name, t.columns, {}};
        jet::Row row;
        while (t.rows(row)) table.rows.append(row);
        // rows() returns false both at the end and on a failure, so the error has to be asked for
        // afterwards; otherwise a stream that broke off would look like a short table. If several
        // tables fail, the last reason is kept.
        if (const QString why = t.sourceError(); !why.isEmpty()) *error = why;
        tables.append(table);
    }
    return tables;
}

const char kAllTypes[] = R"({"tables": [
    {"name": "Все", "columns": [
        {"name": "t", "type": "text"}, {"name": "m", "type": "memo"}, {"name": "l", "type": "long"},
        {"name": "i", "type": "integer"}, {"name": "d", "type": "double"}, {"name": "b", "type": "boolean"},
        {"name": "dt", "type": "datetime"}],
     "rows": [["Щи", "", -2147483648, 32767, 0.1, true, "2024-05-01T12:30:00"],
              [null, null, null, null, null, false, "2024-05-01T12:30:00.250"],
              ["\ufeffx", "a\u0000b", 3.0, -1e0, -1e300, false, "1900-01-01"],
              ["\uD83D\uDE00", "\"\\/\n", 9007199254740993, 2, 4.9e-324, true, null]]},
    {"name": "Пусто", "columns": [{"name": "a", "type": "long"}], "rows": []},
    {"name": "Без строк", "columns": [{"name": "a", "type": "memo"}]}]})";

}  // namespace

TEST_F(SpecStream, GivesTheRowsTheWholeFormGives) {
    jet::Database whole;
    ASSERT_TRUE(spec::databaseFromJson(kAllTypes, &whole).ok());
    // Only the streamed form gets a byte order mark in front, so equal results also show that the
    // mark is skipped.
    spec::StreamedSpec streamed(put(QByteArray("\xEF\xBB\xBF") + kAllTypes));
    // check() goes through the spec before database() hands out its sources; the tests here keep
    // to that order.
    const jet::Status checked = streamed.check();
    ASSERT_TRUE(checked.ok()) << checked.error().toStdString();
    QString error;
    const QList<jet::Table> tables = drain(streamed.database(), &error);
    EXPECT_EQ(error, QString());
    // Fatal, because the loop uses the same index for both lists.
    ASSERT_EQ(tables.size(), whole.tables.size());
    for (qsizetype t = 0; t < tables.size(); ++t) {
        SCOPED_TRACE(t);
        EXPECT_EQ(tables[t].name, whole.tables[t].name);
        ASSERT_EQ(tables[t].columns.size(), whole.tables[t].columns.size());
        for (qsizetype c = 0; c < tables[t].columns.size(); ++c) {
            EXPECT_EQ(tables[t].columns[c].name, whole.tables[t].columns[c].name);
            EXPECT_EQ(tables[t].columns[c].type, whole.tables[t].columns[c].type);
        }
        EXPECT_EQ(tables[t].rows, whole.tables[t].rows);
    }
    // The start of a text keeps its U+FEFF; a NUL inside one stays.
    EXPECT_EQ(tables[0].rows[2][0].toString(), QString(QChar(0xFEFF)) + QLatin1Char('x'));
    // Three characters: a, NUL and b. A text cut at the NUL would have one.
    EXPECT_EQ(tables[0].rows[2][1].toString().size(), 3);
}

// databaseFromJson supplies the expected message, so the test pins the agreement of the two
// readers and not a wording. A message changed in one must be changed in the other. For broken
// JSON only the part before the first comma is compared.
TEST_F(SpecStream, RefusesWhatTheWholeFormRefusesInItsWords) {
    // Ends inside the open "rows" array. Each case that uses it adds the rows and the closing
    // brackets: head + "[1]]}]}" is one row with a single value for two columns.
    const QByteArray head =
        R"({"tables": [{"name": "T", "columns": [{"name": "a", "type": "long"}, {"name": "b", "type": "boolean"}], "rows": [)";
    // 9223372036854775808 is 2^63, one more than a qint64 can hold, and 1e300 is whole but far
    // larger still. The last three are broken documents: a doubled comma, text after the end, and
    // a missing end.
    const QByteArray cases[] = {
        R"([1, 2])",
        R"({})",
        R"({"tables": {}})",
        R"({"tables": [], "extra": 1})",
        R"({"tables": [5]})",
        R"({"tables": [{"columns": []}]})",
        R"({"tables": [{"name": 5, "columns": []}]})",
        R"({"tables": [{"name": "T"}]})",
        R"({"tables": [{"name": "T", "columns": 3}]})",
        R"({"tables": [{"name": "T", "columns": [{"name": "a"}]}]})",
        R"({"tables": [{"name": "T", "columns": [7]}]})",
        R"({"tables": [{"name": "T", "columns": [{"name": "a", "type": "byte"}]}]})",
        R"({"tables": [{"name": "T", "columns": [{"name": "a", "type": "long", "size": 4}]}]})",
        R"({"tables": [{"name": "T", "colums": []}]})",
        R"({"tables": [{"name": "T", "columns": [], "rows": null}]})",
        head + R"(3]}]})",
        head + R"([1]]}]})",
        head + R"([1, true, 3]]}]})",
        head + R"([1.5, true]]}]})",
        head + R"(["1", true]]}]})",
        head + R"([[1], true]]}]})",
        head + R"([{"x": 1}, true]]}]})",
        head + R"([1e300, true]]}]})",
        head + R"([9223372036854775808, true]]}]})",
        head + R"([1, "yes"]]}]})",
        head + R"(["x", "y", "z"]]}]})",  // the count goes before the values
        "{\"tables\": [\n  {\"name\": \"T\",, }]}",
        "{\"tables\": [\n  {\"name\": \"T\", \"columns\": []}\n] } x",
        "{\"tables\": [\n  {\"name\": \"T\", \"columns\": []}",
    };
    for (const QByteArray& json : cases) {
        SCOPED_TRACE(json.toStdString());
        jet::Database whole;
        const jet::Status expected = spec::databaseFromJson(json, &whole);
        // Guards the test itself: a case that the whole form accepts would have no message to
        // compare with.
        ASSERT_FALSE(expected.ok());
        spec::StreamedSpec streamed(put(json));
        const jet::Status got = streamed.check();
        ASSERT_FALSE(got.ok());
        // A broken document: the same line (the column is that of the
        // character at fault, one before Qt's; the reason in the parser's
        // words).
        if (expected.error().startsWith(QLatin1String("not valid JSON")))
            EXPECT_EQ(got.error().section(QLatin1Char(','), 0, 0).toStdString(),
                      expected.error().section(QLatin1Char(','), 0, 0).toStdString());
        else
            EXPECT_EQ(got.error().toStdString(), expected.error().toStdString());
    }
}

// The rows are empty in both cases, so the order of the keys alone must bring the refusal. The
// message is spelled out here and not taken from databaseFromJson.
TEST_F(SpecStream, TheRowsMustComeAfterTheNameAndColumns) {
    const QByteArray cases[] = {
        R"({"tables": [{"name": "T", "rows": [], "columns": []}]})",
        R"({"tables": [{"rows": [], "name": "T", "columns": []}]})",
    };
    for (const QByteArray& json : cases) {
        spec::StreamedSpec streamed(put(json));
        const jet::Status got = streamed.check();
        ASSERT_FALSE(got.ok());
        EXPECT_TRUE(got.error().contains(
            QStringLiteral("a table's \"name\" and \"columns\" must come before its \"rows\"")))
            << got.error().toStdString();
        EXPECT_FALSE(got.error().contains(QLatin1Char('\n')));
    }
}

TEST_F(SpecStream, AFileChangedAfterItsCheckFailsTheWrite) {
    const QString path = put(kAllTypes);
    spec::StreamedSpec streamed(path);
    ASSERT_TRUE(streamed.check().ok());
    QByteArray other = kAllTypes;
    // Renames the second table, leaving the first one and its rows as they were. The new name has
    // six letters for five, so the file also grows by two bytes.
    other.replace("\"Пусто\"", "\"Другое\"");
    put(other);
    const jet::Status written = jet::writeDatabase(streamed.database(), out());
    ASSERT_FALSE(written.ok());
    EXPECT_TRUE(written.error().contains(QStringLiteral("changed while it was read")))
        << written.error().toStdString();
    // The write fails after it was asked for its output file, so the absence of that file has to
    // be checked too.
    EXPECT_FALSE(QFile::exists(out()));
}

// That the test comes to an end is part of what it checks: a parsing thread left waiting would
// hang it.
TEST_F(SpecStream, AWriterThatStopsEndsTheParsingThread) {
    // A value the writer refuses in the first of many rows: the parsing
    // thread, blocked on its full queue, is stopped and joined.
    QByteArray json =
        R"({"tables": [{"name": "T", "columns": [{"name": "i", "type": "integer"}], "rows": [[40000])";
    for (int i = 0; i < 200000; ++i) json += ",[1]";
    json += "]}]}";
    spec::StreamedSpec streamed(put(json));
    // The check passes although 40000 does not fit an integer column. The range is tested on
    // writing, and that is what makes the writer stop early.
    ASSERT_TRUE(streamed.check().ok());
    const jet::Status written = jet::writeDatabase(streamed.database(), out());
    ASSERT_FALSE(written.ok());
    EXPECT_TRUE(
        written.error().contains(QStringLiteral("row 1, column \"i\": 40000 is out of range")))
        << written.error().toStdString();
}

TEST(DumpWriter, PrintsWhatQtPrints) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // JSON has no NaN or infinity, and Qt prints null for them. 9223372036854775808.0 is 2^63,
    // just past the qint64 range, while its negative is the lowest qint64. The lone surrogates
    // have no UTF-8 form; in the text with two high ones, the first is alone and the second starts
    // a valid pair. U+07FF is the last character of two UTF-8 bytes and U+0800 the first of three.
    const QList<QJsonValue> values = {
        QJsonValue::Null,
        true,
        false,
        qint64(0),
        qint64(-1),
        std::numeric_limits<qint64>::min(),
        std::numeric_limits<qint64>::max(),
        0.1,
        -0.0,
        3.0,
        1e300,
        -1e-300,
        4.9e-324,
        9223372036854775808.0,
        -9223372036854775808.0,
        123456789012345680.0,
        1e21,
        1e-7,
        nan,
        inf,
        -inf,
        QString(),
        QStringLiteral("Щи да каша"),
        QStringLiteral("\"quoted\" back\\slash /"),
        QString::fromUtf8("\x01\x08\x09\x0a\x0c\x0d\x1f\x7f"),
        QString(QChar(0xFEFF)) + QStringLiteral("bom"),
        QString::fromUtf8("\xF0\x9F\x98\x80 pair"),
        QString(QChar(0xD800)) + QStringLiteral("lone high"),
        QString(QChar(0xDC00)) + QStringLiteral("lone low"),
        QStringLiteral("high at end") + QChar(0xD83D),
        QString(QChar(0xD83D)) + QChar(0xD83D) + QChar(0xDE00),
        QString(QChar(0xFFFF)) + QChar(0x800) + QChar(0x7FF),
    };
    // One table with a column per value and two rows; one with no columns
    // and a row; one with neither rows nor columns.
    QJsonArray columns, row, rows;
    QList<spec::DumpWriter::ColumnHead> heads;
    // Builds the same table twice, as heads for DumpWriter and as QJson values for Qt. The
    // quotation mark that ends each name makes the writer escape column names as well as cells.
    for (qsizetype i = 0; i < values.size(); ++i) {
        const QString name = QStringLiteral("c%1\"").arg(i);
        heads.append({name, QStringLiteral("text")});
        columns.append(QJsonObject{{QStringLiteral("name"), name},
                                   {QStringLiteral("type"), QStringLiteral("text")}});
        row.append(values[i]);
    }
    // The number of rows must match the loop that feeds the writer below.
    for (int r = 0; r < 400; ++r) rows.append(row);
    const QJsonArray tables = {
        QJsonObject{{QStringLiteral("name"), QStringLiteral("Все")},
                    {QStringLiteral("columns"), columns},
                    {QStringLiteral("rows"), rows}},
        QJsonObject{{QStringLiteral("name"), QStringLiteral("Пусто")},
                    {QStringLiteral("columns"), QJsonArray()},
                    {QStringLiteral("rows"), QJsonArray{QJsonArray()}}},
        QJsonObject{{QStringLiteral("name"), QString()},
                    {QStringLiteral("columns"), QJsonArray()},
                    {QStringLiteral("rows"), QJsonArray()}},
    };
    QByteArray printed;
    int pieces = 0;
    // The sink joins the pieces and counts them. Its return value tells the writer whether the
    // output worked.
    spec::DumpWriter writer([&](const QByteArray& piece) {
        printed += piece;
        ++pieces;
        return true;
    });
    writer.beginTable(QStringLiteral("Все"), heads);
    // Enough rows for the text to go out in several pieces.
    for (int r = 0; r < 400; ++r) writer.row(values);
    writer.endTable();
    writer.beginTable(QStringLiteral("Пусто"), {});
    // A row without values prints as an empty array inside "rows", unlike the next table, whose
    // "rows" is itself empty.
    writer.row({});
    writer.endTable();
    writer.beginTable(QString(), {});
    writer.endTable();
    ASSERT_TRUE(writer.finish());
    // Compared as text, down to indentation and the order of keys. QJsonObject keeps its keys
    // sorted, so the writer has to print "columns", "name", "rows" in that order, and "name"
    // before "type" in a column.
    EXPECT_EQ(printed.toStdString(), QJsonDocument(QJsonObject{{QStringLiteral("tables"), tables}})
                                         .toJson(QJsonDocument::Indented)
                                         .toStdString());
    // More than one piece shows that the text was not held back whole until finish().
    EXPECT_GT(pieces, 1);

    // No tables at all.
    QByteArray empty;
    spec::DumpWriter none([&](const QByteArray& piece) {
        empty += piece;
        return true;
    });
    ASSERT_TRUE(none.finish());
    EXPECT_EQ(empty, QJsonDocument(QJsonObject{{QStringLiteral("tables"), QJsonArray()}})
                         .toJson(QJsonDocument::Indented));
}

TEST(DumpWriter, SaysWhenItsOutputFails) {
    spec::DumpWriter writer([](const QByteArray&) { return false; });
    QList<spec::DumpWriter::ColumnHead> heads = {{QStringLiteral("t"), QStringLiteral("memo")}};
    writer.beginTable(QStringLiteral("T"), heads);
    bool ok = true;
    // The text is gathered into pieces, so the first rows may still succeed before the sink is
    // called. Up to 2000 rows of 100 characters, some 200,000 in all, are enough for the failure
    // to reach row().
    for (int r = 0; r < 2000 && ok; ++r) ok = writer.row({QString(100, QLatin1Char('x'))});
    EXPECT_FALSE(ok);
    // The failure must last: finish() reports it as well, so a caller that looks only at the end
    // still learns of it.
    EXPECT_FALSE(writer.finish());
}
