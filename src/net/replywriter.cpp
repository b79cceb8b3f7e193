/*
 * Turns the services' answers into the text that goes to a client: the payload builders join rows
 * and fields with the wire's separators, and writeRecipe sends a whole recipe reply through a
 * sink. The builders keep no state, so they can be called in any order. Both hsDishesPayload and
 * writeRecipe go through hsDishesText, so the payload a caller gets alone is the one a client
 * receives after the keyword.
 */
#include "replywriter.h"

#include "base/numbers.h"

#include <algorithm>
#include <initializer_list>

namespace korvel {

namespace {

// Appends an element to a payload in place (the list grows in linear time):
// the separator goes between elements, and only once the payload is not
// empty, so that elements that are empty texts before the first one that is
// not leave nothing behind.
void appendElement(QString& payload, QStringView separator, QStringView element) {
    if (!payload.isEmpty()) payload += separator;
    payload += element;
}

}  // namespace

QString wireNumber(const std::optional<double>& value) {
    return value ? writeNumber(*value) : QString();
}

QString dishTablesPayload(const DishGroups& answer) {
    // A non-empty missing text replaces the whole payload; the groups are then not looked at.
    if (!answer.missing.isEmpty()) return answer.missing;
    QString payload;
    for (const DishGroup& group : answer.groups) {
        // Testing the payload is enough to find the first group: each group writes at least its
        // "<TB>", even with an empty name and table.
        if (!payload.isEmpty()) payload += u"<EB>";
        payload += group.name;
        payload += u"<TB>";
        payload += group.table;
    }
    return payload;
}

QString dishesPayload(const GroupDishes& answer) {
    if (!answer.missing.isEmpty()) return answer.missing;
    QString payload;
    // Only leading empty names vanish: "", "A", "", "B" gives "A<BL><BL>B".
    for (const QString& dish : answer.dishes) appendElement(payload, u"<BL>", dish);
    return payload;
}

QString normsPayload(const std::vector<NormsRow>& rows) {
    QString payload;
    for (const NormsRow& r : rows) {
        if (!payload.isEmpty()) payload += u"<Str>";
        for (const QString* value : {&r.code, &r.group, &r.kfa, &r.age, &r.energy, &r.protein,
                                     &r.animalProtein, &r.fat, &r.carbohydrates}) {
            payload += *value;
            payload += u"<Sc>";
        }
        // The tenth value closes the row without a separator, so a row holds nine "<Sc>".
        payload += r.pv;
    }
    return payload;
}

namespace {

// prefix, then the payload of "$HSDishes=", made in one piece.
QString hsDishesText(QStringView prefix, const RecipeTotals& totals, const DishData& dish) {
    static constexpr QStringView sc = u"<Sc>";
    static constexpr QStringView str = u"<Str>";
    const QString texts[5] = {wireNumber(totals.bel), wireNumber(totals.gir), wireNumber(totals.md),
                              wireNumber(totals.kr), wireNumber(totals.kl)};
    const QString formNum = QString::number(dish.formNum);
    const QString idMb = QString::number(dish.idMb);
    const QString brutto = writeNumber(dish.brutto);
    const QString netto = writeNumber(dish.netto);
    const QString okRead = writeFlag(dish.okRead);
    const QString tnVid = QString::number(dish.tnVid);
    // Fields 19 .. 28 are empty: only their separators are written.
    constexpr int kFields = 28;
    const std::initializer_list<QStringView> fields = {
        dish.fullName, dish.out, formNum,     dish.id, idMb,           dish.idPrice,
        dish.idProd,   dish.kod, dish.nameND, brutto,  netto,          dish.numInBase,
        dish.nameND,   dish.nd,  dish.oform,  okRead,  dish.shortName, tnVid};

    // Places 6 .. 91 repeat Bel.
    qsizetype size = prefix.size() + 91 * sc.size() + 87 * texts[0].size() + str.size() +
                     (kFields - 1) * sc.size();
    // Bel is already counted 87 times (place 1 and places 6 .. 91), so the sum starts at the
    // second total.
    for (int i = 1; i < 5; ++i) size += texts[i].size();
    for (QStringView field : fields) size += field.size();

    // The buffer starts uninitialized and put checks no bounds, so size must equal exactly what is
    // written below: a change to the fields or separators has to be made in both places.
    QString payload(size, Qt::Uninitialized);
    QChar* out = payload.data();
    auto put = [&out](QStringView text) { out = std::copy(text.begin(), text.end(), out); };
    put(prefix);
    for (int place = 1; place <= 91; ++place) {
        put(texts[place <= 5 ? place - 1 : 0]);
        put(sc);
    }
    put(str);
    int written = 0;
    for (QStringView field : fields) {
        if (written++ > 0) put(sc);
        put(field);
    }
    // The 18 fields above wrote 17 separators; this adds 10 more, 27 in all for 28 fields.
    for (; written < kFields; ++written) put(sc);
    return payload;
}

}  // namespace

QString hsDishesPayload(const RecipeTotals& totals, const DishData& dish) {
    return hsDishesText(QStringView(), totals, dish);
}

void writeRecipe(const RecipeAnswer& answer, const QString& replyKeyword, ReplySink& sink) {
    // A BadRequest rejection sends the bare keyword and drops its text.
    for (const RecipeRejection& r : answer.rejections)
        sink.SendCommand(r.kind == RecipeRejection::Kind::BadRequest
                             ? QStringLiteral("$Err_inquiry")
                             : QStringLiteral("$Mess=") + r.text);
    // The keyword goes in as the prefix, which spares a second copy of the long payload.
    sink.SendCommand(answer.served() ? hsDishesText(replyKeyword, answer.totals, answer.dish)
                                     : replyKeyword);
}

}  // namespace korvel
