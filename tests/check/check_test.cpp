// korvel-base check: the built tool on a dish base with one fault of each
// kind planted among clean recipes, its JSON and its exit statuses.
#include "dishbase.h"
#include "support/programrun.h"

#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <unistd.h>
#include <map>
#include <set>

using namespace korvel::test;

namespace {

// Ten values to a line's composition. Dishes and semi-finished products carry kFactors, the
// products themselves kMeat or kOnion.
const QStringList kFactors = {"100", "100", "100", "100", "100", "100", "100", "100", "100", "100"};
const QStringList kMeat = {"20", "5", "4", "1", "2", "1", "1", "0", "0", "0"};
const QStringList kOnion = {"10", "1", "0", "1", "0", "0", "0", "3", "1", "1"};

// The default key is the base's own offset, so the tool can read what DishBase wrote; ExitStatuses
// passes other keys, among them one that is no number.
QProcessEnvironment toolEnv(const QString& key = QString::number(DishBase::kKeyOffset)) {
    QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
    e.insert(QStringLiteral("KORVEL_FIELDKEY"), key);
    // The settings of whoever runs the tests stay out of it.
    e.insert(QStringLiteral("XDG_CONFIG_HOME"), QDir::tempPath() + "/korvel-check-test-config");
    return e;
}

ProgramRun runCheck(const QStringList& args, const QProcessEnvironment& env = toolEnv()) {
    return runProgram(QStringLiteral(KORVEL_BIN_DIR "/korvel-base"), QStringList{"check"} + args,
                      env, 60000);
}

// A clean recipe: a dish, a semi-finished product with two products, a
// product of its own.
QList<Line> cleanRecipe(const QString& code, int kind = 1) {
    // The masses have to agree for the recipe to be clean: 100 of meat and 50 of onion make the
    // 150 that pfx0002 yields, and 150 with the 100 of onion directly under bld0001 make the
    // dish's 250. The onion occurs twice on purpose: one product under two parents is no fault.
    return {dishLine(code, "250", kFactors, kind, code),
            itemLine(code, "pfx0002", "bld0001", "0", kFactors, "Фарш", "150"),
            itemLine(code, "pro0010", "pfx0002", "100", kMeat, "Мясо"),
            itemLine(code, "pro0011", "pfx0002", "50", kOnion, "Лук"),
            itemLine(code, "pro0011", "bld0001", "100", kOnion, "Лук")};
}

// A recipe of one dish and one product; change() plants the fault.
QList<Line> recipe(const QString& code, const std::function<void(QList<Line>&)>& change,
                   int kind = 1) {
    // The callbacks rely on this order: l[0] is the dish's row and l[1] the product's. The
    // product's 100 equals the dish's yield, so the recipe has no fault until change() plants one.
    QList<Line> lines = {dishLine(code, "100", kFactors, kind, code),
                         itemLine(code, "pro0010", "bld0001", "100", kMeat, "Мясо")};
    change(lines);
    return lines;
}

// A null code and an empty one differ: null stands for a finding of the group, while an empty code
// belongs to the recipe whose l1 is NULL.
struct Planted {
    const char* group;
    const char* code;  // nullptr: a finding of the group itself
    const char* kind;
    const char* severity;
};

// One fault of each kind, with the recipe (or group) it is planted in.
const Planted kPlanted[] = {
    {"Пустая", nullptr, "group_without_table", "reply"},
    {"Пропавшая", nullptr, "table_missing", "reply"},
    {"Супы", "", "recipe_not_found", "reply"},
    {"Супы", "Только блюдо", "no_products", "reply"},
    {"Супы", "Без блюда", "structure_undefined", "reply"},
    {"Супы", "Вид пять", "unsupported_documentation", "reply"},
    {"Супы", "Плохой код", "bad_scrambled_group", "reply"},
    {"Супы", "Сирота", "product_missing", "reply"},
    {"Супы", "Круг", "never_folds", "reply"},
    {"Супы", "Буквы", "number_unreadable", "reply"},
    {"Супы", "Огромное", "overflow", "reply"},
    {"Супы", "Без массы", "division_by_zero", "reply"},
    {"Супы", "Пустой полуфабрикат", "zero_by_zero", "none"},
    {"Супы", "Без выхода", "yield_missing", "reply"},
    {"Супы", "Без состава", "composition_missing", "reply"},
    {"Супы", nullptr, "group_listed_twice", "reply"},
    {"Супы", nullptr, "bad_scrambled_group", "reply"},  // an l1 that cannot be asked for
    {"Супы", "Чужой код", "other", "reply"},
    {"Крупы", nullptr, "table_for_two_groups", "none"},
    {"Каши", "овсянка ", "ambiguous_dish_names", "reply"},
    {"Крупы", "овсянка ", "ambiguous_dish_names", "reply"},  // the same table
};

class PlantedBase : public ::testing::Test {
protected:
    // The order of the groups matters. "Супы" is listed twice and the first line wins, so its
    // recipes come from Soups and not from Porridge. "Porridge" and "porridge" differ in case only
    // and mean one table, which "Каши" and "Крупы" therefore share. No table is ever added under
    // the name Nowhere.
    void SetUp() override {
        base.addGroup("Супы", "Soups");
        base.addGroup("Пустая", QVariant());
        base.addGroup("Пропавшая", "Nowhere");
        base.addGroup("Каши", "Porridge");
        base.addGroup("Крупы", "porridge");
        base.addGroup("Супы", "Porridge");
        base.addGroup("Вторые", "Mains");

        // Clean recipes stand before and after the faulty ones, so a fault that spilled over to a
        // neighbour would show up as a clean recipe flagged.
        QList<Line> soups = cleanRecipe("Борщ") + cleanRecipe("Щи", 2);
        // Every row gets the NULL, as the rows of a recipe belong together by l1; changing one row
        // alone would leave the other in a different recipe.
        soups += recipe("", [](QList<Line>& l) {
            for (Line& line : l) line.raw(1, QVariant());
        });
        soups += recipe("Только блюдо", [](QList<Line>& l) { l.removeLast(); });
        soups += recipe("Без блюда", [](QList<Line>& l) { l.removeFirst(); });
        soups += recipe("Вид пять", [](QList<Line>& l) { l[0].set(4, "5"); });
        soups += recipe("Плохой код", [](QList<Line>& l) { l[1].raw(20, "9999"); });
        // The added row hangs under pfx0009, which no row of this recipe defines.
        soups += recipe("Сирота", [](QList<Line>& l) {
            l.append(itemLine("Сирота", "pro0012", "pfx0009", "20", kOnion, "Лук"));
        });
        // pfx0002 lies in pfx0003 and pfx0003 in pfx0002, so neither ever reaches bld0001, and the
        // onion below them has no way up to the dish.
        soups += recipe("Круг", [](QList<Line>& l) {
            l.append(itemLine("Круг", "pfx0002", "pfx0003", "0", kFactors, "А", "10"));
            l.append(itemLine("Круг", "pfx0003", "pfx0002", "0", kFactors, "Б", "10"));
            l.append(itemLine("Круг", "pro0012", "pfx0003", "10", kOnion, "Лук"));
        });
        // This is the netto of the second row. JsonSchema and the text report's test look for this
        // very place, position 2, pro0010 and l18, so a change here has to be made there too.
        soups += recipe("Буквы", [](QList<Line>& l) { l[1].set(18, "много"); });
        // A 1 with 307 zeros is still a number that a double can hold (its limit is about
        // 1.8e308), so the text itself is readable; a hundred times as much is beyond the limit.
        // That keeps this fault apart from number_unreadable.
        soups += recipe("Огромное", [](QList<Line>& l) {
            l[1].set(23, composition({QString(307, QLatin1Char('0')).prepend(QLatin1Char('1')), "5",
                                      "0", "0", "2", "0", "0", "0", "0", "0"}));
        });
        // The recipe's only product gets a netto of 0, so there is no mass at all to divide by.
        soups += recipe(
            "Без массы",
            [](QList<Line>& l) { l[1] = itemLine("Без массы", "pro0010", "bld0001", "0", kMeat); },
            2);
        // Here the product keeps its netto of 100 and only an added semi-finished product is
        // empty: nothing lies under it and its yield is 0. That is zero by zero in one part of the
        // dish, hence the severity "none" where the recipe above has "reply".
        soups += recipe(
            "Пустой полуфабрикат",
            [](QList<Line>& l) {
                l.append(itemLine("Пустой полуфабрикат", "pfx0002", "bld0001", "0", kFactors,
                                  "Ничего", "0"));
            },
            2);
        soups += recipe("Без выхода", [](QList<Line>& l) { l[0].set(2, ""); });
        soups += recipe("Без состава", [](QList<Line>& l) { l[1].set(23, ""); });
        // An l1 that cannot be read gives no code to report, so the finding belongs to the group
        // and has a null code in kPlanted. Both rows are changed, or the other would remain as a
        // recipe without its dish or its product.
        soups += recipe("Испорченное имя", [](QList<Line>& l) {
            for (Line& line : l) line.raw(1, "01x2");
        });
        // The other recipes use the prefixes pro, pfx and bld; this product has none of them.
        soups += recipe("Чужой код", [](QList<Line>& l) { l[1].set(15, "abc0010"); });
        soups += cleanRecipe("Солянка");
        base.addTable("Soups", soups);
        // "Овсянка" and "овсянка " differ only in case and in the blank at the end, too little to
        // tell the dishes apart. The finding names the second of them, once for each group that
        // shares the table.
        base.addTable("Porridge",
                      cleanRecipe("Овсянка") + cleanRecipe("овсянка ") + cleanRecipe("Гречка", 2));
        base.addTable("Mains", cleanRecipe("Котлета") + cleanRecipe("Плов", 2));
        // A fatal failure in SetUp() keeps the test's body from running, so no test goes on
        // without its base.
        ASSERT_TRUE(base.open());
    }

