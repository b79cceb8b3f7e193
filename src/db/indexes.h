#pragma once

// The scrambled storage form of the dish tables' texts and the item codes
// that name a recipe's lines. Both are written up in docs/dish-base.md ("The
// scrambled form", "Item codes and the shape of a recipe").

#include <QString>

#include <cstdint>

namespace korvel {

// Set_Code: a plain text in its stored, scrambled form, four digits per
// character (Windows-1251 code + env().KeyOffset).
QString Set_Code(const QString& plain);
// The same under the key offset given (that of rows read earlier).
QString Set_Code(const QString& plain, int keyOffset);
// Set_Str: a scrambled text back in plain; the empty text on failure (logged).
QString Set_Str(const QString& scrambled);
// Set_Str of a text made wholly of four-digit groups that all decode, without
// any log line: false (and *plain untouched) for any other text, which
// Set_Str itself must then read.
bool setStrIfClean(const QString& scrambled, QString* plain);
// Whether Set_Code(plain) is a non-empty text of zeros only, which a number
// reader takes for 0: only a text of characters coded 0 under key offset 0.
bool scrambledIsZeros(const QString& plain);
// Num_Code4: n's decimal text padded with leading zeros to four characters
// (one group of the scrambled form); a longer text is shown in a box and
// gives the empty text.
QString Num_Code4(std::int16_t n);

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
