// korvel-base recipe DATADIR GROUP RECIPE
#include "commands.h"

#include "base/baserefusal.h"
#include "base/environment.h"
#include "base/failure.h"
#include "base/logstream.h"
#include "base/numbers.h"
#include "base/plainoperator.h"
#include "base/replysink.h"
#include "base/requestcontext.h"
#include "base/settings.h"
#include "db/dbase.h"
#include "net/dispatcher.h"
#include "net/replywriter.h"
#include "recipes/clsprods.h"
#include "recipes/recipe_request.h"
#include "recipes/recipetable.h"

#include <unistd.h>
#include <algorithm>
#include <cstdio>

namespace {

using namespace korvel;

constexpr char kHelp[] =
    "usage: korvel-base recipe DATADIR GROUP RECIPE\n"
    "\n"
    "Reads the recipe RECIPE of the dish group GROUP exactly as the server serves\n"
    "\"$GetHSDishes=GROUP<Str>RECIPE\", and prints its positions (the decoded fields,\n"
    "quantities and composition values, as the calculation left them), the dish\n"
    "totals, and the \"$HSDishes=\" frame the server would send, after any frames of\n"
    "its own (a rejection). DATADIR is the data folder that the server's /DIR: names;\n"
    "the dish base is DATADIR/<Dir_of_Base>/<NameBlBase> of the settings store\n"
    "(DB/bl_base.mdb by default), unscrambled with the installation's FieldKey.\n"
    "\n"
    "The server's log lines go to standard error. A question (the 100-pass\n"
    "question of a recipe that cannot be folded) is answered No, as korveld does.\n";

constexpr char kExitStatus[] =
    "Exit status: 0 served; 1 rejected, the base cannot be opened or the request\n"
    "failed (a damaged table of dish tables); 64 a bad command line.\n";

const korvel::Option<CommandFlags> kOptions[] = {helpOption<CommandFlags>()};

void out(const QString& text) {
    std::fputs((text + QLatin1Char('\n')).toUtf8().constData(), stdout);
    std::fflush(stdout);  // in order with the log lines on standard error
}

void fail(const QString& text) {
    std::fprintf(stderr, "korvel-base recipe: %s\n", text.toUtf8().constData());
}

// A frame as it leaves the server; a CR inside it is shown as a line break.
QString shown(QString frame) {
    // frame is a copy, so the replacement does not touch the caller's text.
    return frame.replace(QChar(13), QLatin1Char('\n'));
}

// Prints the rejections' frames at once and keeps the reply's last frame
// (written as it is) for after the positions and totals.
class PrintingSink : public ReplySink {
public:
    // Runs one frame behind: each call prints the frame before it. After A, B and C, A and B are
    // printed and C waits in last for the caller. The null test skips the first call, when nothing
    // is held yet, while a frame that is empty but not null is still printed.
    void SendCommand(const QString& text) override {
        if (!last.isNull()) out(shown(last));
        last = text;
    }
    QString last;
};

QString quoted(const QString& text) {
    return QLatin1Char('"') + text + QLatin1Char('"');
}

// i is the number shown, counted from 1. One pass over the fields sorts them into two lists: those
// with a place in the composition, and the rest, which describe the product.
void printPosition(int i, const clsProds& p) {
    out(QStringLiteral("Position %1: %2 %3").arg(i).arg(p.kodText(), quoted(p.FullName)));
    QStringList described;
    QStringList composition;
    const auto& fields = prodFields();
    for (int f = 0; f < int(fields.size()); ++f) {
        const ProdField& field = fields[f];
        if (field.place >= 0) {
            // The continue below applies to places of 16 and above too, so those fields are left
            // out of the output altogether instead of falling through to the description.
            if (field.place < 16) composition << field.name + QLatin1Char('=') + p.get(f).toText();
            continue;
        }
        const Cell v = p.get(f);
        if (field.type == ProdFieldType::ReadOnlyInt16) continue;
        // These three have a line of their own below and would otherwise be printed twice.
        if (field.name == QLatin1String("Out") || field.name == QLatin1String("Netto") ||
            field.name == QLatin1String("Brutto"))
            continue;
        // Blank cells and flags that are off are dropped, so the line names just what is set for
        // this product.
        if (v.isBlank() || (v.isFlag() && !v.flag())) continue;
        described << field.name + QStringLiteral(": ") + v.toText();
    }
    out(QStringLiteral("  Out: %1  Netto: %2  Brutto: %3")
            .arg(quoted(p.Out), writeNumber(p.Netto), writeNumber(p.Brutto)));
    if (!described.isEmpty()) out(QStringLiteral("  ") + described.join(QStringLiteral("; ")));
    // Places 0..15 of the composition list, the block the server reads.
    std::sort(composition.begin(), composition.end(), [&](const QString& a, const QString& b) {
        auto place = [&](const QString& s) {
            const QString name = s.section(QLatin1Char('='), 0, 0);
            for (const auto& f : fields)
                if (f.name == name) return f.place;
            return -1;
        };
        return place(a) < place(b);
    });
    out(QStringLiteral("  Composition: ") + composition.join(QLatin1Char(' ')));
}

void printTotals(const RecipeTotals& t) {
    // The values are optionals, so a total that is absent reaches wireNumber() as such and not as
    // a zero.
    const struct {
        const char* name;
        const std::optional<double>& value;
    } named[] = {{"SV", t.sv},   {"Bel", t.bel},   {"BelG", t.belG}, {"BelR", t.belR},
                 {"Gir", t.gir}, {"GirG", t.girG}, {"GirR", t.girR}, {"MD", t.md},
                 {"Kr", t.kr},   {"Kl", t.kl},     {"CGir", t.cGir}, {"CUg", t.cUg}};
    QStringList parts;
    for (const auto& n : named)
        parts << QString::fromLatin1(n.name) + QLatin1Char('=') + wireNumber(n.value);
    out(QStringLiteral("Totals: ") + parts.join(QLatin1Char(' ')));
}

}  // namespace

