// korvel-base demo [--source DIR] DIR
//
// Writes DIR/DB/bl_base.mdb and DIR/DB/fiz_norm.mdb from data/demo: the dish
// base in its stored form (docs/dish-base.md), scrambled with the
// installation's FieldKey, and the norms base as its JSON gives it.
#include "commands.h"
#include "spec/jsonspec.h"

#include "base/environment.h"
#include "base/installpaths.h"
#include "base/numbers.h"
#include "jet/jetwriter.h"
#include "jetwire/scrambledform.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>
#include <cstdio>
#include <optional>

namespace {

// Builds the two demo bases from readable JSON and writes them as Jet files. demoCommand finds the
// sources and the key, builds both databases in memory and only then writes them. For the dish
// base, buildDishBase makes one table per group, and DishBaseBuilder flattens each nested recipe
// into rows of 28 columns that name their parent row by its code. The key offset has to be in
// env() before the first row is built, because the rows are scrambled as they are made.
constexpr char kHelp[] =
    "usage: korvel-base demo [--source DIR] DIR\n"
    "\n"
    "Writes the demo bases DIR/DB/bl_base.mdb (a small dish base: five groups,\n"
    "twenty-one recipes) and DIR/DB/fiz_norm.mdb (norms for men and women) from\n"
    "the readable sources dish-base.json and fiz_norm.json. The dish tables' text\n"
    "is scrambled with the installation's FieldKey (KORVEL_FIELDKEY, or korvel.conf\n"
    "beside the program), so a server with the same key reads them.\n"
    "\n"
    "The sources are looked for in --source DIR, $KORVEL_DEMO_DATA, share/korvel/demo\n"
    "beside the program's folder (a build tree), and the installation's\n"
    "share/korvel/demo.\n";

constexpr char kExitStatus[] = "Exit status: 0 written; 1 failed; 64 a bad command line.\n";

struct DemoOptions : CommandFlags {
    QString source;
};

const korvel::Option<DemoOptions> kOptions[] = {
    helpOption<DemoOptions>(),
    {{"source", 0, "DIR", "the folder of the demo sources (the only one looked in)"},
     [](DemoOptions& o, const QString& v) {
         // Refused here because findSources takes an empty string as "no --source given" and would
         // go on to search the other folders.
         if (v.isEmpty()) return QStringLiteral("an empty folder");
         o.source = v;
         return QString();
     }},
};

void fail(const QString& text) {
    std::fprintf(stderr, "korvel-base demo: %s\n", text.toUtf8().constData());
}

// Gives the first candidate folder that holds dish-base.json, or an empty string when none does.
// fiz_norm.json is not looked for here; if it is absent, demoCommand fails on opening it.
QString findSources(const QString& given) {
    QStringList candidates;
    if (!given.isEmpty()) candidates << given;
    // Unlike --source, this folder does not end the search: when it lacks the file, the ones below
    // are still tried.
    if (qEnvironmentVariableIsSet("KORVEL_DEMO_DATA"))
        candidates << qEnvironmentVariable("KORVEL_DEMO_DATA");
    const QString bin = QCoreApplication::applicationDirPath();
    candidates << bin + QStringLiteral("/../share/korvel/demo")
               << korvel::installedDataDir() + QStringLiteral("/demo");
    for (const QString& c : candidates) {
        if (QFileInfo::exists(c + QStringLiteral("/dish-base.json"))) return QDir::cleanPath(c);
        if (!given.isEmpty()) break;  // a folder named on the command line is the only one tried
    }
    return QString();
}

// On failure the result is empty and *error holds the path and a reason, ready to print.
std::optional<QJsonObject> readJson(const QString& path, QString* error) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        *error = path + QStringLiteral(": ") + f.errorString();
        return std::nullopt;
    }
    QJsonParseError parse;
    QJsonDocument doc = QJsonDocument::fromJson(f.readAll(), &parse);
    if (parse.error != QJsonParseError::NoError || !doc.isObject()) {
        *error = path + QStringLiteral(": ") + parse.errorString();
        return std::nullopt;
    }
    return doc.object();
}

