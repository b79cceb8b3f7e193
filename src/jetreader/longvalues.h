#pragma once

// Memo and OLE values: a 12-byte head in the row, the bytes inline after it,
// on one LVAL row, or along a chain of them (docs/jet4-format.md, "Memo and
// OLE"), read as libmdb reads them. A chain is followed piece by piece until
// a pointer of 0, a row already read (a loop), a row that cannot be found, a
// piece shorter than its pointer, or the declared length; never without
// bound.

#include "jetreader/jetvalues.h"
#include "jetreader/pagefile.h"
#include "jetreader/rowview.h"

#include <QByteArray>

#include <cstdint>
#include <unordered_set>

namespace korvel::db {

inline constexpr int kLongValueHead = 12;
// A memo or OLE value longer than this is cut (a damaged length field must
// not make us allocate without bound).
inline constexpr qint64 kMaxLongValue = 256LL * 1024 * 1024;

// Calls piece(bytes, length) for each stretch of the value whose field of
// size bytes starts at head, in order: one for a value stored inline or on
// one LVAL row, one a row along a chain of them. *several is set when it is
// a chain. A field shorter than its head, both flag bits set, or a head
// naming another type: no piece.
template <typename Piece>
void forEachLongValuePiece(const PageFile& file, const unsigned char* head, int size, bool* several,
                           Piece&& piece) {
    *several = false;
    if (size < kLongValueHead) return;
    const std::uint32_t header = readU32(head);
    const qint64 declared = qMin<qint64>(header & 0x3fffffffu, kMaxLongValue);
    if (header & 0x80000000u) {  // inline: the rest of the field
        piece(head + kLongValueHead, qint64(size - kLongValueHead));
        return;
    }
    std::uint32_t pgRow = readU32(head + 4);
    auto lvalRow = [&](std::uint32_t where, const unsigned char** bytes, int* length) {
        const unsigned char* page = file.page(where >> 8);
        RowBounds b;
        if (!page || !findRow(page, int(where & 0xff), &b)) return false;
        *bytes = page + b.start;
        *length = b.length;
        return true;
    };
    const unsigned char* bytes = nullptr;
    int length = 0;
    if (header & 0x40000000u) {  // one LVAL row
        if (lvalRow(pgRow, &bytes, &length)) piece(bytes, qMin<qint64>(length, declared));
        return;
    }
    if ((header & 0xc0000000u) != 0) return;
    // A chain of LVAL rows, each with the next row's place in front. A chain
    // that comes back to a row already read, or runs past the declared
    // length, ends there.
    *several = true;
    std::uint32_t seen[64];  // the chain's rows so far; longer chains use the set
    int seenCount = 0;
    std::unordered_set<std::uint32_t> seenMore;
    auto firstVisit = [&](std::uint32_t at) {
        for (int i = 0; i < seenCount; ++i)
            if (seen[i] == at) return false;
        if (seenCount < 64) {
            seen[seenCount++] = at;
            return true;
        }
        return seenMore.insert(at).second;
    };
    qint64 done = 0;
    while (pgRow != 0 && done < declared && firstVisit(pgRow)) {
        if (!lvalRow(pgRow, &bytes, &length) || length < 4) break;
        const std::uint32_t next = readU32(bytes);
        const qint64 n = qMin<qint64>(length - 4, declared - done);
        piece(bytes + 4, n);
        done += n;
        pgRow = next;
    }
}

// The value's bytes put together.
QByteArray longValue(const PageFile& file, const unsigned char* head, int size);

// The most bytes the value can give, from its head alone: a chain that says
// it is longer than a limit is refused before it is walked.
qint64 longValueBound(const unsigned char* head, int size);

}  // namespace korvel::db
