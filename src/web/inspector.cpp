#include "inspector.h"

#include "base/baserefusal.h"
#include "base/failure.h"
#include "base/numbers.h"
#include "base/replysink.h"
#include "base/requestcontext.h"
#include "db/dbase.h"
#include "db/requestscope.h"
#include "recipes/clsprods.h"
#include "recipes/colbludo.h"
#include "recipes/dishlists.h"
#include "recipes/recipe_request.h"
#include "recipes/recipetable.h"

#include "net/dispatcher.h"
#include "net/replywriter.h"

namespace korvel {

namespace {

// The context of one inspection: it answers No to every question (Ok to a
// box that only informs) and opens no box; its log lines reach the operator
// as a client's do (the server's log, the journal, the page's log) and are
// also kept, with the boxes' texts, as its "skipped" steps. Its
// reads are a request of their own (db/requestscope.h): never counted with a
// client's command that a modal question holds open meanwhile, and a base
// changing under them is refused rather than mixed.
class InspectionScope : public RequestContext {
public:
    InspectionScope() : RequestContext(Asker::Inspection) {}

    void writeLog(const QString& text) override {
        RequestContext::writeLog(text);
        m_lines.append(text);
    }
    void writeQuotedLog(const QString& text, const QString& streamText) override {
        RequestContext::writeQuotedLog(text, streamText);
        m_lines.append(text);
    }
    BoxAnswer showBox(const QString& text, const QString&, BoxIcon, BoxButtons buttons) override {
        m_boxes.append(text);
        return buttons == BoxButtons::Ok ? BoxAnswer::Ok : BoxAnswer::No;
    }
    void showNotice(const QString& text, const QString&, BoxIcon) override { m_boxes.append(text); }
    std::optional<QString> inputBox(const QString& prompt, const QString&,
                                    const QString&) override {
        m_boxes.append(prompt);
        return std::nullopt;
    }
    void setBusy(bool) override {}

    QJsonArray skipped() const {
        QJsonArray out;
        for (const QString& line : m_lines) out.append(line);
        for (const QString& box : m_boxes) out.append(box);
        return out;
    }

private:
    QStringList m_lines;
    QStringList m_boxes;
    db::RequestScope m_reads;
};

class CollectingSink : public ReplySink {
public:
    // Takes the place of a client connection: what the request sends while it runs is kept in
    // sending order.
    void SendCommand(const QString& text) override { frames.append(text); }
    QJsonArray frames;
};

// A read the db layer refused (its log line is among the skipped ones).
QString refusalError(const BaseRefused& refused) {
    return (refused.cause() == BaseRefused::Cause::Damaged ? QStringLiteral("База повреждена: ")
                                                           : QStringLiteral("База изменяется: ")) +
           (refused.table().isEmpty()
                ? QString()
                : QStringLiteral("таблица ") + refused.table() + QStringLiteral(": ")) +
           refused.why();
}

// The test is whether a number was read, not its value: a zero becomes the number 0, and a text
// that readNumber does not take stays text.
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
        const DishGroups answer = GetDishTables();
        if (!answer.missing.isEmpty()) result[QStringLiteral("error")] = answer.missing;
        for (const DishGroup& g : answer.groups)
            groups.append(
                QJsonObject{{QStringLiteral("name"), g.name}, {QStringLiteral("table"), g.table}});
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
        const GroupDishes answer = GetDishes(group);
        if (!answer.missing.isEmpty()) result[QStringLiteral("error")] = answer.missing;
        for (const QString& name : answer.dishes) dishes.append(name);
    } catch (const Failure& f) {
        result[QStringLiteral("error")] = f.description();
    } catch (const BaseRefused& refused) {
        result[QStringLiteral("error")] = refusalError(refused);
    }
    result[QStringLiteral("dishes")] = dishes;
    result[QStringLiteral("skipped")] = scope.skipped();
    return result;
}

namespace {

// The totals as the reply carries them, as sent and as numbers.
QJsonArray totalsJson(const RecipeTotals& t) {
    const struct {
        const char* name;
        const std::optional<double>& value;
    } totals[] = {{"Bel", t.bel}, {"Gir", t.gir}, {"MD", t.md}, {"Kr", t.kr}, {"Kl", t.kl}};
    QJsonArray out;
    for (const auto& total : totals)
        out.append(QJsonObject{{QStringLiteral("name"), QLatin1String(total.name)},
                               {QStringLiteral("text"), wireNumber(total.value)},
                               {QStringLiteral("value"), total.value.value_or(0.0)}});
    return out;
}

QJsonArray recipesJson(const std::vector<RecipePositions>& recipes) {
    QJsonArray out;
    int slot = 0;
    for (const RecipePositions& positions : recipes) {
        QJsonArray rows;
        for (const clsProds& r : positions) {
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
        out.append(QJsonObject{{QStringLiteral("slot"), ++slot}, {QStringLiteral("rows"), rows}});
    }
    return out;
}

}  // namespace

QJsonObject inspectRecipe(const QString& group, const QString& dish) {
    InspectionScope scope;
    QJsonObject result;
    CollectingSink sink;
    RecipeAnswer answer;
    try {
        answer = recipeAnswer(group, dish, scope, RecipeDetail::WithRecipes);
        // What the client receives, as the wire writes it.
        sendRecipeReply(answer, sink);
    } catch (const Failure& f) {
        result[QStringLiteral("error")] = f.description();
    } catch (const BaseRefused& refused) {
        result[QStringLiteral("error")] = refusalError(refused);
    }
    const bool served = answer.served() && !result.contains(QStringLiteral("error"));
    result[QStringLiteral("frames")] = sink.frames;
    result[QStringLiteral("totals")] = served ? totalsJson(answer.totals) : QJsonArray();
    // Every recipe the request read: the dish's own in slot 1, then the
    // semi-finished products that the calculation unfolded.
    result[QStringLiteral("recipes")] = served ? recipesJson(answer.recipes) : QJsonArray();
    result[QStringLiteral("skipped")] = scope.skipped();
    return result;
}

}  // namespace korvel
