#pragma once

#include <QString>

#include <cmath>
#include <variant>

namespace korvel {

// One value of the calculation's working tables and of an item code: empty,
// a number, a text or a flag, with the arithmetic of the suite's variants.
//
// In arithmetic (toNumber) an empty cell counts as 0, a flag as -1 (true) or
// 0 (false), and a text as the number it reads as with the decimal comma; a
// text that does not read as a number is a failure (TypeMismatch).
//
// A cell is blank when it is empty, the number 0 or the empty text. A text
// "0" is not blank, and neither is a flag.
class Cell {
public:
    enum class Kind { Empty, Number, Text, Flag };

    Cell() = default;
    static Cell fromNumber(double value) { return Cell(Storage(value)); }
    static Cell fromText(const QString& text) { return Cell(Storage(text)); }
    static Cell fromFlag(bool flag) { return Cell(Storage(flag)); }

    Kind kind() const { return static_cast<Kind>(m_value.index()); }
    bool isEmpty() const { return kind() == Kind::Empty; }
    bool isNumber() const { return kind() == Kind::Number; }
    bool isText() const { return kind() == Kind::Text; }
    bool isFlag() const { return kind() == Kind::Flag; }

    bool isBlank() const {
        if (const double* v = std::get_if<double>(&m_value)) return *v == 0;
        return isEmpty() || (isText() && text().isEmpty());
    }
    // Whether toNumber would succeed (an empty cell does).
    bool readsAsNumber() const { return !isText() || textReadsAsNumber(); }
    // Only a flag holding true is true.
    bool isTrue() const { return isFlag() && std::get<bool>(m_value); }

    // The value in arithmetic; throws Failure 13 for a text that is no number.
    double toNumber() const {
        if (const double* v = std::get_if<double>(&m_value)) return *v;
        return isEmpty() ? 0 : otherToNumber();
    }
    // The same as *this = fromNumber(value), without a cell in between.
    void setNumber(double value) {
        if (double* v = std::get_if<double>(&m_value))
            *v = value;
        else
            m_value.emplace<double>(value);
    }
    // The value as text: empty "", a number through writeNumber, a flag
    // True/False, a text itself.
    QString toText() const;

    // The stored values themselves (undefined unless the kind matches).
    double number() const { return std::get<double>(m_value); }
    const QString& text() const { return std::get<QString>(m_value); }
    bool flag() const { return std::get<bool>(m_value); }

    bool operator==(const Cell& other) const { return m_value == other.m_value; }

private:
    using Storage = std::variant<std::monostate, double, QString, bool>;
    explicit Cell(Storage value) : m_value(std::move(value)) {}
    bool textReadsAsNumber() const;
    double otherToNumber() const;  // a flag or a text
    Storage m_value;
};

// Checked arithmetic of the calculation, in 64-bit floating point: a result
// that is not finite is a failure (Overflow); a division by zero is a
// failure (DivisionByZero; 0/0 is Overflow, as the suite's runtime reports it).
// Inline: the calculation does a few of them for every column of a row.
[[noreturn]] void throwNotFinite();
[[noreturn]] void throwDivisionByZero(double dividend);
inline double finiteOrFail(double v) {
    if (!std::isfinite(v)) throwNotFinite();
    return v;
}
inline double checkedAdd(double a, double b) {
    return finiteOrFail(a + b);
}
inline double checkedMul(double a, double b) {
    return finiteOrFail(a * b);
}
inline double checkedDiv(double a, double b) {
    if (b == 0) throwDivisionByZero(a);
    return finiteOrFail(a / b);
}

}  // namespace korvel
