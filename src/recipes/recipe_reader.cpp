#include "recipe_reader.h"

#include "cell.h"
#include "recipetable.h"
#include "strseparator.h"
#include "yields.h"

#include "base/environment.h"
#include "base/failure.h"
#include "base/numbers.h"
#include "base/operator.h"
#include "base/steprunner.h"
#include "db/dbase.h"
#include "db/dishfields.h"
#include "db/itemcodes.h"
#include "jetwire/scrambledform.h"

#include <QStringList>

namespace korvel {

namespace {

// Shows the busy pointer for the reader's whole run.
class BusyPointer {
public:
    BusyPointer() { SetBusy(true); }
    ~BusyPointer() { SetBusy(false); }
    BusyPointer(const BusyPointer&) = delete;
    BusyPointer& operator=(const BusyPointer&) = delete;
};

// A composition value: "." and "," both mark the fraction.
double compositionNumber(QStringView text) {
    const auto v = readNumberDotOrComma(text);
    if (!v) throw Failure::typeMismatch();
    return *v;
}

// The composition list of a row ("l23": places separated by <Str>, empty
// places kept) as far as the reader uses it: the first 16 places, viewed in
// the decoded text without copying the ~100 places the list holds, and its
// size — exact up to 16; 17 stands for any longer list (the reader only
// asks whether there are 14 and 16 places).
class CompositionList {
public:
    static constexpr int kUsed = 16;

