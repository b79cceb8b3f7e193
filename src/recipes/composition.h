#pragma once

// The composition calculation: folds the semi-finished positions of a recipe
// into its dish and leaves the dish totals in RecTotal. The tables live for
// the whole run and belong to the calculation; every SumRec re-creates them,
// so nothing of an earlier call survives a later one.
//
// A recipe is a tree by code: the dish position ("bld", always row 1), the
// semi-finished positions ("pfx", row = their own code number) and the
// products ("pro", summed into the row of their parent, ID_Prod). RecHead
// holds each row's own position — its composition values are per-cent
// factors — and RecSum the sums of its contents: products added as they
// stand, and each semi-finished child folded in as RecHead x RecSum / 100
// once all of its own children are in. Passes repeat until nothing is left
// pending; the dish totals are then RecHead(1) x RecSum(1) / 100.
//
// Documentation kind 2 (TN_Vid of the dish) works per component mass: a fold
// is also scaled by the child's yield / Netto, the totals are RecSum(1) x
// yield / Netto of the dish, and positions 9 .. 40 are then scaled by Y / M
// (Y the dish's yield, M the mass of its direct components).

#include "cell.h"

#include <QString>

#include <map>
#include <vector>

namespace korvel {

// A table of cells, rows 1 .. rows() by columns 1 .. 100. A cell outside it
// is a Failure (SubscriptOutOfRange). Rows are addressed by item numbers, which may be large
// and sparse (pfx0400, a bare 32767), so only the rows that are touched take
// memory: a row is placed when a cell of it is first reached for writing,
// and rows never placed read as blank.
class CellTable {
public:
    static constexpr int kColumns = 100;

    void reset(int rows);      // all cells empty
    void enlargeTo(int rows);  // contents kept; never shrinks
    int rows() const { return m_rows; }
    Cell& at(int row, int column);
    const Cell& at(int row, int column) const;
    // The first placed row after `row` (0 to begin), or 0 when there is none:
    // a loop over every row that skips those never placed, in row order; rows
    // placed meanwhile beyond the current one are visited too.
    int nextPlacedRow(int row) const;
    // Gives the cells' memory back; rows() is kept.
    void release() {
        m_placed.clear();
        m_lastRow = 0;
        m_lastCells = nullptr;
    }

    CellTable() = default;
    // A copy has rows of its own: the remembered row never points into
    // another table's.
    CellTable(const CellTable& other) : m_rows(other.m_rows), m_placed(other.m_placed) {}
    CellTable& operator=(const CellTable& other) {
        m_rows = other.m_rows;
        m_placed = other.m_placed;
        m_lastRow = 0;
        m_lastCells = nullptr;
        return *this;
    }

private:
    std::vector<Cell>* placed(int row) const;

    int m_rows = 0;
    mutable std::map<int, std::vector<Cell>> m_placed;
    // The row reached last: the calculation works along one row at a time.
    mutable int m_lastRow = 0;
    mutable std::vector<Cell>* m_lastCells = nullptr;
};

// Columns of the working tables that the calculation gives names to.
namespace rec {
constexpr int ParentRow = 63;  // RecHead: the parent's row, 0 for none
constexpr int Pending = 64;    // RecHead: children not yet folded in
constexpr int Merged = 65;     // RecHead: true once folded into the parent
}  // namespace rec

// Result positions 1 .. 100 (one per column); positions that the recipe
// request reads.
namespace total {
constexpr int Bel = 10;
constexpr int Gir = 13;
constexpr int MD = 16;
constexpr int Kr = 17;
constexpr int Kl = 18;
}  // namespace total

// Computes the composition of the recipe in slot p of Recipes(); the result
// is left in RecTotal(). Writes back Out and Netto of the dish and
// semi-finished positions and Out of the dish's direct components. A failing
// step is skipped; until the first fold each failure is logged. After every
// 100 passes that leave rows unfolded the operator is asked whether to go on;
// No ends the call with RecTotal all empty.
void SumRec(int p);

// Total mass of the direct components (ID_Prod == code) of slot p: Netto of
// products, the yield of dishes and semi-finished items. An empty Out of a
// component becomes "0". Failures go to the caller.
double Sum_Components(const QString& code, int p);

// The calculation's state after the last SumRec.
// Gives back the working tables' rows once a request has read its totals
// (RecTotal stays).
void ReleaseWorkingTables();

const CellTable& RecHead();
const CellTable& RecSum();
// 100 cells; RecTotal()[k - 1] is position k.
const std::vector<Cell>& RecTotal();

// The text of the question after 100 passes.
QString passQuestionText(const QString& dishName);
inline const QString kPassQuestionTitle = QStringLiteral("Расчет химсостава");

}  // namespace korvel
