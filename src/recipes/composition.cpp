#include "composition.h"

#include "recipetable.h"
#include "yields.h"

#include "base/failure.h"
#include "base/numbers.h"
#include "base/operator.h"
#include "base/requestcontext.h"
#include "base/steprunner.h"
#include "db/itemcodes.h"

#include <algorithm>

namespace korvel {

// ---- CellTable ---------------------------------------------------------

void CellTable::reset(int rows) {
    m_rows = std::max(rows, 0);
    release();
}

void CellTable::enlargeTo(int rows) {
    if (rows > m_rows) m_rows = rows;
}

void CellTable::release() {
    for (Row& cells : m_cells) {
        if (m_spare.size() >= kSpareRows) break;
        for (int k = 0; k < kColumns; ++k)
            if (!cells[k].isEmpty()) cells[k] = Cell();
        m_spare.push_back(std::move(cells));
    }
    m_numbers.clear();
    m_cells.clear();
    m_lastRow = 0;
    m_lastCells = nullptr;
}

CellTable::CellTable(const CellTable& other) {
    *this = other;
}

CellTable& CellTable::operator=(const CellTable& other) {
    if (this == &other) return *this;
    release();
    m_rows = other.m_rows;
    m_numbers = other.m_numbers;
    for (const Row& cells : other.m_cells) {
        Row copy(new Cell[kColumns]);
        std::copy(cells.get(), cells.get() + kColumns, copy.get());
        m_cells.push_back(std::move(copy));
    }
    return *this;
}

std::ptrdiff_t CellTable::find(int row) const {
    const auto it = std::lower_bound(m_numbers.begin(), m_numbers.end(), row);
    return it != m_numbers.end() && *it == row ? it - m_numbers.begin() : -1;
}

Cell* CellTable::placedOrNew(int row, int column) {
    if (row < 1 || row > m_rows || column < 1 || column > kColumns)
        throw Failure::subscriptOutOfRange();
    if (const auto i = find(row); i >= 0) return remember(row, m_cells[size_t(i)].get());
    Row cells;
    if (m_spare.empty()) {
        cells.reset(new Cell[kColumns]);
    } else {
        cells = std::move(m_spare.back());
        m_spare.pop_back();
    }
    const auto at = std::lower_bound(m_numbers.begin(), m_numbers.end(), row);
    const auto i = at - m_numbers.begin();
    m_numbers.insert(at, row);
    m_cells.insert(m_cells.begin() + i, std::move(cells));
    return remember(row, m_cells[size_t(i)].get());
}

const Cell* CellTable::placedOrBlank(int row, int column) const {
    if (row < 1 || row > m_rows || column < 1 || column > kColumns)
        throw Failure::subscriptOutOfRange();
    static const Cell blank[kColumns];
    if (const auto i = find(row); i >= 0) return remember(row, m_cells[size_t(i)].get());
    return blank;
}

int CellTable::nextPlacedRow(int row) const {
    const auto it = std::upper_bound(m_numbers.begin(), m_numbers.end(), row);
    return it == m_numbers.end() ? 0 : *it;
}

// ---- state -------------------------------------------------------------

namespace {

struct Calculation {
    CellTable head;
    CellTable sum;
    std::vector<Cell> total = std::vector<Cell>(CellTable::kColumns);
};

Calculation& state() {
    static Calculation c;
    return c;
}

Cell num(double v) {
    return Cell::fromNumber(v);
}
Cell txt(const QString& v) {
    return Cell::fromText(v);
}

// cell += value
void addTo(Cell& cell, double value) {
    cell.setNumber(checkedAdd(cell.toNumber(), value));
}

clsProds& prodsAt(colBludo& recipe, int i) {
    return *recipe.Item(i)->clsProds();
}

}  // namespace

void releaseWorkingTables() {
    state().head.release();
    state().sum.release();
}

const CellTable& RecHead() {
    return state().head;
}
const CellTable& RecSum() {
    return state().sum;
}
const std::vector<Cell>& RecTotal() {
    return state().total;
}

QString passQuestionText(const QString& dishName) {
    const QChar cr(13);
    return QStringLiteral("Осуществлено 100 проходов для расчета рецептуры.") + cr +
           QStringLiteral("Возможно, совершена ошибка при составлении рецептуры.") + cr + cr +
           QStringLiteral("Наименование рецептуры: ") + dishName + cr +
           QStringLiteral("Продолжить?");
}

// ---- Sum_Components ----------------------------------------------------

namespace {

// Sum_Components over the records of a slot, in their order.
double sumComponents(const QString& code, const std::vector<clsProds*>& records) {
    double total = 0;
    for (clsProds* record : records) {
        clsProds& P = *record;
        if (P.ID_Prod != code) continue;
        const QString kod = P.kodText();
        if (Is_Pro(kod)) total = checkedAdd(total, P.Netto);
        if (Is_Bld(kod)) total = checkedAdd(total, Sum_Parts(P.Out));
        if (P.Out.isEmpty()) P.Out = QStringLiteral("0");
        if (Is_Pfx(kod)) total = checkedAdd(total, Sum_Parts(P.Out));
    }
    return total;
}

}  // namespace

double Sum_Components(const QString& code, int p) {
    colBludo& recipe = Recipes()(p);
    std::vector<clsProds*> records;
    records.reserve(static_cast<size_t>(recipe.Count()));
    for (int i = 1; i <= recipe.Count(); ++i) records.push_back(&prodsAt(recipe, i));
    return sumComponents(code, records);
}

// ---- SumRec ------------------------------------------------------------

namespace {

class SumRecRun {
public:
    SumRecRun(int p, RequestContext& context)
        : m_p(p),
          m_head(state().head),
          m_sum(state().sum),
          m_total(state().total),
          m_context(context),
          m_step(
              [this](const Failure& f) {
                  m_context.writeNotedLog(LogNote::StepFailure,
                                          QStringLiteral("Ошибка выполнения функции: SumRec. ") +
                                              f.description() + QStringLiteral(" (") +
                                              QString::number(f.number()) + QStringLiteral(")"));
              },
              context.failureObserver()) {}

