// `korvel-base tables` as a user runs it: the real executable, the generic JSON.
#include "readers.h"

#include "support/testenv.h"

#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryDir>

using namespace korvel;

namespace {

// The path names a folder, so the program is run from there as it stands and not looked up in
// PATH, where another korvel-base might be found.
QString korvelBase() {
    return test::binDir() + QStringLiteral("/korvel-base");
}

// Each test gets its own temporary folder, deleted with the fixture, so files do not pass from one
// test to the next. Within a test, spec() and out() give the same two paths on each call, so the
// cases of a loop share them.
class KorvelBaseTables : public ::testing::Test {
protected:
    // A fatal failure here keeps gtest from running the test body, which could do nothing useful
    // without the folder.
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }
    // Writes the bytes unchanged, so a byte order mark or broken JSON reaches the program as
    // given. Truncate drops the tail of a longer spec from an earlier case. The file is flushed
    // and closed as f goes out of scope, before the path is handed to the program. The check is an
    // EXPECT because gtest's ASSERT macros need a function that returns void.
    QString spec(const QByteArray& json) {
        const QString path = m_dir.filePath(QStringLiteral("spec.json"));
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(json);
        return path;
    }
    // Gives the name only. The tests do not create this file themselves, so if it exists after a
    // run, the program made it.
    QString out() const { return m_dir.filePath(QStringLiteral("out.mdb")); }
    QTemporaryDir m_dir;
};

// A spec with one table "Блюда" whose second row is given by `row2`.
QByteArray specWithRow(const QByteArray& row2) {
    // row2 is pasted in as text after the first row and its comma, so it may hold several rows
    // parted by commas: three of them make a table of four. An empty row2 would leave a trailing
    // comma and break the JSON. The tail closes the rows, the table, the "tables" array and the
    // root object, in that order.
    return R"({"tables": [{"name": "Блюда", "columns": [
        {"name": "Название", "type": "text"}, {"name": "Код", "type": "long"},
        {"name": "Порций", "type": "integer"}, {"name": "Вес", "type": "double"},
        {"name": "Готово", "type": "boolean"}, {"name": "Дата", "type": "datetime"},
        {"name": "Рецепт", "type": "memo"}],
      "rows": [["Борщ", 1, 4, 0.25, true, "2024-05-01T12:30:00", "Свёкла, капуста"],
               )" +
           row2 + "]}]}";
}

}  // namespace

TEST_F(KorvelBaseTables, WritesTheSpecAndBothReadersGiveItBack) {
    // -2147483648 and 2147483647 are the ends of a 32-bit long, -32768 and 32767 those of a 16-bit
    // integer. Each column but the boolean one holds a NULL somewhere, and both text types hold an
    // empty string as well, so that the two can be told apart.
    const QByteArray json = specWithRow(
        R"(["", -2147483648, -32768, 1e-300, false, "1999-12-31", null],
           [null, 2147483647, 32767, -12345.678, true, "2024-02-29T23:59:59.5", "Щи"],
           [null, null, null, null, false, null, ""])");
    const test::ProcessResult r =
        test::runProcess(korvelBase(), {QStringLiteral("tables"), spec(json), out()});
    // Fatal, because the checks below all read the file this run should have made.
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(test::mdbTables(out()), QStringList{QStringLiteral("Блюда")});
    // The fixed first row and the three given here. mdbCount takes its number from the table
    // definition, so this checks the stored count and not the rows themselves.
    EXPECT_EQ(test::mdbCount(out(), QStringLiteral("Блюда")), 4);

    QString why;
    // GTEST_SKIP leaves the test at once. Placed here, it still lets the mdbtools checks above
    // count on a machine without node or mdb-reader.
    if (!test::jsReaderAvailable(&why)) GTEST_SKIP() << why.toStdString();
    const QJsonObject table = test::jsReader(out(), QStringLiteral("Блюда"), &why);
    ASSERT_FALSE(table.isEmpty()) << why.toStdString();
    // Not a copy of the spec: the reader prints datetimes with milliseconds, so "1999-12-31" comes
    // back as midnight with ".000" and ".5" as ".500". NULL and "" must stay distinct in the text
    // and memo columns, which mdbJson could not show, as it leaves out both.
    const QJsonArray expected = QJsonDocument::fromJson(R"([
        ["Борщ", 1, 4, 0.25, true, "2024-05-01T12:30:00.000", "Свёкла, капуста"],
        ["", -2147483648, -32768, 1e-300, false, "1999-12-31T00:00:00.000", null],
        [null, 2147483647, 32767, -12345.678, true, "2024-02-29T23:59:59.500", "Щи"],
        [null, null, null, null, false, null, ""]])")
                                    .array();
    EXPECT_EQ(table.value(QLatin1String("rows")).toArray(), expected);
}

