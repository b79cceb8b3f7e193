// korvel-base dump, run as the built program.
#include "dbfixture.h"

#include "support/programrun.h"
#include "support/testenv.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

namespace korvel::test {
namespace {

// Runs the built korvel-base program and checks its dump command from the outside, by exit status,
// standard output and error text. The tests write their own file into the fixture's directory or
// take one from the shared test data, and hand its path to korvelBase. Status 0 goes with JSON on
// the output, 1 with a file or table that cannot be dumped, and 64 with a command line the program
// does not accept.
ProgramRun korvelBase(const QStringList& args) {
    return runProgram(binDir() + QStringLiteral("/korvel-base"), args);
}

class DumpTest : public DbTest {};

TEST_F(DumpTest, TablesThenDumpGivesBackTheInput) {
    // The values sit on the edges of their types: 2147483647 and -32768 are the 32-bit maximum and
    // the 16-bit minimum, and 0.30000000000000004 needs all 17 digits to parse back to the same
    // double. Null and "" stand in different rows because they must stay distinct. The row of
    // nulls has false for the boolean, since a Jet yes/no column holds no Null.
    const QByteArray spec = R"({ "tables": [
      { "name": "Base_ID",
        "columns": [ {"name": "BD_Name", "type": "text"}, {"name": "BD_Table", "type": "text"} ],
        "rows": [ ["Супы", "Soups"], ["Салаты", null], ["", "Empty"] ] },
      { "name": "Все типы",
        "columns": [ {"name": "m", "type": "memo"}, {"name": "l", "type": "long"},
                     {"name": "i", "type": "integer"}, {"name": "d", "type": "double"},
                     {"name": "b", "type": "boolean"}, {"name": "t", "type": "datetime"} ],
        "rows": [ ["длинный текст", 2147483647, -32768, 0.30000000000000004, true, "2024-02-29T23:59:58"],
                  [null, null, null, null, false, null],
                  ["", -1, 0, 1e-300, true, "1899-12-30T00:00:00"] ] } ] })";
    QFile specFile(dir() + QStringLiteral("/spec.json"));
    ASSERT_TRUE(specFile.open(QIODevice::WriteOnly));
    specFile.write(spec);
    // The file has to be closed before the program starts: QFile buffers its writes, and the other
    // process would find the spec incomplete.
    specFile.close();
    const QString mdb = dir() + QStringLiteral("/out.mdb");
    ProgramRun written = korvelBase({QStringLiteral("tables"), specFile.fileName(), mdb});
    ASSERT_EQ(written.status, 0) << written.err.toStdString();

    ProgramRun dumped = korvelBase({QStringLiteral("dump"), mdb});
    ASSERT_EQ(dumped.status, 0) << dumped.err.toStdString();
    // Comparing parsed documents ignores spacing and the order of object keys, but the order of
    // tables, columns and rows still counts, as these are arrays.
    EXPECT_EQ(QJsonDocument::fromJson(dumped.out), QJsonDocument::fromJson(spec));

    // The table is asked for in lower case and stored as "Все типы": the lookup must ignore case
    // for Cyrillic too, and the dump must give the stored spelling.
    ProgramRun one = korvelBase({QStringLiteral("dump"), mdb, QStringLiteral("все типы")});
    ASSERT_EQ(one.status, 0);
    const QJsonArray tables =
        QJsonDocument::fromJson(one.out).object()[QStringLiteral("tables")].toArray();
    ASSERT_EQ(tables.size(), 1);
    EXPECT_EQ(tables[0].toObject()[QStringLiteral("name")].toString(), QStringLiteral("Все типы"));

    // An unknown table leaves the output empty, so a caller that pipes it gets no half-made JSON;
    // the name appears in the error text.
    ProgramRun missing = korvelBase({QStringLiteral("dump"), mdb, QStringLiteral("NoSuchTable")});
    EXPECT_EQ(missing.status, 1);
    EXPECT_TRUE(missing.out.isEmpty());
    EXPECT_TRUE(missing.err.contains("NoSuchTable"));
}

TEST_F(DumpTest, ProtectedFileNeedsItsPassword) {
    QString file;
    KORVEL_REQUIRE_TESTDATA(file, "jet4-with-password.mdb");
    ProgramRun refused = korvelBase({QStringLiteral("dump"), file});
    EXPECT_EQ(refused.status, 1);
    EXPECT_TRUE(refused.out.isEmpty());
    EXPECT_TRUE(refused.err.contains("password")) << refused.err.toStdString();
    // This differs from the right password only in its capital P, so the comparison must respect
    // case.
    ProgramRun wrong = korvelBase(
        {QStringLiteral("dump"), QStringLiteral("--password"), QStringLiteral("Password"), file});
    EXPECT_EQ(wrong.status, 1);

    ProgramRun ok = korvelBase(
        {QStringLiteral("dump"), QStringLiteral("--password"), QStringLiteral("password"), file});
    ASSERT_EQ(ok.status, 0) << ok.err.toStdString();
    const QJsonObject t =
        QJsonDocument::fromJson(ok.out).object()[QStringLiteral("tables")].toArray()[0].toObject();
    EXPECT_EQ(t[QStringLiteral("name")].toString(), QStringLiteral("Table1"));
    // Compared as compact text, so the numbers must come out as JSON numbers: 1 and "1" would
    // differ here.
    EXPECT_EQ(QJsonDocument(t[QStringLiteral("rows")].toArray()).toJson(QJsonDocument::Compact),
              QByteArray(R"([[1,"One"],[2,"Two"],[3,"Three"]])"));
}

