#include "recipe_request.h"

#include "clsprods.h"
#include "composition.h"

#include "base/numbers.h"

#include <QStringList>

namespace korvel {

// The layout is written up in docs/protocol.md ("$HSDishes=").
QString hsDishesPayload(const clsProds& dish) {
    static const QString sc = QStringLiteral("<Sc>");
    const int places[5] = {total::Bel, total::Gir, total::MD, total::Kr, total::Kl};
    QString texts[5];
    for (int i = 0; i < 5; ++i) texts[i] = RecTotal()[places[i] - 1].toText();
    QString payload;
    payload.reserve(91 * (texts[0].size() + sc.size()) + 512);
    for (int place = 1; place <= 91; ++place) {
        payload += texts[place <= 5 ? place - 1 : 0];  // places 6 .. 91 repeat Bel
        payload += sc;
    }
    const QStringList fields = {
        dish.FullName,
        dish.Out,
        QString::number(dish.Form_Num()),
        dish.ID,
        QString::number(dish.ID_MB),
        dish.ID_Price,
        dish.ID_Prod,
        dish.kodText(),
        dish.NameND,
        writeNumber(dish.Brutto),
        writeNumber(dish.Netto),
        dish.Num_In_Base,
        dish.NameND,
        dish.ND,
        dish.Oform,
        writeFlag(dish.OkRead),
        dish.ShortName,
        QString::number(dish.TN_Vid),
        {},
        {},
        {},
        {},
        {},
        {},
        {},
        {},
        {},
        {},
    };
    return payload + QStringLiteral("<Str>") + fields.join(sc);
}

}  // namespace korvel
