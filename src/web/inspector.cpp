#include "inspector.h"

#include "base/baserefusal.h"
#include "base/failure.h"
#include "base/numbers.h"
#include "base/plainoperator.h"
#include "base/replysink.h"
#include "db/dbase.h"
#include "recipes/clsprods.h"
#include "recipes/colbludo.h"
#include "recipes/dishlists.h"
#include "recipes/recipe_request.h"
#include "recipes/recipetable.h"

namespace korvel {

namespace {

// The operator of one inspection: answers No, shows nothing, keeps what it
// was told. Its reads are a request of their own (db/dbase.h): never counted
// with a client's command that a modal question holds open meanwhile, and a
// base changing under them is refused rather than mixed.
class InspectionScope {
public:
    InspectionScope() : m_previous(&currentOperator()) { setCurrentOperator(&m_op); }
    ~InspectionScope() { setCurrentOperator(m_previous); }
    InspectionScope(const InspectionScope&) = delete;
    InspectionScope& operator=(const InspectionScope&) = delete;

    QJsonArray skipped() const {
        QJsonArray out;
        for (const QString& line : m_op.logLines()) out.append(line);
        for (const auto& shown : m_op.shown()) out.append(shown.text);
        return out;
    }

private:
    Operator* m_previous;
    PlainOperator m_op;
    db::RequestScope m_reads;
};

class CollectingSink : public ReplySink {
public:
    void SendCommand(const QString& text) override { frames.append(text); }
    QJsonArray frames;
};

// A payload word that stands in place of a list ("$No_Dishes").
bool isWord(const QString& payload) {
    return payload.startsWith(QLatin1Char('$'));
}

// A read the db layer refused (its log line is among the skipped ones).
QString refusalError(const BaseRefused& refused) {
    return (refused.cause() == BaseRefused::Cause::Damaged ? QStringLiteral("База повреждена: ")
                                                           : QStringLiteral("База изменяется: ")) +
           (refused.table().isEmpty()
                ? QString()
                : QStringLiteral("таблица ") + refused.table() + QStringLiteral(": ")) +
           refused.why();
}

QJsonValue numberOrText(const QString& text) {
    if (auto n = readNumber(text)) return *n;
    return text;
}

}  // namespace

QJsonObject inspectGroups() {
    InspectionScope scope;
    QJsonObject result;
    QJsonArray groups;
    try {
        const QString payload = GetDishTables();
        if (isWord(payload)) {
            result[QStringLiteral("error")] = payload;
        } else if (!payload.isEmpty()) {
            for (const QString& entry : payload.split(QStringLiteral("<EB>"))) {
                const QStringList parts = entry.split(QStringLiteral("<TB>"));
                groups.append(QJsonObject{{QStringLiteral("name"), parts.value(0)},
                                          {QStringLiteral("table"), parts.value(1)}});
            }
        }
    } catch (const Failure& f) {
        result[QStringLiteral("error")] = f.description();
    } catch (const BaseRefused& refused) {
        result[QStringLiteral("error")] = refusalError(refused);
    }
    result[QStringLiteral("groups")] = groups;
    result[QStringLiteral("skipped")] = scope.skipped();
    return result;
}

QJsonObject inspectDishes(const QString& group) {
    InspectionScope scope;
    QJsonObject result;
    QJsonArray dishes;
    try {
        const QString payload = GetDishes(group);
        if (isWord(payload)) {
            result[QStringLiteral("error")] = payload;
        } else if (!payload.isEmpty()) {
            for (const QString& name : payload.split(QStringLiteral("<BL>"))) dishes.append(name);
        }
    } catch (const Failure& f) {
        result[QStringLiteral("error")] = f.description();
    } catch (const BaseRefused& refused) {
        result[QStringLiteral("error")] = refusalError(refused);
    }
    result[QStringLiteral("dishes")] = dishes;
    result[QStringLiteral("skipped")] = scope.skipped();
    return result;
}

QJsonObject inspectRecipe(const QString& group, const QString& dish) {
    InspectionScope scope;
    QJsonObject result;
    CollectingSink sink;
    QString payload;
    try {
        payload = GetHSDishes(group + QStringLiteral("<Str>") + dish, sink);
        sink.frames.append(QStringLiteral("$HSDishes=") + payload);
    } catch (const Failure& f) {
        result[QStringLiteral("error")] = f.description();
    } catch (const BaseRefused& refused) {
        result[QStringLiteral("error")] = refusalError(refused);
    }
    result[QStringLiteral("frames")] = sink.frames;

    // The totals as the reply carries them: Bel, Gir, MD, Kr, Kl.
    static const char* const kTotals[] = {"Bel", "Gir", "MD", "Kr", "Kl"};
    QJsonArray totals;
    if (!payload.isEmpty()) {
        const QStringList fields = payload.split(QStringLiteral("<Sc>"));
        for (int i = 0; i < 5; ++i) {
            const QString text = fields.value(i);
            totals.append(QJsonObject{{QStringLiteral("name"), QLatin1String(kTotals[i])},
                                      {QStringLiteral("text"), text},
                                      {QStringLiteral("value"), readNumber(text).value_or(0.0)}});
        }
    }
    result[QStringLiteral("totals")] = totals;

    // Every recipe the request read: the dish's own in slot 1, then the
    // semi-finished products that the calculation unfolded.
    QJsonArray recipes;
    if (!payload.isEmpty()) {
        RecipeTable& table = Recipes();
        for (int p = 1; p <= table.count(); ++p) {
            QJsonArray rows;
            for (const auto& position : table(p)) {
                const clsProds& r = *position->clsProds();
                rows.append(QJsonObject{
                    {QStringLiteral("kod"), r.kodText()},
                    {QStringLiteral("parent"), r.ID_Prod},
                    {QStringLiteral("name"), r.FullName},
                    {QStringLiteral("netto"), r.Netto},
                    {QStringLiteral("brutto"), r.Brutto},
                    {QStringLiteral("out"), numberOrText(r.Out)},
                    {QStringLiteral("bel"), r.Bel},
                    {QStringLiteral("gir"), r.Gir},
                    {QStringLiteral("md"), r.MD},
                    {QStringLiteral("kr"), r.Kr},
                    {QStringLiteral("kl"), r.Kl},
                });
            }
            recipes.append(
                QJsonObject{{QStringLiteral("slot"), p}, {QStringLiteral("rows"), rows}});
        }
    }
    result[QStringLiteral("recipes")] = recipes;
    result[QStringLiteral("skipped")] = scope.skipped();
    return result;
}

}  // namespace korvel