// The composition list has 98 places (docs/dish-base.md). Product rows carry
// amounts; dish and semi-finished rows per-cent factors.
constexpr int kPlaces = 98;

// Places of the values the catalog gives, per 100 g of product.
enum Place {
    SV = 0,
    Bel = 1,
    BelG = 2,
    BelR = 3,
    Gir = 4,
    GirG = 5,
    GirR = 6,
    MD = 7,
    Kr = 8,
    Kl = 9,
    En = 38,
    Voda = 39,
    // These four places repeat the values of BelG, BelR, GirG and GirR; productAmounts sets each
    // pair together, and they must stay equal.
    BelG2 = 40,
    BelR2 = 41,
    GirG2 = 45,
    GirR2 = 46,
};

QString number(double v) {
    // Four decimals are plenty for grams and keep the plain form (no exponent).
    double rounded = std::round(v * 10000.0) / 10000.0;
    // A value such as -0.00001 rounds to -0.0, which compares equal to 0 and is replaced, so no
    // minus sign gets written.
    return korvel::writeNumber(rounded == 0 ? 0.0 : rounded);
}

// A value is found by its place in the list, so zeros are written out and never skipped.
QString joinList(const QList<double>& values) {
    QStringList parts;
    for (double v : values) parts << number(v);
    return parts.join(QStringLiteral("<Str>"));
}

// Scales the catalog's figures per 100 g to netto grams. With netto 50 the factor k is 0.5, so
// voda 80 and bel 4 give Voda 40, SV 50 - 40 = 10 and Bel 2. A figure the catalog entry lacks
// reads as 0.
QList<double> productAmounts(const QJsonObject& per100, double netto) {
    QList<double> v(kPlaces, 0.0);
    const double k = netto / 100.0;
    const bool animal = per100[QStringLiteral("animal")].toBool();
    const double bel = per100[QStringLiteral("bel")].toDouble() * k;
    const double gir = per100[QStringLiteral("gir")].toDouble() * k;
    const double voda = per100[QStringLiteral("voda")].toDouble() * k;
    v[SV] = netto - voda;
    v[Bel] = bel;
    // The animal flag puts the whole amount on one side, so BelG + BelR always equals Bel; the
    // same holds for Gir below.
    v[BelG] = v[BelG2] = animal ? bel : 0;
    v[BelR] = v[BelR2] = animal ? 0 : bel;
    v[Gir] = gir;
    v[GirG] = v[GirG2] = animal ? gir : 0;
    v[GirR] = v[GirR2] = animal ? 0 : gir;
    v[MD] = per100[QStringLiteral("md")].toDouble() * k;
    v[Kr] = per100[QStringLiteral("kr")].toDouble() * k;
    v[Kl] = per100[QStringLiteral("kl")].toDouble() * k;
    v[En] = per100[QStringLiteral("en")].toDouble() * k;
    v[Voda] = voda;
    return v;
}

QList<double> factors(const QJsonObject& given) {
    // Every place starts at 100 per cent, so a recipe without factors keeps its amounts; {"Bel":
    // 94} changes place 1 alone.
    QList<double> v(kPlaces, 100.0);
    for (int p = 16; p <= 23; ++p) v[p] = 0;  // places that carry nothing
    // Only places 0 to 9 can be given by name. Other keys are ignored without an error, and places
    // 38 to 46 stay at 100.
    static const QList<QPair<QString, int>> names = {
        {QStringLiteral("SV"), SV},     {QStringLiteral("Bel"), Bel},
        {QStringLiteral("BelG"), BelG}, {QStringLiteral("BelR"), BelR},
        {QStringLiteral("Gir"), Gir},   {QStringLiteral("GirG"), GirG},
        {QStringLiteral("GirR"), GirR}, {QStringLiteral("MD"), MD},
        {QStringLiteral("Kr"), Kr},     {QStringLiteral("Kl"), Kl}};
    // The contains test is needed because a missing key would read as 0 and wipe out the default
    // of 100.
    for (const auto& [name, place] : names)
        if (given.contains(name)) v[place] = given[name].toDouble();
    return v;
}