    void run();

private:
    colBludo& recipe() { return Recipes()(m_p); }
    // Position i of the slot (1 .. m_count), as Item(i) gives it.
    clsProds& item(int i) {
        if (i < 1 || i > static_cast<int>(m_items.size())) throw Failure::subscriptOutOfRange();
        return *m_items[static_cast<size_t>(i - 1)];
    }
    // Reads the positions' records; again after the operator was asked,
    // as the slot is not ours while a question is open.
    void readItems();
    std::int16_t itemNumber(const QString& code);
    using At = StepRunner::At;

    void scan();   // finds the dish and its kind, sizes the tables
    void enter();  // puts every position into its row
    void fillHeader(int r, int parent, clsProds& P);
    void addProduct(int r, const clsProds& P);
    bool foldPasses();  // folds rows into their parents; false when the operator stops
    void fold(int i);
    void totals();  // the dish row's totals into RecTotal
    void makeRoom(int r) {
        if (r > m_head.rows()) {
            m_head.enlargeTo(r);
            m_sum.enlargeTo(r);
        }
    }

    int m_p;
    CellTable& m_head;
    CellTable& m_sum;
    std::vector<Cell>& m_total;  // RecTotal, position k at [k - 1]
    RequestContext& m_context;
    StepRunner m_step;