    CompositionList() = default;
    explicit CompositionList(QString text) : m_text(std::move(text)) {
        if (m_text.isEmpty()) return;
        QStringView rest(m_text);
        while (m_size < kUsed) {
            const qsizetype at = findStr(rest);
            m_places[m_size++] = at < 0 ? rest : rest.left(at);
            if (at < 0) return;
            rest = rest.mid(at + kStr.size());
        }
        ++m_size;  // a seventeenth place at least: more than the reader asks about
    }
    bool isEmpty() const { return m_size == 0; }
    qsizetype size() const { return m_size; }
    QStringView place(int i) const {
        if (i < 0 || i >= m_size) throw Failure::subscriptOutOfRange();
        return m_places[i];
    }

private:
    QString m_text;  // the views below point into it
    QStringView m_places[kUsed];
    qsizetype m_size = 0;
};

// value × A ÷ B
double scaled(double value, double A, double B) {
    return checkedDiv(checkedMul(value, A), B);
}

}  // namespace

QString shortDateText(const QDate& date) {
    return date.toString(QStringLiteral("dd.MM.yyyy"));
}

void Base_Bl_Read3(const QString& recipeCode, const QString& tableName, std::int16_t& slot,
                   QString& baseName, const QDate& date, const QString& extraKey, QString& yield,
                   RequestContext& context) {
    BusyPointer busy;
    // The reader's failures are cleared without a message (its request's
    // context may watch them).
    StepRunner step({}, context.failureObserver());
    step.place().stage = "read";
    context.writeNotedLog(
        LogNote::Request,
        QStringLiteral("Подан запрос на чтение норматива из базы...") + recipeCode);

    // Slot choice.
    if (slot == -1) {
        if (Recipes()(1).Count() > 0) {
            // A full table (32767 slots) fails here; the slot then stays -1
            // and no slot is filled.
            step("slot", [&] { slot = Recipes().addSlot(); });
        } else {
            Recipes().reset();
            slot = 1;
        }
    }
    colBludo* recipe = nullptr;
    step("slot", [&] { recipe = &Recipes()(slot); });

    if (baseName.isEmpty()) baseName = env().DishBaseName;
    SetActBase(QString::number(env().DishBaseNum));

    // The encoded values are digits only; they are bound as values all the same.
    QString sql = QStringLiteral("Select * from ") + tableName + QStringLiteral(" WHERE l1 = ?");
    QVariantList params{Set_Code(recipeCode)};
    if (date.isValid()) {
        sql += QStringLiteral(" AND l26 = ? AND l27 = ?");
        params << Set_Code(shortDateText(date)) << Set_Code(extraKey);
    }
    step("query", [&] { rsQuery(sql, params); });
    if (rsCount() == 0) return;

    // The dish row gives the base yield B; with the requested yield A it
    // makes the ratio A / B by which the products' quantities, stored for the
    // base yield, are scaled.
    QString baseYield;
    double A = 0;
    double B = 0;
    const int n = rsCount();
    for (int i = 0; i < n; ++i) {
        if (step.test("l15", [] { return Is_Bld(Get_l15()); })) {
            step("l2", [&] { baseYield = Get_l2(); });
            if (baseYield.isEmpty()) {
                step("l21", [&] {
                    context.writeNotedLog(
                        LogNote::YieldMissing,
                        QStringLiteral("Для рецептуры '") + Get_l21() +
                            QStringLiteral("' в базе не установлен выход! ") + QChar(13) +
                            QStringLiteral("Для продолжения работы выход установлен 100 г. "
                                           "Работа с базой блюд - Base_Bl_Read3"),
                        i + 1);
                });
                baseYield = QStringLiteral("100");
            }
            if (yield.isEmpty()) yield = baseYield;
            step("l2", [&] { B = Sum_Parts(baseYield); });
            step("yield", [&] { A = Sum_Parts(yield); });
            break;
        }
        step("next", [] { rsNext(); });
    }

    rsFirst();
    if (recipe)
        while (recipe->Count() > 0) recipe->Remove(recipe->Count());

    // The composition list of the current row; a row whose "l23" cannot be
    // read keeps the previous row's list.
    CompositionList list;
    const int rows = rsCount();
    for (int row = 0; row < rows; ++row) {
        step.place().row = row + 1;
        std::shared_ptr<clsProds> record;
        step("slot", [&] {
            if (!recipe) throw Failure::subscriptOutOfRange();
            record = recipe->Add()->clsProds();
        });
        clsProds scratch;  // stands in when the slot could not be reached
        clsProds& P = record ? *record : scratch;

        // Descriptive fields.
        step("l4", [&] { P.TN_Vid = Get_l4(); });
        if (step.test("l5", [] { return Get_l5() != 0; })) step([&] { P.ID_MB = Get_l5(); });
        if (step.test("l6..l12", [] {
                return !Get_l6().isEmpty() || !Get_l7().isEmpty() || !Get_l9().isEmpty() ||
                       !Get_l10().isEmpty() || !Get_l11().isEmpty() || !Get_l12().isEmpty();
            }))
            step("l6..l12", [&] {
                P.Oform = Get_l7() + kStr + Get_l6() + kStr + Get_l8() + kStr + Get_l9() + kStr +
                          Get_l10() + kStr + Get_l11() + kStr + Get_l12() + kStr;
            });
        step("l3", [&] { P.NameND = Get_l3(); });
        step("l20", [&] { P.ShortName = Get_l20(); });
        step("l21", [&] { P.FullName = Get_l21(); });
        step("l15", [&] { P.Kod = Cell::fromText(Get_l15()); });
        step("l14", [&] { P.ID = Get_l14(); });

        // The position's yield, with the ratio left by the previous row.
        if (Is_Bld(P.kodText()))
            P.Out = yield;
        else if (step.test("l2", [] { return Get_l2().isEmpty(); }))
            P.Out = QStringLiteral("0");
        else if (A == B)
            step("l2", [&] { P.Out = Get_l2(); });
        else
            step("l2", [&] { P.Out = writeNumber(scaled(Sum_Parts(Get_l2()), A, B)); });

        if (Is_Bld(P.kodText())) step("l3", [&] { P.Num_In_Base = Get_l3(); });
        step("l25", [&] { P.Expand = Get_l25(); });
        if (step.test("l16", [] { return !Get_l16().isEmpty(); }))
            step("l16", [&] { P.Num_In_Base = Get_l16(); });
        step("l13", [&] { P.ID_Prod = Get_l13(); });
        if (step.test("l19", [] { return !Get_l19().isEmpty(); })) step([&] { P.ND = Get_l19(); });
        step("l24", [&] { P.ID_Price = Get_l24(); });
        step("l22", [&] { P.HS_Full = Get_l22(); });
        step("l23", [&] { list = CompositionList(Get_l23()); });

        // The row's own ratio and quantities: dish and semi-finished rows
        // are stored for their own yield and are never scaled.
        if (step.test("l15", [] { return Is_Bld(Get_l15()) || Is_Pfx(Get_l15()); })) {
            A = 1;
            B = 1;
        } else {
            step("l2", [&] { B = Sum_Parts(baseYield); });
            step("yield", [&] { A = Sum_Parts(yield); });
        }
        if (P.Out == QStringLiteral("0") && A == 0 && B == 0) {
            P.Out = QStringLiteral("1");
            A = 1;
            B = 1;
        }
        step("l18", [&] { P.Netto = scaled(Get_l18(), A, B); });
        step("l17", [&] { P.Brutto = scaled(Get_l17(), A, B); });

        // Composition, places 0-15 of the list, in the order of the members
        // below (docs/dish-base.md, "The composition list"). A list shorter
        // than 14 places carries none of places 10-15: they become 0.
        if (list.isEmpty())
            context.writeNotedLog(
                LogNote::CompositionMissing,
                QStringLiteral("Для позиции в рецептуре: ") + P.FullName +
                    QStringLiteral(" отсутствует хим. состав! - Загрузка рецептуры из базы блюд "
                                   "- Работа_с_базой_блюд - Base_Bl_Read3"),
                row + 1);
        auto read = [&](int at, double& property) {
            if (step.test("l23", [&] { return !list.place(at).isEmpty(); }))
                step("l23", [&] { property = scaled(compositionNumber(list.place(at)), A, B); });
        };
        double* const block[] = {&P.SV,   &P.Bel, &P.BelG,  &P.BelR,  &P.Gir, &P.GirG,
                                 &P.GirR, &P.MD,  &P.Kr,    &P.Kl,    &P.AO,  &P.AM,
                                 &P.CGir, &P.CUg, &P.UG_SV, &P.Gir_SV};
        for (int at = 0; at <= 9; ++at) read(at, *block[at]);
        if (list.size() - 1 >= 13) {
            for (int at = 10; at <= 14; ++at) read(at, *block[at]);
            if (list.size() - 1 >= 15) read(15, *block[15]);
        } else {
            for (int at = 10; at <= 15; ++at) *block[at] = 0;
        }

        step("next", [] { rsNext(); });
    }
}

}  // namespace korvel