// Turns recipes from JSON into table rows, one recipe at a time. The catalog and version serve the
// whole base, while the recipe code and the two counters belong to the current recipe and are
// reset by addRecipe, so one builder can serve all groups. Rows go straight into the caller's
// list: after a false return it may hold part of a recipe.
class DishBaseBuilder {
public:
    DishBaseBuilder(const QJsonObject& catalog, const QString& version)
        : m_catalog(catalog), m_version(version) {}

    // Set when addRecipe returns false; it has no meaning after a true return.
    QString error;

    // The rows of one recipe, dish row first, then each item before its own
    // items.
    bool addRecipe(const QJsonObject& r, QList<korvel::jet::Row>* rows) {
        m_recipe = r[QStringLiteral("code")].toString();
        // Both counters restart for each recipe, so ids and semi codes are unique within a recipe
        // and not across the table. Semi codes begin at 2, the dish itself being bld0001.
        m_nextSemi = 2;
        m_nextId = 1;
        Row dish = blank();
        // A recipe without a name goes by its code, and one without a short name by its name.
        const QString name = r[QStringLiteral("name")].toString(m_recipe);
        dish[2] = code(r[QStringLiteral("yield")].toString());
        dish[3] = code(r[QStringLiteral("number")].toString());
        dish[4] = code(QString::number(r[QStringLiteral("kind")].toInt(1)));
        // Replaces the "0" that blank() put here; a recipe without a kind counts as kind 1.
        dish[7] = code(QStringLiteral("Отпускают в порционной посуде"));
        // Column 13 names the parent row and column 15 the row's own code. The "0" marks the top
        // of the tree, as no row has that code.
        dish[13] = code(QStringLiteral("0"));
        dish[15] = code(QStringLiteral("bld0001"));
        dish[16] = QStringLiteral("0");  // stored plain: "no number in the base"
        dish[17] = QStringLiteral("0");
        dish[18] = QStringLiteral("0");  // the calculation takes the yield
        dish[19] = code(r[QStringLiteral("nd")].toString());
        dish[20] = code(r[QStringLiteral("short")].toString(name));
        dish[21] = code(name);
        dish[22] = code(QStringLiteral("1"));
        dish[23] = code(joinList(factors(r[QStringLiteral("factors")].toObject())));
        dish[25] = QStringLiteral("0");
        rows->append(finish(dish));
        // Must be the same code as in column 15 above, or the top items would point to a parent
        // that does not exist.
        return addItems(r[QStringLiteral("items")].toArray(), QStringLiteral("bld0001"), rows);
    }

private:
    using Row = QMap<int, QVariant>;

    // For text that is stored scrambled. Values assigned without it, such as columns 16 to 18 of a
    // dish, are stored plain, so adding or dropping the call changes the stored form.
    static QVariant code(const QString& plain) { return korvel::Set_Code(plain); }

    // Starts a row with the columns that every kind of row shares. Each call uses up an id, so
    // call it once per row and in the order the rows are appended: the dish gets 1, its first item
    // 2.
    Row blank() {
        Row row;
        row[1] = code(m_recipe);
        row[4] = code(QStringLiteral("0"));
        row[5] = code(QStringLiteral("0"));
        row[14] = code(QString::number(m_nextId++));
        row[26] = code(m_version);
        row[27] = code(QStringLiteral("1"));
        return row;
    }

    static korvel::jet::Row finish(const Row& row) {
        korvel::jet::Row out;
        // A column that was never set becomes a null value, so each row has exactly 28 values in
        // the order of l1 to l28. Column numbers count from 1 and the list from 0: column 23 lands
        // at index 22.
        for (int c = 1; c <= 28; ++c) out.append(row.value(c));
        return out;
    }

