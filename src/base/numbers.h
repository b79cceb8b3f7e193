#pragma once

#include <QString>

#include <cstdint>
#include <optional>

namespace korvel {

// The one reader and writer of numbers in texts, as the suite's regional
// setting gives them: decimal comma, no grouping.

// After trimming blanks: an optional sign, digits, at most one decimal comma
// and digits. No grouping, no exponent; the empty text is not a number.
// Callers turn "." into "," first where the system says so.
std::optional<double> readNumber(const QString& text);

// readNumber of the text with every "." turned into ",".
std::optional<double> readNumberDotOrComma(const QString& text);
std::optional<double> readNumberDotOrComma(QStringView text);

// Rounded to 15 significant digits, decimal comma, trailing zeros dropped,
// -0 as 0; exponent form (1E+15, 1,5E-05) when |v| >= 1E+15 or |v| < 0,0001
// and v != 0.
QString writeNumber(double value);

// "True" / "False".
QString writeFlag(bool value);

// A truth value from a text: True/False or Истина/Ложь in any letter case,
// or a number (readNumberDotOrComma; non-zero is true); nullopt otherwise.
std::optional<bool> readFlag(const QString& text);

// A whole number as the system converts to a 16-bit integer: rounds half to
// even; nullopt when it does not fit.
std::optional<std::int16_t> toInt16(double value);
std::optional<std::int32_t> toInt32(double value);

// A text read with readNumber and converted to a 16-bit integer, as the
// system's routines convert and pass failures on: throws Failure 13 when the
// text is no number, Failure 6 when it does not fit.
std::int16_t int16OrFail(const QString& text);

}  // namespace korvel