    int m_count = 0;  // positions in the slot
    // The positions' records, read from the slot once: the run changes
    // their values, never which positions there are.
    std::vector<clsProds*> m_items;
    // Codes whose item number is known (see itemNumber), at most kNumbers.
    static constexpr size_t kNumbers = 64;
    std::vector<std::pair<QString, std::int16_t>> m_numbers;
    int m_kind = 0;  // documentation kind (TN_Vid of the dish position)
    int m_dish = 0;  // index of the dish position, 0 for none
    double m_M = 0;  // mass of the dish's direct components
};

void SumRecRun::run() {
    m_step.place().stage = "scan";
    m_step([&] { m_count = recipe().Count(); });
    readItems();
    m_numbers.reserve(std::min(kNumbers, m_items.size()));
    scan();
    enter();
    // The result vector is emptied before the passes, so that a calculation
    // the operator stops leaves no totals of an earlier recipe behind.
    m_total.assign(CellTable::kColumns, Cell());
    if (!foldPasses()) return;
    totals();
}

void SumRecRun::readItems() {
    m_items.clear();
    try {
        colBludo& slot = recipe();
        m_items.reserve(static_cast<size_t>(slot.Count()));
        for (int i = 1; i <= slot.Count(); ++i) m_items.push_back(&prodsAt(slot, i));
    } catch (const Failure&) {
        // No such slot: item() then fails for every position, as Item did.
    }
}

// Num_Item of a code, remembered for the run: every product names its
// parent's code, and the scan has read each position's code before. Only
// numbers are remembered: an empty code is logged by Num_Item on every call,
// and a code without a number fails again each time.
std::int16_t SumRecRun::itemNumber(const QString& code) {
    if (code.isEmpty()) return Num_Item(code);
    for (const auto& [known, number] : m_numbers)
        if (known == code) return number;
    const std::int16_t number = Num_Item(code);
    if (m_numbers.size() < kNumbers) m_numbers.emplace_back(code, number);
    return number;
}

void SumRecRun::scan() {
    double largest = 1;
    for (int i = 1; i <= m_count; ++i) {
        clsProds& P = item(i);
        const QString kod = P.kodText();
        // Only codes that are looked up again as parents are remembered, not
        // the products' own.
        auto number = [&] { return Is_Pro(kod) ? Num_Item(kod) : itemNumber(kod); };
        if (m_step.test([&] { return number() > largest; })) m_step([&] { largest = number(); });
        if (Is_Bld(kod)) {
            m_kind = P.TN_Vid;
            m_dish = i;
        }
    }
    m_step([&] { m_M = sumComponents(item(m_dish).kodText(), m_items); });
    // The tables' size (what RecHead().rows() reports): the largest item
    // number or position count, with 50 rows to spare. A row beyond it is
    // still placed: makeRoom enlarges both tables first.
    if (m_count > largest) largest = m_count;
    const int maxRow = static_cast<int>(largest) + 50;
    m_head.reset(maxRow);
    m_sum.reset(maxRow);
}

void SumRecRun::enter() {
    m_step.place().stage = "enter";
    // Both survive from one position to the next: a position whose number
    // cannot be read lands in the previous position's row.
    int row = 0;
    int parent = 0;
    for (int i = 1; i <= m_count; ++i) {
        clsProds& P = item(i);
        const QString kod = P.kodText();
        const bool dish = Is_Bld(kod);
        if (dish || Is_Pfx(kod)) {
            if (dish)
                row = 1;
            else
                m_step(At{}, [&] { row = itemNumber(kod); });
            if (!P.ID_Prod.isEmpty())
                m_step(At{}, [&] { parent = itemNumber(P.ID_Prod); });
            else
                parent = 0;
            fillHeader(row, parent, P);
        } else if (Is_Pro(kod)) {
            m_step(At{}, [&] { row = itemNumber(P.ID_Prod); });
            addProduct(row, P);
        }
    }
}

void SumRecRun::fillHeader(int r, int parent, clsProds& P) {
    makeRoom(r);
    auto& s = m_step;
    auto head = [&](int column, Cell value) {
        s(At{r, column}, [&] { m_head.at(r, column) = std::move(value); });
    };

    head(rec::ShortName, txt(P.ShortName));
    head(rec::FullName, txt(P.FullName));
    P.Out.replace(u'.', u',');
    if (P.Netto == 0) {
        if (const auto v = readNumber(P.Out))
            P.Netto = *v;
        else
            s(At{r, rec::Netto}, [&] { P.Netto = Sum_Parts(P.Out); });
    }
    head(rec::Netto, num(P.Netto));
    head(rec::ID_MB, num(P.ID_MB));
    head(rec::Num_In_Base, txt(P.Num_In_Base));
    head(rec::Brutto, num(P.Brutto));
    s(At{r, rec::Yield}, [&] { m_head.at(r, rec::Yield) = num(Sum_Parts(P.Out)); });
    head(rec::ID_Price, txt(P.ID_Price));
    const double factors[] = {P.SV, P.Bel, P.BelG, P.BelR, P.Gir, P.GirG, P.GirR, P.MD, P.Kr, P.Kl};
    for (int k = 0; k < 10; ++k) head(rec::SV + k, num(factors[k]));
    head(rec::CGir, num(P.CGir));
    head(rec::CUg, num(P.CUg));
    head(rec::Expand, Cell::fromFlag(P.Expand));
    head(rec::ID_Prod, txt(P.ID_Prod));
    s(At{r, rec::ID_Prod}, [&] { m_sum.at(r, rec::ID_Prod) = P.Kod; });
    head(rec::ID, txt(P.ID));
    head(rec::Kod, P.Kod);
    head(rec::NumInBaseCopy, txt(P.Num_In_Base));
    head(rec::ND, txt(P.ND));

    if (parent != 0) {
        head(rec::ParentRow, num(parent));
        // The parent's row is written too: a parent whose code lies beyond
        // the tables (no position of its own made room for it) is placed
        // and stays pending, so the passes see it.
        makeRoom(parent);
        const At pending{parent, rec::Pending};
        if (s.test(pending, [&] { return m_head.at(parent, rec::Pending).isBlank(); }))
            s(pending, [&] { m_head.at(parent, rec::Pending) = num(0); });
        s(pending, [&] { addTo(m_head.at(parent, rec::Pending), 1); });
    } else {
        head(rec::ParentRow, num(0));
        s(At{r, rec::ParentRow}, [&] { m_sum.at(r, rec::ParentRow) = num(0); });
    }
}

void SumRecRun::addProduct(int r, const clsProds& P) {
    makeRoom(r);
    auto& s = m_step;
    // The place is stored before each step here: cheaper than telling it
    // with a failure (At), which keeps these lambdas from being inlined.
    StepPlace& place = s.place();
    place.row = r;
    auto set = [&](int column, Cell value) {
        place.column = column;
        s([&] { m_sum.at(r, column) = std::move(value); });
    };
    auto add = [&](int column, double value) {
        place.column = column;
        s([&] { addTo(m_sum.at(r, column), value); });
    };

    set(rec::ShortName, txt(P.ShortName));
    set(rec::FullName, txt(P.FullName));
    set(rec::ID_MB, num(P.ID_MB));
    set(rec::Num_In_Base, txt(P.Num_In_Base));
    add(rec::Brutto, P.Brutto);
    add(rec::Yield, P.Netto);
    set(rec::ID_Price, txt(P.ID_Price));
    const double amounts[] = {P.SV, P.Bel, P.BelG, P.BelR, P.Gir, P.GirG, P.GirR, P.MD, P.Kr, P.Kl};
    for (int k = 0; k < 10; ++k) add(rec::SV + k, amounts[k]);
    add(rec::CGir, P.CGir);
    add(rec::CUg, P.CUg);
    set(rec::Expand, Cell::fromFlag(P.Expand));
    set(rec::ID_Prod, txt(P.ID_Prod));
    set(rec::ID, txt(P.ID));
    set(rec::Kod, P.Kod);
    set(rec::NumInBaseCopy, txt(P.Num_In_Base));
    set(rec::ND, txt(P.ND));
}

bool SumRecRun::foldPasses() {
    m_step.place().stage = "fold";
    int passes = 0;
    bool changed = false;
    do {
        if (passes == 100) {
            QString name;
            m_step(At{}, [&] { name = item(m_dish).FullName; });
            const BoxAnswer answer = m_context.showBox(passQuestionText(name), kPassQuestionTitle,
                                                       BoxIcon::Question, BoxButtons::YesNo);
            if (answer != BoxAnswer::Yes) return false;
            readItems();
            passes = 0;
        }
        ++passes;
        changed = false;
        // Rows never placed are blank: neither ready nor pending.
        for (int i = m_head.nextPlacedRow(0); i != 0; i = m_head.nextPlacedRow(i)) {
            const bool ready = m_step.test(At{i, 0}, [&] {
                return m_head.at(i, rec::Pending).isBlank() &&
                       !m_head.at(i, rec::ShortName).isBlank() &&
                       !m_head.at(i, rec::ParentRow).isBlank() &&
                       !m_head.at(i, rec::Merged).isTrue();
            });
            if (ready)
                fold(i);
            else if (m_step.test(At{i, rec::Pending},
                                 [&] { return m_head.at(i, rec::Pending).toNumber() > 0; }))
                changed = true;
        }
    } while (changed);
    return true;
}

void SumRecRun::fold(int i) {
    // From the first fold on, failing steps are skipped without a log line.
    m_step.silence();
    int q = 0;
    m_step(At{i, rec::ParentRow}, [&] {
        const auto parentRow = toInt32(m_head.at(i, rec::ParentRow).toNumber());
        if (!parentRow) throw Failure::overflow();
        q = *parentRow;
    });
    // Row i is placed in both tables (its cells are read in every column);
    // the parent's sums are placed when a column first reaches them.
    Cell* const head = m_head.row(i);
    Cell* const sum = m_sum.row(i);
    Cell* into = nullptr;
    const bool parentInside = q >= 1 && q <= m_sum.rows();
    auto addInto = [&](int k, double part) {
        if (!parentInside) throw Failure::subscriptOutOfRange();
        if (!into) into = m_sum.row(q);
        Cell& cell = into[k - 1];
        cell.setNumber(checkedAdd(cell.toNumber(), part));
    };
    Cell& yield = head[rec::Yield - 1];
    const Cell& netto = head[rec::Netto - 1];
    for (int k = rec::ID_Price; k <= CellTable::kColumns; ++k) {
        const Cell& h = head[k - 1];
        const Cell& s = sum[k - 1];
        if (m_kind == 2) {
            if (yield.isBlank()) yield = netto;
            if (!h.readsAsNumber() || !s.readsAsNumber()) {
                m_step.skip(At{i, k}, Failure::typeMismatch());
                continue;
            }
            m_step(At{i, k}, [&] {
                const double part = checkedDiv(checkedMul(h.toNumber(), s.toNumber()), 100);
                addInto(k, checkedDiv(checkedMul(part, yield.toNumber()), netto.toNumber()));
            });
        } else {
            if (!h.readsAsNumber() || !s.readsAsNumber()) {
                // A text column: the step cannot run.
                m_step.skip(At{i, k}, Failure::typeMismatch());
                continue;
            }
            m_step(At{i, k},
                   [&] { addInto(k, checkedDiv(checkedMul(h.toNumber(), s.toNumber()), 100)); });
        }
    }
    m_step(At{q, rec::Pending}, [&] { addTo(m_head.at(q, rec::Pending), -1); });
    m_step(At{i, rec::Merged}, [&] { m_head.at(i, rec::Merged) = Cell::fromFlag(true); });
}

void SumRecRun::totals() {
    m_step.silence();
    m_step.place().stage = "totals";
    for (int k = 1; k <= CellTable::kColumns; ++k) {
        if (m_kind != 2 && (!m_head.at(1, k).readsAsNumber() || !m_sum.at(1, k).readsAsNumber())) {
            m_step.skip(At{1, k}, Failure::typeMismatch());  // a text column: the step cannot run
            continue;
        }
        m_step(At{1, k}, [&] {
            double value;
            if (m_kind == 2)
                value = checkedDiv(
                    checkedMul(m_sum.at(1, k).toNumber(), m_head.at(1, rec::Yield).toNumber()),
                    m_head.at(1, rec::Netto).toNumber());
            else
                value = checkedDiv(
                    checkedMul(m_head.at(1, k).toNumber(), m_sum.at(1, k).toNumber()), 100);
            m_total[k - 1] = num(value);
        });
    }
    if (m_kind != 2) return;
    // Documentation kind 2 scales the totals from the components'
    // mass M to the dish's yield Y.
    double Y = 0;
    m_step.place().stage = "scale";
    m_step(At{}, [&] { Y = Sum_Parts(item(m_dish).Out); });
    for (int k = rec::SV; k <= rec::LastScaledByYield; ++k) {
        Cell& total = m_total[k - 1];
        if (!total.readsAsNumber()) continue;
        m_step(At{0, k},
               [&] { total.setNumber(checkedMul(checkedDiv(total.toNumber(), m_M), Y)); });
    }
}

}  // namespace

void SumRec(int p, RequestContext& context) {
    SumRecRun(p, context).run();
}

}  // namespace korvel
