#include "cell.h"

#include "base/failure.h"
#include "base/numbers.h"

#include <cmath>

namespace korvel {

bool Cell::textReadsAsNumber() const {
    return readNumber(text()).has_value();
}

double Cell::otherToNumber() const {
    if (isFlag()) return flag() ? -1 : 0;
    if (const auto v = readNumber(text())) return *v;
    throw Failure::typeMismatch();
}

QString Cell::toText() const {
    switch (kind()) {
        case Kind::Empty:
            return QString();
        case Kind::Number:
            return writeNumber(number());
        case Kind::Flag:
            return writeFlag(flag());
        case Kind::Text:
            return text();
    }
    return QString();
}

static double finite(double v) {
    if (!std::isfinite(v)) throw Failure::overflow();
    return v;
}

double checkedAdd(double a, double b) {
    return finite(a + b);
}
double checkedMul(double a, double b) {
    return finite(a * b);
}

double checkedDiv(double a, double b) {
    if (b == 0) throw a == 0 ? Failure::overflow() : Failure::divisionByZero();
    return finite(a / b);
}

}  // namespace korvel
