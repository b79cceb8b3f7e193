/*
 * Builds a recipe's payload text in one buffer sized beforehand: composition totals first, then
 * the dish's own fields. The totals come from RecTotal, so SumRec must have run for the same
 * recipe; a run the operator stopped leaves them blank.
 */
#include "recipe_request.h"

#include "clsprods.h"
#include "composition.h"

#include "base/numbers.h"

#include <algorithm>
#include <initializer_list>

namespace korvel {

// The layout is written up in docs/protocol.md ("$HSDishes=").
QString hsDishesPayload(const clsProds& dish) {
    static constexpr QStringView sc = u"<Sc>";
    static constexpr QStringView str = u"<Str>";
    const int places[5] = {total::Bel, total::Gir, total::MD, total::Kr, total::Kl};
    QString texts[5];
    for (int i = 0; i < 5; ++i) texts[i] = RecTotal()[places[i] - 1].toText();
    const QString formNum = QString::number(dish.Form_Num());
    const QString idMb = QString::number(dish.ID_MB);
    const QString kod = dish.kodText();
    const QString brutto = writeNumber(dish.Brutto);
    const QString netto = writeNumber(dish.Netto);
    const QString okRead = writeFlag(dish.OkRead);
    const QString tnVid = QString::number(dish.TN_Vid);
    // Fields 19 .. 28 are empty: only their separators are written.
    constexpr int kFields = 28;
    // The views own no text, so the converted numbers are kept in named locals that outlive the
    // copying below.
    const std::initializer_list<QStringView> fields = {
        dish.FullName, dish.Out, formNum,     dish.ID, idMb,           dish.ID_Price,
        dish.ID_Prod,  kod,      dish.NameND, brutto,  netto,          dish.Num_In_Base,
        dish.NameND,   dish.ND,  dish.Oform,  okRead,  dish.ShortName, tnVid};

    // Places 6 .. 91 repeat Bel.
    qsizetype size = 91 * sc.size() + 87 * texts[0].size() + str.size() + (kFields - 1) * sc.size();
    // Starts at 1 because Bel's 87 copies (place 1 and the 86 repeats) are already counted.
    for (int i = 1; i < 5; ++i) size += texts[i].size();
    for (QStringView field : fields) size += field.size();

    // The buffer starts uninitialised and put checks no bounds, so size must equal exactly what is
    // written below.
    QString payload(size, Qt::Uninitialized);
    QChar* out = payload.data();
    auto put = [&out](QStringView text) { out = std::copy(text.begin(), text.end(), out); };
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
    // After 18 fields and 17 separators, ten more make the 27 counted in size.
    for (; written < kFields; ++written) put(sc);
    return payload;
}

}  // namespace korvel
