#include "jetreader/jetvalues.h"

#include <QDate>
#include <QTime>
#include <QTimeZone>

#include <charconv>
#include <cmath>

namespace korvel::db {

// An OLE date (days since 1899-12-30; for negative values the fraction
// still counts forward within the day) as wall-clock date and time. Out of
// Access's range (years 100..9999): nullopt.
std::optional<QDateTime> oleDate(double value) {
    if (!std::isfinite(value) || value < -657434.0 || value >= 2958466.0) return std::nullopt;
    double days = std::trunc(value);
    qint64 ms = std::llround(std::fabs(value - days) * 86400000.0);
    qint64 dayOffset = qint64(days);
    if (ms >= 86400000) {
        ms -= 86400000;
        dayOffset += 1;
    }
    QDate date = QDate(1899, 12, 30).addDays(dayOffset);
    QTime time = QTime::fromMSecsSinceStartOfDay(int(ms));
    return QDateTime(date, time, QTimeZone::utc());
}

// A single as the shortest decimal that reads back as the same float, so
// that 0.1f is 0.1 and not 0.100000001490116.
double singleToDouble(float f) {
    if (!std::isfinite(f)) return double(f);
    char buffer[64];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, f);
    if (result.ec != std::errc()) return double(f);
    double d = 0;
    std::from_chars(buffer, result.ptr, d);
    return d;
}

// Jet's NUMERIC (decimal): a sign byte, then a 128-bit magnitude stored as
// four little-endian 32-bit words, most significant word first; the value is
// magnitude / 10^scale.
double numericValue(const unsigned char* p, int scale) {
    bool negative = (p[0] & 0x80) != 0;
    long double magnitude = 0;
    for (int word = 0; word < 4; ++word)
        magnitude = magnitude * 4294967296.0L + readU32(p + 1 + 4 * word);
    long double value = magnitude / std::pow(10.0L, scale);
    return double(negative ? -value : value);
}

}  // namespace korvel::db