// Sets up the shared environment, opens the dish base, runs one request through GetHSDishes and
// prints the result. Each step depends on the one before, so a failure up to the request returns
// at once with its reason on standard error.
int recipeCommand(const QStringList& arguments) {
    CommandFlags options;
    QStringList args;
    if (const QString fault = korvel::parseOptions(kOptions, arguments, options, &args);
        !fault.isEmpty())
        return usageError("recipe", fault);
    if (options.help) return printHelp(kHelp, korvel::optionsHelp(kOptions), kExitStatus);
    if (const int status = checkArguments("recipe", args, 3, 3, "DATADIR GROUP RECIPE"))
        return status;
    const QString& dataDir = args[0];
    const QString& group = args[1];
    const QString& recipe = args[2];

    // The declaration order matters: op keeps to log and context to op by pointer, and destruction
    // in reverse order means that neither pointer outlives its target.
    LogStream log(STDERR_FILENO);
    PlainOperator op(&log);  // log lines on standard error; questions answered No
    // The whole run is the tool's request: what it raises goes to op.
    RequestContext context(RequestContext::Asker::Tool, -1, &op);

    QString keySource;
    QString keyUnreadable;
    // A key that is missing and a key that is not a number both leave keyOffset empty, so one test
    // stops the run before the base is opened. keySource and keyUnreadable serve the messages.
    const auto keyText = loadFieldKeyText(&keySource, &keyUnreadable);
    const auto keyOffset = keyText ? keyOffsetFromText(*keyText) : std::nullopt;
    if (!keyOffset) {
        // The cases go from the most to the least that is known: a text was found but is no
        // number, a source could not be read, nothing is set.
        fail(keyText ? QStringLiteral("the FieldKey of %1 is not a number").arg(keySource)
             : !keyUnreadable.isEmpty()
                 ? QStringLiteral("FieldKey not readable: ") + keyUnreadable
                 : QStringLiteral("no FieldKey is set (KORVEL_FIELDKEY or korvel.conf)"));
        return 1;
    }
    // env() is shared state. The calls below are not handed the data folder or the key, so these
    // fields are filled in before the first connection is made.
    Environment& e = env();
    e.KeyOffset = *keyOffset;
    e.DataFolder = nativePath(dataDir);
    e.BaseSubfolder = ReadSetting(SectionData, QStringLiteral("Dir_of_Base"), QStringLiteral("DB"));
    e.DishBaseName =
        ReadSetting(SectionBl, QStringLiteral("NameBlBase"), QStringLiteral("bl_base.mdb"));
    e.TablesTable =
        ReadSetting(SectionBl, QStringLiteral("Table_Bl_Bases"), QStringLiteral("Base_ID"));

    ConnectInit();
    const ConnectResult dish =
        ConnectSet(e.DishBaseName, QStringLiteral("Base_ID"), true, QString(), QString());
    // Built for the messages alone; ConnectSet is given just the base's name. With the defaults
    // and a DATADIR of /srv/k it reads /srv/k/DB/bl_base.mdb.
    const QString file = joinPath(joinPath(e.DataFolder, e.BaseSubfolder), e.DishBaseName);
    if (dish.outcome == ConnectOutcome::NotOpened) {
        fail(QStringLiteral("cannot open the dish base %1").arg(file));
        return 1;
    }
    if (dish.outcome == ConnectOutcome::NoSourceTable) {
        fail(QStringLiteral("%1 has no table Base_ID").arg(file));
        return 1;
    }
    // Has to be stored before FindDishTable and GetHSDishes run, as neither is given the
    // connection.
    e.DishBaseNum = dish.connection;

    // A failure that escapes the request (a damaged "Base_ID"), which the
    // server answers with an empty reply, or a read the db layer refuses,
    // ends the run here with its reason.
    RecipeAnswer answer;
    // FindDishTable is called while the heading is being put together, so it belongs inside the
    // try as well; if it throws, the heading is not printed.
    try {
        out(QStringLiteral("Recipe %1 of group %2 (table %3) in %4")
                .arg(quoted(recipe), quoted(group), quoted(FindDishTable(group)), file));
        // Group and recipe travel as one string with "<Str>" between them, the form in which a
        // client's request names them.
        answer = GetHSDishes(group + QStringLiteral("<Str>") + recipe, context,
                             RecipeDetail::WithRecipes);
    } catch (const Failure& f) {
        fail(QStringLiteral("the request failed: %1 (%2)").arg(f.description()).arg(f.number()));
        return 1;
    } catch (const BaseRefused& refused) {
        // The db layer has logged what is wrong; the run ends with it.
        fail(QStringLiteral("the base's read was refused (%1): %2")
                 .arg(QLatin1String(BaseRefused::causeLabel(refused.cause())),
                      QString::fromUtf8(refused.what())));
        return 1;
    }
    // The frames of a rejection come first, as the client receives them.
    PrintingSink sink;
    sendRecipeReply(answer, sink);
    // front() needs a non-empty list. The positions are printed whenever there are some, even for
    // a rejected recipe, whereas the totals require an answer that was served.
    if (!answer.recipes.empty()) {
        const RecipePositions& positions = answer.recipes.front();
        for (size_t i = 0; i < positions.size(); ++i) printPosition(int(i) + 1, positions[i]);
    }
    if (answer.served()) printTotals(answer.totals);
    // The sink still holds the final frame, which nothing has printed so far. It goes out without
    // shown(), so a CR inside it stays a CR.
    out(sink.last);
    return answer.served() ? 0 : 1;
}
