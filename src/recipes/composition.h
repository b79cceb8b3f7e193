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

#include "base/requestcontext.h"

#include <QString>

#include <cstddef>
#include <memory>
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
    // The calculation works along one row at a time, so the row reached
    // last is looked at before the placed rows are searched.
    Cell& at(int row, int column) {
        if (m_lastCells && row == m_lastRow && column >= 1 && column <= kColumns)
            return m_lastCells[column - 1];
        return placedOrNew(row, column)[column - 1];
    }
    const Cell& at(int row, int column) const {
        if (m_lastCells && row == m_lastRow && column >= 1 && column <= kColumns)
            return m_lastCells[column - 1];
        return placedOrBlank(row, column)[column - 1];
    }
    // The cells of a row, column k at [k - 1], placed as at() places it; they
    // stay where they are until reset or release.
    Cell* row(int row) { return placedOrNew(row, 1); }
    // The first placed row after `row` (0 to begin), or 0 when there is none:
    // a loop over every row that skips those never placed, in row order; rows
    // placed meanwhile beyond the current one are visited too.
    int nextPlacedRow(int row) const;
    // Gives the cells' memory back (a few blank rows are kept for the next
    // calculation, see kSpareRows); rows() is kept.
    void release();

    CellTable() = default;
    // A copy has rows of its own: the remembered row never points into
    // another table's.
    CellTable(const CellTable& other);
    CellTable& operator=(const CellTable& other);

private:
    using Row = std::unique_ptr<Cell[]>;
    // Blank rows kept by release for the next calculation: a request places
    // a handful, and a recipe with very many does not keep them all.
    static constexpr size_t kSpareRows = 64;

    // Both throw for a cell outside the table.
    Cell* placedOrNew(int row, int column);
    const Cell* placedOrBlank(int row, int column) const;
    // The index in m_numbers of the row, or -1 when it is not placed.
    std::ptrdiff_t find(int row) const;
    Cell* remember(int row, Cell* cells) const {
        m_lastRow = row;
        m_lastCells = cells;
        return cells;
    }

    int m_rows = 0;
    // The placed rows' numbers in ascending order, and beside them their
    // cells; a row's cells stay where they are while others are placed.
    std::vector<int> m_numbers;
    std::vector<Row> m_cells;
    std::vector<Row> m_spare;
    mutable int m_lastRow = 0;
    mutable Cell* m_lastCells = nullptr;
};

// The columns of the working tables RecHead and RecSum (1 .. 100) that the
// calculation fills, each named after the position's property it holds (the
// properties are those of clsProds, from the dish table's columns described
// in docs/dish-base.md). A row of RecHead holds a dish or semi-finished
// position itself; the same row of RecSum the sums of its contents. Columns
// not listed here stay empty; folding and the totals go over all 100.
namespace rec {
constexpr int ShortName = 1;    // the short name
constexpr int FullName = 2;     // the full name
constexpr int Netto = 3;        // RecHead: the position's Netto (its yield when none is stored)
constexpr int ID_MB = 4;        // ID_MB (l5)
constexpr int Num_In_Base = 5;  // the number in the collection
constexpr int Brutto = 6;       // RecHead: the position's Brutto; RecSum: the products' added up
constexpr int Yield = 7;        // RecHead: the position's yield (Sum_Parts of Out);
                                // RecSum: the products' Netto added up
constexpr int ID_Price = 8;     // ID_Price (l24); the first column a fold carries up
// Composition places 0 .. 9 of the list (docs/dish-base.md): in RecHead the
// position's per-cent factors, in RecSum its contents' amounts.
constexpr int SV = 9;     // dry matter
constexpr int Bel = 10;   // protein
constexpr int BelG = 11;  // animal protein
constexpr int BelR = 12;  // vegetable protein
constexpr int Gir = 13;   // fat
constexpr int GirG = 14;  // animal fat
constexpr int GirR = 15;  // vegetable fat
constexpr int MD = 16;    // mono- and disaccharides
constexpr int Kr = 17;    // starch
constexpr int Kl = 18;    // fibre
constexpr int CGir = 36;  // composition place 12, as SV .. Kl
constexpr int CUg = 37;   // composition place 13, as SV .. Kl
// Documentation kind 2: the totals of columns SV .. this one are scaled from
// the components' mass to the dish's yield.
constexpr int LastScaledByYield = 40;
constexpr int ID_Prod = 57;        // the parent's item code; in RecSum of a dish or
                                   // semi-finished row its own (its products' ID_Prod)
constexpr int ID = 58;             // the line's ID (l14)
constexpr int Kod = 59;            // the position's item code
constexpr int NumInBaseCopy = 60;  // Num_In_Base once more
constexpr int ND = 61;             // ND, the normative document
constexpr int Expand = 62;         // the flag Expand (l25)
constexpr int ParentRow = 63;      // RecHead: the parent's row, 0 for none
constexpr int Pending = 64;        // RecHead: children not yet folded in
constexpr int Merged = 65;         // RecHead: true once folded into the parent
}  // namespace rec

// Computes the composition of the recipe in slot p of Recipes(); the result
// is left in RecTotal(). Writes back Out and Netto of the dish and
// semi-finished positions and Out of the dish's direct components. A failing
// step is skipped; until the first fold each failure is logged. After every
// 100 passes that leave rows unfolded the operator is asked whether to go on;
// No ends the call with RecTotal all empty. The question, the log lines and
// the skipped failures are the request's (context).
void SumRec(int p, RequestContext& context = RequestContext::current());

// Total mass of the direct components (ID_Prod == code) of slot p: Netto of
// products, the yield of dishes and semi-finished items. An empty Out of a
// component becomes "0". Failures go to the caller.
double Sum_Components(const QString& code, int p);

// The calculation's state after the last SumRec.
// Gives back the working tables' rows once a request has read its totals
// (RecTotal stays).
void releaseWorkingTables();

const CellTable& RecHead();
const CellTable& RecSum();
// 100 cells; RecTotal()[k - 1] is position k.
const std::vector<Cell>& RecTotal();

// The text of the question after 100 passes.
QString passQuestionText(const QString& dishName);
inline const QString kPassQuestionTitle = QStringLiteral("Расчет химсостава");

}  // namespace korvel
