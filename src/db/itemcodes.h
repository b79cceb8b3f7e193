#pragma once

// The item codes that name a recipe's lines (docs/dish-base.md, "Item codes
// and the shape of a recipe"): a kind prefix and a number.

#include <QString>

#include <cstdint>

namespace korvel {

// Is_Pro: whether an item code is a product's ("pro…").
bool Is_Pro(const QString& code);
// Is_Bld: whether an item code is the dish's ("bld…", the recipe's own row).
bool Is_Bld(const QString& code);
// Is_Pfx: whether an item code is a semi-finished product's ("pfx…").
bool Is_Pfx(const QString& code);

// Num_Item: the number of an item code, its last four digits ("pfx0003" is 3;
// a bare number is read whole); 0 for an empty code (logged). Throws Failure
// when the number cannot be read or does not fit 16 bits.
std::int16_t Num_Item(const QString& code);

}  // namespace korvel