    // Walks the items depth first. An array is a product, [name, brutto, netto]; anything else is
    // read as a semi object with items of its own. An empty or missing list adds no rows and
    // succeeds.
    bool addItems(const QJsonArray& items, const QString& parent, QList<korvel::jet::Row>* rows) {
        for (const QJsonValue& item : items) {
            if (item.isArray()) {
                const QJsonArray p = item.toArray();
                const QString name = p[0].toString();
                // Tested before the lookup, since an unknown name would give an empty object and a
                // row of zero amounts without complaint.
                if (!m_catalog.contains(name)) {
                    error = QStringLiteral("recipe '%1': product '%2' is not in the catalog")
                                .arg(m_recipe, name);
                    return false;
                }
                const QJsonObject product = m_catalog[name].toObject();
                const double brutto = p[1].toDouble();
                const double netto = p[2].toDouble();
                const QString number = QString::number(product[QStringLiteral("code")].toInt());
                Row row = blank();
                row[3] = code(QString());
                row[13] = code(parent);
                // Code 57 becomes pro0057 here and stays 57 in column 16. Padding never cuts, so a
                // code of five digits is kept whole.
                row[15] = code(QStringLiteral("pro") + number.rightJustified(4, u'0'));
                row[16] = code(number);
                row[17] = code(korvel::writeNumber(brutto));
                // A few quantities are kept with a decimal point, as older
                // programs of the suite wrote them; the readers take both.
                QString nettoText = korvel::writeNumber(netto);
                // blank() has already raised m_nextId, so the row with id 2 sees 3 here and is the
                // first candidate, then those with ids 5 and 8. A netto of 12,5 becomes 12.5;
                // brutto is left alone.
                if ((m_nextId % 3) == 0) nettoText.replace(u',', u'.');
                row[18] = code(nettoText);
                row[20] = code(name);
                row[21] = code(name);
                row[23] = code(joinList(productAmounts(product, netto)));
                row[25] = QString();
                rows->append(finish(row));
                continue;
            }
            const QJsonObject semi = item.toObject();
            const QString name = semi[QStringLiteral("semi")].toString();
            // The number is taken before the recursion below, so the first semi is pfx0002 and one
            // nested directly in it pfx0003.
            const QString kod =
                QStringLiteral("pfx") + QString::number(m_nextSemi++).rightJustified(4, u'0');
            Row row = blank();
            row[2] = code(semi[QStringLiteral("yield")].toString());
            row[13] = code(parent);
            row[15] = code(kod);
            row[16] = QStringLiteral("0");
            row[17] = QStringLiteral("0");
            row[18] = code(korvel::writeNumber(semi[QStringLiteral("netto")].toDouble()));
            row[20] = code(name);
            row[21] = code(name);
            row[23] = code(joinList(factors(semi[QStringLiteral("factors")].toObject())));
            // Differs by kind of row: "1" for a semi, "0" for the dish, an empty text for a
            // product.
            row[25] = QStringLiteral("1");
            rows->append(finish(row));
            // The semi's own row is already in the list, so a parent comes before its items. A
            // failure at any depth ends the whole walk.
            if (!addItems(semi[QStringLiteral("items")].toArray(), kod, rows)) return false;
        }
        return true;
    }

    QJsonObject m_catalog;
    QString m_version;
    QString m_recipe;
    int m_nextSemi = 2;
    int m_nextId = 1;
};

// Fills db with Base_ID and one table per group. It stops at the first recipe that cannot be
// built; db then holds only part of the base and must not be written.
bool buildDishBase(const QJsonObject& source, korvel::jet::Database* db, QString* error) {
    using korvel::jet::ColumnType;
    korvel::jet::Table groups;
    groups.name = QStringLiteral("Base_ID");
    groups.columns = {{QStringLiteral("BD_Name"), ColumnType::Text},
                      {QStringLiteral("BD_Table"), ColumnType::Text}};
    // The list takes a copy, so rows added later go to db->tables[0] and not to this local. It has
    // to be appended first to have index 0.
    db->tables.append(groups);
    DishBaseBuilder builder(source[QStringLiteral("catalog")].toObject(),
                            source[QStringLiteral("version")].toString());
    for (const QJsonValue& g : source[QStringLiteral("groups")].toArray()) {
        const QJsonObject group = g.toObject();
        korvel::jet::Table table;
        table.name = group[QStringLiteral("table")].toString();
        // The columns must match the 28 values that finish() gives. l23 is a Memo because its list
        // of 98 values has 97 separators of 5 characters, 485 in all, and a Jet text column ends
        // at 255.
        for (int c = 1; c <= 28; ++c)
            table.columns.append(
                {QStringLiteral("l%1").arg(c), c == 23 ? ColumnType::Memo : ColumnType::Text});
        for (const QJsonValue& r : group[QStringLiteral("recipes")].toArray()) {
            if (!builder.addRecipe(r.toObject(), &table.rows)) {
                *error = builder.error;
                return false;
            }
        }
        db->tables[0].rows.append({group[QStringLiteral("name")].toString(), table.name});
        db->tables.append(table);
    }
    return true;
}

}  // namespace

