#pragma once

// Scrambled text and item codes.

#include <QString>

#include <cstdint>

namespace korvel {

QString Set_Code(const QString& plain);     // uses env().KeyOffset
QString Set_Str(const QString& scrambled);  // empty text on failure (logged)
// Set_Str of a text made wholly of four-digit groups that all decode, without
// any log line: false (and *plain untouched) for any other text, which
// Set_Str itself must then read.
bool Set_StrClean(const QString& scrambled, QString* plain);
QString Num_Code4(std::int16_t n);

bool Is_Pro(const QString& code);
bool Is_Bld(const QString& code);
bool Is_Pfx(const QString& code);

// Throws Failure when the code's number cannot be read or does not fit.
std::int16_t Num_Item(const QString& code);

}  // namespace korvel
