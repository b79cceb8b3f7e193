#include "recipe_request.h"

#include "composition.h"

namespace korvel {

namespace {

std::optional<double> totalAt(int position) {
    const Cell& cell = RecTotal()[position - 1];
    if (cell.isEmpty()) return std::nullopt;
    return cell.toNumber();
}

}  // namespace

RecipeTotals recipeTotals() {
    RecipeTotals t;
    t.sv = totalAt(rec::SV);
    t.bel = totalAt(rec::Bel);
    t.belG = totalAt(rec::BelG);
    t.belR = totalAt(rec::BelR);
    t.gir = totalAt(rec::Gir);
    t.girG = totalAt(rec::GirG);
    t.girR = totalAt(rec::GirR);
    t.md = totalAt(rec::MD);
    t.kr = totalAt(rec::Kr);
    t.kl = totalAt(rec::Kl);
    t.cGir = totalAt(rec::CGir);
    t.cUg = totalAt(rec::CUg);
    return t;
}

DishData dishData(const clsProds& dish) {
    DishData d;
    d.fullName = dish.FullName;
    d.out = dish.Out;
    d.formNum = dish.Form_Num();
    d.id = dish.ID;
    d.idMb = dish.ID_MB;
    d.idPrice = dish.ID_Price;
    d.idProd = dish.ID_Prod;
    d.kod = dish.kodText();
    d.nameND = dish.NameND;
    d.brutto = dish.Brutto;
    d.netto = dish.Netto;
    d.numInBase = dish.Num_In_Base;
    d.nd = dish.ND;
    d.oform = dish.Oform;
    d.okRead = dish.OkRead;
    d.shortName = dish.ShortName;
    d.tnVid = dish.TN_Vid;
    return d;
}

}  // namespace korvel