// The spec holds the mark twice: before the document, where it must be skipped, and as the first
// character of the only cell, where it must survive. The C++ literal is split before AB because a
// \x escape takes in as many hex digits as follow, and A and B are hex digits.
TEST_F(KorvelBaseTables, KeepsAByteOrderMarkThatStartsAText) {
    // Qt's parser alone would drop a raw U+FEFF at the start of a string; a
    // BOM before the whole document is not data.
    const QByteArray json =
        "\xEF\xBB\xBF{\"tables\": [{\"name\": \"T\", \"columns\": "
        "[{\"name\": \"t\", \"type\": \"text\"}], \"rows\": [[\"\xEF\xBB\xBF"
        "AB\"]]}]}";
    const test::ProcessResult r =
        test::runProcess(korvelBase(), {QStringLiteral("tables"), spec(json), out()});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    const QList<QJsonObject> rows = test::mdbJson(out(), QStringLiteral("T"));
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows[0].value(QLatin1String("t")).toString(),
              QString(QChar(0xFEFF)) + QStringLiteral("AB"));
}

TEST_F(KorvelBaseTables, RefusesAValueThatDoesNotFitAndLeavesNoFile) {
    // `what` only labels a failure; `column` and `reason` are looked for in the message.
    struct Case {
        const char* what;
        QByteArray row2;
        const char* column;
        const char* reason;
    };
    // One character more than the 255 a Jet text column can hold.
    const QByteArray text256 = "\"" + QByteArray(256, 'x') + "\"";
    // Each row has one value that does not fit, so the column named in the message is certain. The
    // numbers sit just past or well past a limit: 2147483648 is the long maximum plus one, and
    // 40000 is above 32767. 2023-02-29 has the right form but is no real day, while the first test
    // gets 2024-02-29 accepted.
    const Case cases[] = {
        {"integer out of range", R"(["Щи", 2, 40000, 1, true, null, null])", "Порций",
         "40000 is out of range"},
        {"long out of range", R"(["Щи", 2147483648, 1, 1, true, null, null])", "Код",
         "2147483648 is out of range"},
        {"text of 256", "[" + text256 + R"(, 2, 1, 1, true, null, null])", "Название",
         "a text of 256 characters"},
        {"non-ISO datetime", R"(["Щи", 2, 1, 1, true, "01.05.2024 12:30", null])", "Дата",
         "\"01.05.2024 12:30\" is not an ISO 8601"},
        {"datetime with a zone", R"(["Щи", 2, 1, 1, true, "2024-05-01T12:30:00Z", null])", "Дата",
         "\"2024-05-01T12:30:00Z\" is not an ISO 8601"},
        {"impossible date", R"(["Щи", 2, 1, 1, true, "2023-02-29", null])", "Дата",
         "\"2023-02-29\" is not an ISO 8601"},
        {"fraction in long", R"(["Щи", 2.5, 1, 1, true, null, null])", "Код",
         "2.5 is not a whole number"},
        {"number as text", R"([12, 2, 1, 1, true, null, null])", "Название",
         "expected a string or null, got a number"},
        {"null boolean", R"(["Щи", 2, 1, 1, null, null, null])", "Готово",
         "a boolean cannot be NULL"},
        {"text as boolean", R"(["Щи", 2, 1, 1, "yes", null, null])", "Готово",
         "expected true or false"},
    };
    // The cases share one folder, so an output file left by one of them would also fail the cases
    // after it.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const test::ProcessResult r = test::runProcess(
            korvelBase(), {QStringLiteral("tables"), spec(specWithRow(c.row2)), out()});
        EXPECT_NE(r.exitCode, 0);
        const QString err = QString::fromUtf8(r.err);
        // Rows count from 1 and the fixed row is the first, hence row 2. The first case looks for:
        // table "Блюда", row 2, column "Порций": 40000 is out of range. The two-argument arg()
        // fills both places in one pass, so a percent sign in a value could not be taken for a
        // place marker.
        EXPECT_TRUE(
            err.contains(QStringLiteral("table \"Блюда\", row 2, column \"%1\": %2")
                             .arg(QString::fromUtf8(c.column), QString::fromUtf8(c.reason))))
            << err.toStdString();
        EXPECT_FALSE(QFile::exists(out()));
        // Stricter than the check on out(): the folder may hold nothing but the spec, so a
        // temporary file left under another name, even a hidden one, fails here too.
        EXPECT_EQ(QDir(m_dir.path()).entryList(QDir::Files | QDir::Hidden),
                  QStringList{QStringLiteral("spec.json")});
    }
}