int demoCommand(const QStringList& arguments) {
    DemoOptions options;
    QStringList args;
    if (const QString fault = korvel::parseOptions(kOptions, arguments, options, &args);
        !fault.isEmpty())
        return usageError("demo", fault);
    if (options.help) return printHelp(kHelp, korvel::optionsHelp(kOptions), kExitStatus);
    // Exactly one argument may remain after the options; args[0] further down relies on it.
    if (const int status = checkArguments("demo", args, 1, 1, "DIR")) return status;
    const QString sources = findSources(options.source);
    if (sources.isEmpty()) {
        fail(
            QStringLiteral("the demo sources (dish-base.json, fiz_norm.json) were not found; "
                           "give their folder with --source"));
        return 1;
    }
    QString keySource;
    QString keyUnreadable;
    const std::optional<QString> key = korvel::loadFieldKeyText(&keySource, &keyUnreadable);
    // Empty both when no key was found and when its text is not a number; the messages below tell
    // these cases apart.
    const std::optional<int> offset = key ? korvel::keyOffsetFromText(*key) : std::nullopt;
    if (!offset) {
        fail(key ? QStringLiteral("the FieldKey from %1 is not a number").arg(keySource)
             : !keyUnreadable.isEmpty()
                 ? QStringLiteral("FieldKey not readable: ") + keyUnreadable
                 : QStringLiteral("no FieldKey is installed (KORVEL_FIELDKEY or korvel.conf)"));
        return 1;
    }
    // Has to come before buildDishBase, which scrambles each row as it makes it.
    korvel::env().KeyOffset = *offset;

    QString error;
    auto dishSource = readJson(sources + QStringLiteral("/dish-base.json"), &error);
    if (!dishSource) {
        fail(error);
        return 1;
    }
    korvel::jet::Database dishBase;
    if (!buildDishBase(*dishSource, &dishBase, &error)) {
        fail(error);
        return 1;
    }
    QFile normsFile(sources + QStringLiteral("/fiz_norm.json"));
    if (!normsFile.open(QIODevice::ReadOnly)) {
        fail(normsFile.fileName() + QStringLiteral(": ") + normsFile.errorString());
        return 1;
    }
    korvel::jet::Database norms;
    if (const auto read = korvel::spec::databaseFromJson(normsFile.readAll(), &norms); !read) {
        fail(normsFile.fileName() + QStringLiteral(": ") + read.error());
        return 1;
    }

    // Nothing is created on disk before this point, so a fault in either source leaves no folder
    // or file behind.
    const QString out = QDir(args[0]).filePath(QStringLiteral("DB"));
    if (!QDir().mkpath(out)) {
        fail(QStringLiteral("cannot create %1").arg(out));
        return 1;
    }
    // The pairs hold pointers, so neither database is copied. Should the second write fail, the
    // first file stays and its path has already been printed.
    for (const auto& [name, db] : {std::pair{QStringLiteral("bl_base.mdb"), &dishBase},
                                   std::pair{QStringLiteral("fiz_norm.mdb"), &norms}}) {
        const QString path = out + u'/' + name;
        if (const auto written = korvel::jet::writeDatabase(*db, path); !written) {
            fail(path + QStringLiteral(": ") + written.error());
            return 1;
        }
        std::printf("%s\n", QDir::cleanPath(path).toUtf8().constData());
    }
    return 0;
}
