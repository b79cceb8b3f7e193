#include "cell.h"

#include "base/failure.h"
#include "base/numbers.h"

namespace korvel {

bool Cell::textReadsAsNumber() const {
    return readNumber(text()).has_value();
}

// Needs a flag or a text; for other kinds text() would throw std::bad_variant_access.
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

void throwNotFinite() {
    throw Failure::overflow();
}

void throwDivisionByZero(double dividend) {
    throw dividend == 0 ? Failure::zeroByZero() : Failure::divisionByZero();
}

}  // namespace korvel
