#pragma once

// Deterministic tables for the writer's round-trip tests and its benchmark.

#include "jet/jetwriter.h"

namespace korvel::test {

// Text of n UTF-16 units drawn from Cyrillic words (with Ё, Ѐ = U+0400 whose
// low byte is 0, and digits); the same seed gives the same text.
QString cyrillicText(quint32 seed, int n);

// One column of every type, rows × (Name, Note, Body, Num, Small, Price, Flag,
// Stamp): Cyrillic text, NULLs and empty texts scattered, a 255-character
// Cyrillic Note every 100th row, Body memos of every storage form (inline, one
// LVAL row, chains) with a 20,000-character one in row 1 and every 1000th row,
// extreme long and integer values, datetimes with whole seconds.
jet::Table everyTypeTable(int rows);
// The expected value of column `column` in row `row` (0-based) of everyTypeTable.
QVariant everyTypeValue(int row, int column);

// The dish-table shape: text columns "l1".."l28" holding digit strings (the
// stored form of scrambled numbers; "l1" shared by the ~10 lines of a recipe),
// some NULL, and "Recipe", a Cyrillic memo of 2–6 KB per row. 3,000 rows take
// more than 512 data pages and the memos need single and chained LVAL rows.
jet::Table dishTable(int rows);

}  // namespace korvel::test