    DishBase base;
};

// Output that is no JSON fails the test here and gives an empty object, so the caller's further
// checks run on missing keys instead of stopping.
QJsonObject parsed(const ProgramRun& run) {
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(run.out, &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << error.errorString().toStdString();
    return doc.object();
}

}  // namespace

// Every planted fault is found, with its kind and severity, in its recipe or
// group; no clean recipe is named; the exit status says a reply changes.
TEST_F(PlantedBase, FindsEachPlantedFaultAndNothingElse) {
    const ProgramRun run = runCheck({"--json", "--dir=" + base.dataDir(), "--progress=none"});
    ASSERT_EQ(run.status, 1) << run.errText().toStdString();
    const QJsonObject report = parsed(run);
    // For looking at the whole report by hand: set DUMP in the environment of the test.
    if (qEnvironmentVariableIsSet("DUMP")) std::fputs(run.out.constData(), stderr);

    // (group, code or "-" for the group's own) -> kinds found
    std::map<std::pair<QString, QString>, std::set<QString>> found;
    for (const QJsonValue& v : report["findings"].toArray()) {
        const QJsonObject f = v.toObject();
        // A null code read with toString() would be an empty string and fall together with the
        // recipe whose l1 is NULL, so the group's own findings get "-" instead.
        const QString code = f["code"].isNull() ? QStringLiteral("-") : f["code"].toString();
        // Kind and severity are compared as one text, such as "never_folds/reply". The set holds
        // it once however many rows of a recipe report it.
        found[{f["group"].toString(), code}].insert(f["kind"].toString() + "/" +
                                                    f["severity"].toString());
    }
    std::set<std::pair<QString, QString>> planted;
    for (const Planted& p : kPlanted) {
        const std::pair<QString, QString> key{QString::fromUtf8(p.group),
                                              p.code ? QString::fromUtf8(p.code) : "-"};
        planted.insert(key);
        const QString expected = QString::fromUtf8(p.kind) + "/" + p.severity;
        // Looking up a missing key adds an empty set to the map. That does no harm to the loop
        // below, since the key is already among the planted ones.
        EXPECT_TRUE(found[key].count(expected))
            << "not found: " << expected.toStdString() << " in " << key.first.toStdString() << " / "
            << key.second.toStdString() << "; found: "
            << QStringList(found[key].begin(), found[key].end()).join(", ").toStdString();
    }
    // Only the recipe or group is compared here, not the kind: a planted recipe may show further
    // kinds beside the expected one.
    for (const auto& [key, kinds] : found)
        EXPECT_TRUE(planted.count(key))
            << "a clean recipe flagged: " << key.first.toStdString() << " / "
            << key.second.toStdString() << ": " << kinds.begin()->toStdString();

    // Six groups: the second "Супы" line is not served (the first one wins);
    // the two without a table have no recipes, "Крупы" has those of "Каши".
    EXPECT_EQ(report["groups"].toInt(), 6);
    // Soups holds 18 recipes, but the one with the unreadable l1 is a finding of its group and not
    // a recipe, which leaves 17. Then come 3 for "Каши", the same 3 again for "Крупы" and 2 for
    // "Вторые", 25 in all.
    EXPECT_EQ(report["recipes"].toInt(), 17 + 3 + 3 + 2);
}

// The document's keys and types, null where a key does not apply, and the
// counts by kind add up to the findings.
TEST_F(PlantedBase, JsonSchema) {
    const ProgramRun run = runCheck({"--json", "--dir=" + base.dataDir(), "--progress=none"});
    const QJsonObject report = parsed(run);
    // The list needs a name: begin() and end() must come from the same list, and two calls of
    // keys() would give two.
    const QStringList reportKeys = report.keys();
    EXPECT_EQ(
        QSet<QString>(reportKeys.begin(), reportKeys.end()),
        (QSet<QString>{"base", "groups", "recipes", "faulty", "by_kind", "findings", "kinds"}));
    EXPECT_EQ(report["base"].toString(), base.file());
    EXPECT_TRUE(report["faulty"].isDouble());

    QSet<QString> kindNames;
    for (const QJsonValue& v : report["kinds"].toArray()) {
        const QJsonObject k = v.toObject();
        EXPECT_FALSE(k["title"].toString().isEmpty());
        EXPECT_TRUE(
            QRegularExpression("^[a-z]+(_[a-z]+)*$").match(k["kind"].toString()).hasMatch());
        kindNames.insert(k["kind"].toString());
    }
    // "kinds" describes the kinds a finding may have, so each planted one must be there; further
    // down each finding's kind is looked up in the same set.
    for (const Planted& p : kPlanted) EXPECT_TRUE(kindNames.contains(QString::fromUtf8(p.kind)));

    std::map<QString, int> counted;
    const QSet<QString> keys{"group", "recipe",   "code",    "kind",  "severity",
                             "text",  "position", "product", "column"};
    for (const QJsonValue& v : report["findings"].toArray()) {
        const QJsonObject f = v.toObject();
        const QStringList findingKeys = f.keys();
        EXPECT_EQ(QSet<QString>(findingKeys.begin(), findingKeys.end()), keys);
        EXPECT_TRUE(kindNames.contains(f["kind"].toString()));
        EXPECT_TRUE(f["severity"] == "reply" || f["severity"] == "none");
        EXPECT_TRUE(f["group"].isString() && f["text"].isString());
        EXPECT_TRUE(f["position"].isNull() || f["position"].isDouble());
        for (const char* key : {"recipe", "code", "product", "column"})
            EXPECT_TRUE(f[key].isNull() || f[key].isString()) << key;
        // A recipe's name comes with its code; a group's own finding has neither.
        EXPECT_EQ(f["recipe"].isNull(), f["code"].isNull());
        ++counted[f["kind"].toString()];
    }
    const QJsonObject byKind = report["by_kind"].toObject();
    // Equal sizes mean that by_kind has no entry beyond the kinds found, not even one with a count
    // of 0; the loop then compares each count.
    EXPECT_EQ(byKind.size(), qsizetype(counted.size()));
    for (const auto& [kind, count] : counted)
        EXPECT_EQ(byKind[kind].toInt(), count) << kind.toStdString();

    // Where the row to mend is known, the tool names it: the unreadable
    // netto is row 2's l18, product pro0010.
    bool located = false;
    for (const QJsonValue& v : report["findings"].toArray()) {
        const QJsonObject f = v.toObject();
        if (f["code"] == "Буквы" && f["kind"] == "number_unreadable") {
            EXPECT_EQ(f["position"].toInt(), 2);
            EXPECT_EQ(f["product"].toString(), "pro0010");
            EXPECT_EQ(f["column"].toString(), "l18");
            located = true;
        }
    }
    // Without this the test would pass when the finding is missing, as the checks in the loop
    // would never run.
    EXPECT_TRUE(located);
}

namespace {

// One clean group, for the runs whose outcome is the status alone.
class CleanBase : public ::testing::Test {
protected:
    // "Супы" is left out of these groups, which is what makes --group=Супы an unknown group in
    // ExitStatuses.
    void SetUp() override {
        base.addGroup("Вторые", "Mains");
        base.addGroup("Каши", "Porridge");
        base.addTable("Mains", cleanRecipe("Котлета") + cleanRecipe("Плов", 2));
        base.addTable("Porridge", cleanRecipe("Овсянка") + cleanRecipe("Гречка", 2));
        ASSERT_TRUE(base.open());
    }
    DishBase base;
};

}  // namespace

TEST_F(CleanBase, ExitStatuses) {
    const QString dir = "--dir=" + base.dataDir();
    QTemporaryDir other;
    // The tool looks for DB/bl_base.mdb below --dir, so the junk needs the same place to be opened
    // at all.
    QDir().mkpath(other.path() + "/DB");
    QFile junk(other.path() + "/DB/bl_base.mdb");
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    // The file exists and can be read, so what the tool refuses is its content; the case "no base"
    // covers the missing file.
    junk.write(QByteArray(4096, 'x'));
    // Closing writes out what QFile still buffers; the tool is another process and reads only what
    // has reached the file.
    junk.close();
    // The statuses are those of sysexits.h: 64 for wrong usage, 66 for an input that cannot be
    // opened, 78 for a wrong configuration.
    const struct {
        const char* what;
        QStringList args;
        QString key;
        int status;
        const char* said;  // on standard error
    } cases[] = {
        {"clean", {dir}, QString::number(DishBase::kKeyOffset), 0, ""},
        {"no base", {"--dir=" + other.path() + "/nowhere"}, "137", 66, "No such file"},
        {"not Jet", {"--dir=" + other.path()}, "137", 66, "not a Jet database"},
        {"FieldKey no number", {dir}, "abc", 78, "FieldKey"},
        {"unknown option", {dir, "--bogus"}, "137", 64, "unknown option --bogus"},
        {"an argument", {dir, "extra"}, "137", 64, "unexpected argument"},
        {"bad progress", {dir, "--progress=often"}, "137", 64, "often"},
        {"unknown group", {dir, "--group=Супы"}, "137", 64, "no group \"Супы\""},
    };
    for (const auto& c : cases) {
        const ProgramRun run = runCheck(c.args, toolEnv(c.key));
        EXPECT_EQ(run.status, c.status) << c.what << ": " << run.errText().toStdString();
        EXPECT_TRUE(run.errText().contains(QString::fromUtf8(c.said)))
            << c.what << ": " << run.errText().toStdString();
    }
}

// Without the right to read the base: 77. Root reads every file, so the tool
// runs as nobody there.
TEST_F(CleanBase, PermissionDenied) {
    QStringList prefix;
    if (::geteuid() == 0) {
        if (!QFile::exists("/usr/bin/setpriv")) GTEST_SKIP() << "root without setpriv";
        // setpriv takes its own options first and then the program, so the tool's path ends the
        // prefix and the arguments of check can follow it. An empty prefix means that the tool is
        // started directly.
        prefix = {"--reuid=nobody", "--regid=nogroup", "--clear-groups",
                  QStringLiteral(KORVEL_BIN_DIR "/korvel-base")};
    }
    // nobody must be able to enter the directory, or the refusal would come from there and not
    // from the base's file.
    ASSERT_EQ(::chmod(QFile::encodeName(base.dataDir()).constData(), 0755), 0);
    // Mode 0 takes the right to read from the owner as well, so the test also works for an
    // ordinary user who owns the file.
    ASSERT_EQ(::chmod(QFile::encodeName(base.file()).constData(), 0), 0);
    const QStringList args{"check", "--dir=" + base.dataDir()};
    const ProgramRun run =
        prefix.isEmpty()
            ? runProgram(QStringLiteral(KORVEL_BIN_DIR "/korvel-base"), args, toolEnv())
            : runProgram("/usr/bin/setpriv", prefix + args, toolEnv());
    EXPECT_EQ(run.status, 77) << run.errText().toStdString();
    EXPECT_TRUE(run.errText().contains("Permission denied")) << run.errText().toStdString();
}

// The text form: the summary table, then each recipe with its findings;
// --group limits the check to one group; progress lines end with all done.
TEST_F(PlantedBase, TextReportGroupAndProgress) {
    const ProgramRun text = runCheck({"--dir=" + base.dataDir()});
    EXPECT_EQ(text.status, 1);
    const QString out = text.outText();
    EXPECT_TRUE(out.contains(QRegularExpression("kind +severity +count +first recipes")));
    // The line break at the start ties the kind to the beginning of its line in the table; the
    // recipe after the count is the one the fault was planted in.
    EXPECT_TRUE(out.contains(QRegularExpression("\nnumber_unreadable +reply +1  Супы / Буквы\n")))
        << out.toStdString();
    EXPECT_TRUE(
        out.contains("\nСупы / Буквы:\n  number_unreadable [reply] position 2 pro0010 l18: "))
        << out.toStdString();
    EXPECT_TRUE(text.err.isEmpty()) << text.errText().toStdString();  // not a terminal

    // "Каши" has the ambiguous name among its three recipes, a fault that changes a reply, so the
    // status is 1 here too.
    const ProgramRun one =
        runCheck({"--json", "--dir=" + base.dataDir(), "--group=Каши", "--progress=lines"});
    EXPECT_EQ(one.status, 1);
    const QJsonObject report = parsed(one);
    EXPECT_EQ(report["groups"].toInt(), 1);
    EXPECT_EQ(report["recipes"].toInt(), 3);
    for (const QJsonValue& f : report["findings"].toArray())
        EXPECT_EQ(f["group"].toString(), "Каши");
    const QStringList lines = one.errText().split('\n', Qt::SkipEmptyParts);
    ASSERT_FALSE(lines.isEmpty());
    EXPECT_EQ(lines.first(), "progress 0 3");
    EXPECT_EQ(lines.last(), "progress 3 3");
    // The total stays 3 in every line and the count never passes it.
    for (const QString& line : lines)
        EXPECT_TRUE(QRegularExpression("^progress [0-3] 3$").match(line).hasMatch())
            << line.toStdString();
}

// On a terminal the progress is one line rewritten in place, taken away
// before the report.
TEST_F(PlantedBase, ProgressLineOnATerminal) {
    if (!QFile::exists("/usr/bin/script")) GTEST_SKIP() << "no script(1) to give a terminal";
    // script runs the command on a terminal of its own. -e hands on the exit status of check, -q
    // leaves out script's own messages, and /dev/null takes the typescript.
    const QString command = QStringLiteral(KORVEL_BIN_DIR "/korvel-base check --dir=") +
                            base.dataDir() + QStringLiteral(" --group=Каши");
    const ProgramRun run =
        runProgram("/usr/bin/script", {"-qec", command, "/dev/null"}, toolEnv(), 60000);
    EXPECT_EQ(run.status, 1) << run.outText().toStdString();
    // Both output streams of the tool end up on the one terminal, so their order can be checked:
    // the last progress line, a return to the line's start, ESC[K to erase it, and at once the
    // report's first words.
    EXPECT_TRUE(run.outText().contains(QRegularExpression(
        "\\rcheck: 3 of 3 recipes, \\d+ a second, 0 s left\\x1b\\[K\\r\\x1b\\[KDish base ")))
        << run.outText().toStdString();
}

// The demo base that korvel-base demo writes has no finding.
TEST(DemoBase, IsClean) {
    QTemporaryDir dir;
    // One environment for both runs: the demo base is written with the same key that check then
    // reads it with.
    const QProcessEnvironment env = toolEnv();
    ASSERT_EQ(
        runProgram(QStringLiteral(KORVEL_BIN_DIR "/korvel-base"), {"demo", dir.path()}, env).status,
        0);
    const ProgramRun run = runCheck({"--json", "--dir=" + dir.path()}, env);
    EXPECT_EQ(run.status, 0) << run.outText().toStdString();
    const QJsonObject report = parsed(run);
    // The count shows that the recipes were really read; an empty list of findings alone would
    // also come from a base without any.
    EXPECT_EQ(report["recipes"].toInt(), 21);
    EXPECT_TRUE(report["findings"].toArray().isEmpty()) << run.outText().toStdString();
}
