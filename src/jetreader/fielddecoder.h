#pragma once

// The decoders of a column's value, one a Jet type, written once for every
// use of a value: the QVariant of TableScanner::value, the frame that
// storedValue writes straight from the pages, the text of textValue. The
// decoder of the column's type checks the field's size and converts its
// bytes, and hands what it found to a sink, whose members all return the
// same type:
//
//   null()                a Null value, or one too short for its type
//   flag(bool)            a Boolean (its value lives in the null mask)
//   integer(qint64)       Byte, Integer, Long, Complex
//   real(double)          Currency, Single, Double, Numeric, and a DateTime
//                         out of Access's range
//   date(QDateTime)       a DateTime
//   text(bytes, size)     a Text as stored
//   memo(head, size)      a Memo's field: its head and what follows it
//                         (longvalues.h)
//   ole(head, size)       an OLE field, likewise
//   binary(bytes, size)   any other type: the bytes as stored

#include "jetreader/jetvalues.h"
#include "jetreader/rowview.h"
#include "jetwire/tablereader.h"

#include <cstring>

namespace korvel::db {

template <typename Sink>
decltype(auto) decodeField(const ColumnLayout& c, const Field& f, const unsigned char* page,
                           Sink&& sink) {
    // A flag's value is its null bit: a Boolean is never Null.
    if (f.null) return c.type == int(JetType::Boolean) ? sink.flag(false) : sink.null();
    const unsigned char* p = page + f.start;
    const int size = f.size;
    // Most of a dish base's columns are texts: they go first.
    if (c.type == int(JetType::Text)) return sink.text(p, size);
    switch (JetType(c.type)) {
        case JetType::Boolean:
            return sink.flag(true);
        case JetType::Byte:
            if (size < 1) break;
            return sink.integer(qint64(p[0]));
        case JetType::Integer:
            if (size < 2) break;
            return sink.integer(qint64(qint16(readU16(p))));
        case JetType::Long:
        case JetType::Complex:
            if (size < 4) break;
            return sink.integer(qint64(qint32(readU32(p))));
        case JetType::Currency: {
            if (size < 8) break;
            const quint64 raw = quint64(readU32(p)) | (quint64(readU32(p + 4)) << 32);
            return sink.real(double(qint64(raw)) / 10000.0);
        }
        case JetType::Single: {
            if (size < 4) break;
            float v;
            std::memcpy(&v, p, sizeof v);
            return sink.real(singleToDouble(v));
        }
        case JetType::Double:
            if (size < 8) break;
            return sink.real(readDouble(p));
        case JetType::DateTime: {
            if (size < 8) break;
            const double d = readDouble(p);
            if (auto dt = oleDate(d)) return sink.date(*dt);
            return sink.real(d);
        }
        case JetType::Numeric:
            if (size < 17) break;
            return sink.real(numericValue(p, c.numericScale));
        case JetType::Memo:
            return sink.memo(p, size);
        case JetType::Ole:
            return sink.ole(p, size);
        default:  // binary, GUID, anything else
            return sink.binary(p, size);
    }
    return sink.null();  // shorter than its type needs
}

}  // namespace korvel::db
