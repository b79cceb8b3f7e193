/*
 * Joins the pieces forEachLongValuePiece hands over into one array; the bound tests the flag bits
 * in that walk's order, so both take the same branch.
 */
#include "jetreader/longvalues.h"

namespace korvel::db {

QByteArray longValue(const PageFile& file, const unsigned char* head, int size) {
    QByteArray out;
    bool chain = false;
    forEachLongValuePiece(file, head, size, &chain, [&](const unsigned char* bytes, qint64 n) {
        out.append(reinterpret_cast<const char*>(bytes), qsizetype(n));
    });
    return out;
}

qint64 longValueBound(const unsigned char* head, int size) {
    if (size < kLongValueHead) return 0;
    const std::uint32_t header = readU32(head);
    if (header & 0x80000000u) return size - kLongValueHead;  // inline
    if (header & 0x40000000u) return PageFile::kPageSize;    // one row of a page
    // A header of 0x00001388 gives 5000, however few bytes the chain then holds.
    return qMin<qint64>(header & 0x3fffffffu, kMaxLongValue);
}

}  // namespace korvel::db