TEST_F(DumpTest, EveryTestFileDumpsAsCleanJson) {
    QString any;
    KORVEL_REQUIRE_TESTDATA(any, "jet3-nwind.mdb");
    for (const char* name : {"jet3-nwind.mdb", "jet3-test.mdb", "jet4-dates.mdb", "jet4-empty.mdb",
                             "jet4-numeric.mdb", "jet4-test.mdb"}) {
        SCOPED_TRACE(name);
        ProgramRun r =
            korvelBase({QStringLiteral("dump"),
                        sharedTestdataDir() + QStringLiteral("/access/") + QLatin1String(name)});
        ASSERT_EQ(r.status, 0) << r.err.toStdString();
        QJsonParseError error;
        QJsonDocument::fromJson(r.out, &error);
        EXPECT_EQ(error.error, QJsonParseError::NoError);  // nothing of libmdb's in it
        // A dump that succeeds must also leave the error stream silent.
        EXPECT_TRUE(r.err.isEmpty()) << r.err.toStdString();
    }
    ProgramRun nwind = korvelBase({QStringLiteral("dump"), any, QStringLiteral("Order Details")});
    const QJsonArray rows = QJsonDocument::fromJson(nwind.out)
                                .object()[QStringLiteral("tables")]
                                .toArray()[0]
                                .toObject()[QStringLiteral("rows")]
                                .toArray();
    // The count catches a dump that is valid JSON but has lost or repeated rows.
    EXPECT_EQ(rows.size(), 2155);
}

TEST_F(DumpTest, TruncatedFileGivesJsonOrAnErrorNeverLibmdbText) {
    QString nwind;
    KORVEL_REQUIRE_TESTDATA(nwind, "jet3-nwind.mdb");
    QFile in(nwind);
    ASSERT_TRUE(in.open(QIODevice::ReadOnly));
    const QByteArray all = in.readAll();
    for (double part : {0.05, 0.4, 0.8}) {
        SCOPED_TRACE(part);
        QFile cut(dir() + QStringLiteral("/cut.mdb"));
        ASSERT_TRUE(cut.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // The length is rounded down to a whole byte, not to a page, so the file may end in the
        // middle of one.
        cut.write(all.left(qsizetype(all.size() * part)));
        cut.close();
        ProgramRun r = korvelBase({QStringLiteral("dump"), cut.fileName()});
        // Either status is accepted, as the outcome depends on what the cut removed. What must
        // hold is the pairing: 0 with JSON that parses, 1 with no output and a message under the
        // command's own prefix.
        ASSERT_TRUE(r.status == 0 || r.status == 1) << r.status;
        if (r.status == 0) {
            QJsonParseError error;
            QJsonDocument::fromJson(r.out, &error);
            EXPECT_EQ(error.error, QJsonParseError::NoError);
        } else {
            EXPECT_TRUE(r.out.isEmpty());
            EXPECT_TRUE(r.err.startsWith("korvel-base dump: ")) << r.err.toStdString();
        }
    }
}

TEST_F(DumpTest, EachReaderGivesTheSameJsonOrSaysWhyNot) {
    QString jet3;
    KORVEL_REQUIRE_TESTDATA(jet3, "jet3-test.mdb");
    const QString jet4 = sharedTestdataDir() + QStringLiteral("/access/jet4-test.mdb");
    for (const QString& file : {jet4, jet3}) {
        SCOPED_TRACE(file.toStdString());
        // The dump without --reader is the reference for the loop below, which compares raw bytes
        // and so also holds key order and spacing equal.
        const ProgramRun plain = korvelBase({QStringLiteral("dump"), file});
        ASSERT_EQ(plain.status, 0) << plain.err.toStdString();
        for (const char* reader : {"auto", "libmdb", "pages"}) {
            SCOPED_TRACE(reader);
            const ProgramRun r =
                korvelBase({QStringLiteral("dump"),
                            QStringLiteral("--reader=") + QLatin1String(reader), file});
            if (file == jet3 && QLatin1String(reader) == QLatin1String("pages")) {
                // The page reader reads Jet 4 pages only: it says so.
                EXPECT_EQ(r.status, 1);
                EXPECT_TRUE(r.out.isEmpty());
                EXPECT_TRUE(r.errText().contains(QStringLiteral("Jet 3"))) << r.err.toStdString();
                continue;
            }
            // For the Jet 3 file this is reached by "auto" and "libmdb", so "auto" must cope with
            // a file that "pages" refuses.
            EXPECT_EQ(r.status, 0) << r.err.toStdString();
            EXPECT_EQ(r.out, plain.out);
        }
    }
    // The file is good here, so 64 can only come from the unknown reader name.
    EXPECT_EQ(korvelBase({QStringLiteral("dump"), QStringLiteral("--reader=fast"), jet4}).status,
              64);
}

TEST_F(DumpTest, NotAJetFile) {
    QFile f(dir() + QStringLiteral("/notes.mdb"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // 11 bytes repeated 1000 times make 11000, more than two pages of 4096, so the file is refused
    // for its content and not for being too short.
    f.write(QByteArray("plain text\n").repeated(1000));
    f.close();
    ProgramRun r = korvelBase({QStringLiteral("dump"), f.fileName()});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.out.isEmpty());
    EXPECT_FALSE(r.err.isEmpty());
    EXPECT_EQ(korvelBase({QStringLiteral("dump")}).status, 64);
}

}  // namespace
}  // namespace korvel::test
