#pragma once

// Conversions of Jet's stored value forms, shared by the two readers of rows
// (libmdb's and our own page reader).

#include <QDateTime>

#include <cstdint>
#include <cstring>
#include <optional>

namespace korvel::db {

inline std::uint32_t readU32(const unsigned char* p) {
    return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) |
           (std::uint32_t(p[3]) << 24);
}

inline std::uint16_t readU16(const unsigned char* p) {
    return std::uint16_t(p[0] | (p[1] << 8));
}

inline double readDouble(const unsigned char* p) {
    double d;
    std::memcpy(&d, p, sizeof d);  // little-endian host, as libmdb assumes too
    return d;
}

// An OLE date (days since 1899-12-30; for negative values the fraction
// still counts forward within the day) as wall-clock date and time. Out of
// Access's range (years 100..9999): nullopt.
std::optional<QDateTime> oleDate(double value);

// A single as the shortest decimal that reads back as the same float, so
// that 0.1f is 0.1 and not 0.100000001490116.
double singleToDouble(float f);

// Jet's NUMERIC (decimal): a sign byte, then a 128-bit magnitude stored as
// four little-endian 32-bit words, most significant word first; the value is
// magnitude / 10^scale.
double numericValue(const unsigned char* p, int scale);

}  // namespace korvel::db