TEST_F(KorvelBaseTables, RefusesMalformedSpecs) {
    struct Case {
        QByteArray json;
        const char* message;
    };
    const Case cases[] = {
        {"{\"tables\": [\n  {\"name\": \"T\",, }]}", "not valid JSON at line 2"},
        {R"([1, 2])", "expected an object with an array \"tables\""},
        {R"({"tables": [], "extra": 1})", "unknown key \"extra\""},
        {R"({"tables": [{"name": "T", "columns": [{"name": "a", "type": "byte"}], "rows": []}]})",
         "table \"T\", column \"a\": unknown type \"byte\""},
        {R"({"tables": [{"name": "T", "colums": []}]})", "table \"T\": unknown key \"colums\""},
        {R"({"tables": [{"name": "T", "columns": [{"name": "a", "type": "long"}], "rows": [[1, 2]]}]})",
         "table \"T\", row 1: 2 values for 1 columns"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        const test::ProcessResult r =
            test::runProcess(korvelBase(), {QStringLiteral("tables"), spec(c.json), out()});
        // Status 1 means the command line was understood but the work failed; 64 is kept for a bad
        // command line.
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_TRUE(QString::fromUtf8(r.err).contains(QString::fromUtf8(c.message)))
            << r.err.toStdString();
        EXPECT_FALSE(QFile::exists(out()));
    }
}

// A bad command line, of korvel-base or of one of its commands, is one
// line on standard error that names the fault, and status 64.
TEST(KorvelBase, ABadCommandLineIsOneLineAndStatus64) {
    // These tests need no fixture: the faults lie in the arguments, so files such as a.json need
    // not exist. "--source=" gives an empty value and "--source" gives none, and the two have
    // different messages.
    const struct {
        const char* arguments;  // split at blanks
        const char* line;
    } cases[] = {
        {"", "korvel-base: expected a COMMAND: tables, dump, demo, recipe or check"},
        {"nonsense", "korvel-base: unknown command \"nonsense\""},
        {"--foo tables", "korvel-base: unknown option --foo"},
        {"-x", "korvel-base: unknown option -x"},
        {"--version=1", "korvel-base: option --version takes no value"},
        {"tables", "korvel-base tables: expected SPEC.json OUT.mdb"},
        {"tables a.json", "korvel-base tables: expected SPEC.json OUT.mdb"},
        {"tables a.json b.mdb c",
         "korvel-base tables: unexpected argument \"c\" (expected SPEC.json OUT.mdb)"},
        {"tables --force a.json b.mdb", "korvel-base tables: unknown option --force"},
        {"dump", "korvel-base dump: expected FILE.mdb [TABLE]"},
        {"dump a.mdb T extra",
         "korvel-base dump: unexpected argument \"extra\" (expected FILE.mdb [TABLE])"},
        {"dump --foo a.mdb", "korvel-base dump: unknown option --foo"},
        {"dump a.mdb --password", "korvel-base dump: option --password needs a value"},
        {"dump --reader=jackcess a.mdb",
         "korvel-base dump: option --reader: expected auto, libmdb or pages, got \"jackcess\""},
        {"dump --reader", "korvel-base dump: option --reader needs a value"},
        {"demo", "korvel-base demo: expected DIR"},
        {"demo a b", "korvel-base demo: unexpected argument \"b\" (expected DIR)"},
        {"demo --source= a", "korvel-base demo: option --source: an empty folder"},
        {"demo --source", "korvel-base demo: option --source needs a value"},
        {"recipe data Супы", "korvel-base recipe: expected DATADIR GROUP RECIPE"},
        {"recipe -q data Супы Щи", "korvel-base recipe: unknown option -q"},
        {"help dump tables",
         "korvel-base: unexpected argument \"tables\" (expected help [COMMAND])"},
        {"help x", "korvel-base: unknown command \"x\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments);
        // SkipEmptyParts turns "" into no arguments at all; without it the first case would pass
        // one empty argument. Since blanks part the arguments, a case cannot contain an argument
        // with a blank in it.
        const test::ProcessResult r = test::runProcess(
            korvelBase(), QString::fromUtf8(c.arguments).split(u' ', Qt::SkipEmptyParts));
        EXPECT_EQ(r.exitCode, 64);
        // Compared whole, with its line end, so a second line or an added usage text fails the
        // test.
        EXPECT_EQ(QString::fromUtf8(r.err), QString::fromUtf8(c.line) + u'\n');
        EXPECT_EQ(r.out, QByteArray());
    }
}

// Every command has its own --help (and -h, wherever it stands among the
// command's arguments): its usage, its options, its exit statuses, on
// standard output with status 0; korvel-base's own lists the commands.
TEST(KorvelBase, EveryCommandHasItsOwnHelp) {
    // "tables a.json -h" lacks its second file, which without -h is status 64 in the test above: a
    // request for help goes before the count of arguments.
    const struct {
        const char* arguments;
        const char* usage;
        QList<const char*> options;
    } cases[] = {
        {"--help", "Usage: korvel-base [OPTIONS] COMMAND", {"-h, --help", "-v, --version"}},
        {"help", "Usage: korvel-base [OPTIONS] COMMAND", {"-h, --help", "-v, --version"}},
        {"tables --help", "usage: korvel-base tables SPEC.json OUT.mdb", {"-h, --help"}},
        {"tables a.json -h", "usage: korvel-base tables SPEC.json OUT.mdb", {"-h, --help"}},
        {"dump -h",
         "usage: korvel-base dump [--password P]",
         {"-h, --help", "--password=P", "--reader=auto|libmdb|pages"}},
        {"help dump", "usage: korvel-base dump", {"--password=P"}},
        {"demo --help", "usage: korvel-base demo [--source DIR] DIR", {"--source=DIR"}},
        {"recipe --help", "usage: korvel-base recipe DATADIR GROUP RECIPE", {"-h, --help"}},
        {"check --help",
         "usage: korvel-base check [--dir=FOLDER]",
         {"-h, --help", "--dir=FOLDER", "--group=NAME", "--json", "--progress=MODE"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments);
        const test::ProcessResult r = test::runProcess(
            korvelBase(), QString::fromUtf8(c.arguments).split(u' ', Qt::SkipEmptyParts));
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_EQ(r.err, QByteArray());
        // The usage must be the very first text, and case matters: korvel-base's own begins with
        // "Usage:", a command's with "usage:".
        EXPECT_TRUE(r.out.startsWith(c.usage)) << r.out.toStdString();
        for (const char* option : c.options) EXPECT_TRUE(r.out.contains(option)) << option;
        EXPECT_TRUE(r.out.contains("64 a bad command line")) << r.out.toStdString();
    }
    const test::ProcessResult r = test::runProcess(korvelBase(), {QStringLiteral("--help")});
    for (const char* command : {"tables SPEC.json OUT.mdb", "dump FILE.mdb [TABLE]", "demo DIR",
                                "recipe DATADIR GROUP RECIPE"})
        EXPECT_TRUE(r.out.contains(command)) << command;
}

// spec() is not called, so the named file does not exist. The command line itself is well formed,
// hence 1 and not 64.
TEST_F(KorvelBaseTables, AFileItCannotReadIsStatus1) {
    const test::ProcessResult r = test::runProcess(
        korvelBase(),
        {QStringLiteral("tables"), m_dir.filePath(QStringLiteral("missing.json")), out()});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.err.contains("cannot read"));
}

TEST_F(KorvelBaseTables, FromStandardInputThenDumpGivesBackTheSpec) {
    // Read from a pipe (copied aside: the spec is read twice), then printed
    // again by dump. Standard error is no terminal here: no progress line.
    const QByteArray json = specWithRow(
        R"(["", -2147483648, -32768, 1e-300, false, "1999-12-31T00:00:00", null],
           [null, 2147483647, 32767, -12345.678, true, "2024-02-29T23:59:59.500", "Щи"])");
    // Driven by hand because runProcess has no way to feed standard input. The argument "-" makes
    // the program read the spec from there.
    QProcess tables;
    tables.start(korvelBase(), {QStringLiteral("tables"), QStringLiteral("-"), out()});
    ASSERT_TRUE(tables.waitForStarted(10000));
    tables.write(json);
    // Ends the input once the pending bytes are written. Without it the program would wait for
    // more and waitForFinished would run into its timeout.
    tables.closeWriteChannel();
    ASSERT_TRUE(tables.waitForFinished(60000));
    EXPECT_EQ(tables.exitCode(), 0);
    EXPECT_EQ(tables.readAllStandardError(), QByteArray());

    const test::ProcessResult dump =
        test::runProcess(korvelBase(), {QStringLiteral("dump"), out()});
    ASSERT_EQ(dump.exitCode, 0) << dump.err.toStdString();
    EXPECT_EQ(dump.err, QByteArray());
    QJsonDocument expected = QJsonDocument::fromJson(json);
    // dump prints a date with its time, always.
    QJsonObject root = expected.object();
    // The Qt JSON containers are values: toArray() and toObject() give copies. A changed cell
    // shows in the expected document only after row, rows, table and tables have each been put
    // back into their parent.
    QJsonArray all = root[QLatin1String("tables")].toArray();
    QJsonObject table = all[0].toObject();
    QJsonArray rows = table[QLatin1String("rows")].toArray();
    QJsonArray first = rows[0].toArray();
    first[5] = QStringLiteral("2024-05-01T12:30:00");
    rows[0] = first;
    table[QLatin1String("rows")] = rows;
    all[0] = table;
    root[QLatin1String("tables")] = all;
    // Parsed documents are compared, so layout and the order of keys do not matter, while the
    // order of rows and the difference between NULL and "" do.
    EXPECT_EQ(QJsonDocument::fromJson(dump.out), QJsonDocument(root));
}

// The spec is sound apart from the order of its keys. The refusal must be a single line that names
// the table, and no output may be left.
TEST_F(KorvelBaseTables, SaysWhenRowsComeBeforeTheColumns) {
    const test::ProcessResult r = test::runProcess(
        korvelBase(),
        {QStringLiteral("tables"),
         spec(
             R"({"tables": [{"name": "T", "rows": [[1]], "columns": [{"name": "a", "type": "long"}]}]})"),
         out()});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err.count('\n'), 1) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains("table \"T\": \"rows\" before \"columns\"")) << r.err.toStdString();
    EXPECT_FALSE(QFile::exists(out()));
}
