#include "db/dishfields.h"

#include "base/failure.h"
#include "base/numbers.h"
#include "db/dbase.h"
#include "db/fieldslots.h"
#include "jetwire/scrambledform.h"

namespace korvel {

namespace {

// The field of the column on the current record. A missing column has
// already been shown by flGet; the reader then fails like a use of Nothing.
Field field(const QString& column) {
    std::optional<Field> f = flGet(column);
    if (!f) throw Failure::objectNotSet();
    return *f;
}

// The common rule: Null gives the empty text, anything else is unscrambled.
// What decodes cleanly (no log line, no failure) is kept beside the row, so
// that the reader's repeated asks for a column and a recipe asked again cost
// no decoding.
QString decoded(const QString& column) {
    std::optional<FieldWithDerived> f = flGetWithDerived(column);
    if (!f) throw Failure::objectNotSet();  // shown by flGet already
    if (f->valid) return *f->derived;
    QString plain;
    if (f->field.isNull() || setStrIfClean(f->field.text(), &plain)) {
        *f->derived = plain;
        f->valid = true;
        return plain;
    }
    return Set_Str(f->field.text());
}

// The field for the readers below that look at the stored text before they
// unscramble it. When it came unscrambled, plain is what Set_Str of the
// stored text gives, and the stored text, four digits a character, is not
// made again: it is never "0", and reads as the number 0 only when
// scrambledIsZeros says so.
StoredOrPlain storedOrPlain(const QString& column) {
    std::optional<StoredOrPlain> f = flGetStoredOrPlain(column);
    if (!f) throw Failure::objectNotSet();
    return *std::move(f);
}

// A 16-bit number stored scrambled; Null is 0.
std::int16_t int16Field(const QString& column) {
    StoredOrPlain f = storedOrPlain(column);
    if (f.plain) return int16OrFail(*f.plain);
    return f.stored.isNull() ? 0 : int16OrFail(Set_Str(f.stored.text()));
}

double toDouble(const QString& text) {
    std::optional<double> n = readNumberDotOrComma(text);
    if (!n) throw Failure::typeMismatch();
    return *n;
}

// A flag from a text: a number (non-zero is true) or the words for true and
// false, in English or Russian, without regard to letter case.
bool toFlag(const QString& text) {
    const std::optional<bool> flag = readFlag(text);
    if (!flag) throw Failure::typeMismatch();
    return *flag;
}

}  // namespace

QString Get_l2() {
    return decoded(QStringLiteral("l2"));
}
QString Get_l3() {
    return decoded(QStringLiteral("l3"));
}
std::int16_t Get_l4() {
    return int16Field(QStringLiteral("l4"));
}
std::int16_t Get_l5() {
    return int16Field(QStringLiteral("l5"));
}
QString Get_l6() {
    return decoded(QStringLiteral("l6"));
}
QString Get_l7() {
    return decoded(QStringLiteral("l7"));
}
QString Get_l8() {
    return decoded(QStringLiteral("l8"));
}
QString Get_l9() {
    return decoded(QStringLiteral("l9"));
}
QString Get_l10() {
    return decoded(QStringLiteral("l10"));
}
QString Get_l11() {
    return decoded(QStringLiteral("l11"));
}
QString Get_l12() {
    return decoded(QStringLiteral("l12"));
}
QString Get_l13() {
    return decoded(QStringLiteral("l13"));
}
QString Get_l14() {
    return decoded(QStringLiteral("l14"));
}
QString Get_l15() {
    return decoded(QStringLiteral("l15"));
}

QString Get_l16() {
    StoredOrPlain p = storedOrPlain(QStringLiteral("l16"));
    if (p.plain) return p.plain->isEmpty() ? QString() : *p.plain;
    const Field& f = p.stored;
    if (f.isNull()) return QString();
    const QString stored = f.text();
    if (stored == QLatin1String("0"))  // a plain "0", before unscrambling
        return QString();
    return Set_Str(stored);
}

double Get_l17() {
    StoredOrPlain p = storedOrPlain(QStringLiteral("l17"));
    if (p.plain) return scrambledIsZeros(*p.plain) ? 0 : toDouble(*p.plain);
    const Field& f = p.stored;
    if (f.isNull()) return 0;
    const QString stored = f.text();
    std::optional<double> plain = readNumber(stored);
    if (plain && *plain == 0)  // a stored value that reads as 0, before unscrambling
        return 0;
    return toDouble(Set_Str(stored));
}

double Get_l18() {
    StoredOrPlain p = storedOrPlain(QStringLiteral("l18"));
    if (p.plain) return toDouble(*p.plain);
    const Field& f = p.stored;
    if (f.isNull()) return 0;
    const QString stored = f.text();
    if (stored == QLatin1String("0")) return 0;
    return toDouble(Set_Str(stored));
}

QString Get_l19() {
    return decoded(QStringLiteral("l19"));
}
QString Get_l20() {
    return decoded(QStringLiteral("l20"));
}
QString Get_l21() {
    return decoded(QStringLiteral("l21"));
}

bool Get_l22() {
    StoredOrPlain p = storedOrPlain(QStringLiteral("l22"));
    if (p.plain) return toFlag(*p.plain);
    const Field& f = p.stored;
    if (f.isNull()) return false;
    return toFlag(Set_Str(f.text()));
}

QString Get_l23() {
    return decoded(QStringLiteral("l23"));
}
QString Get_l24() {
    return decoded(QStringLiteral("l24"));
}

bool Get_l25() {
    Field f = field(QStringLiteral("l25"));
    if (f.isNull()) return false;
    if (f.value.typeId() == QMetaType::Bool) return f.value.toBool();
    const QString stored = f.text();
    if (stored.isEmpty()) return false;
    std::optional<double> n = readNumber(stored);
    if (n && *n == 0) return false;
    return toFlag(stored);
}

}  // namespace korvel
