#pragma once

// Jet 4's stored form of a text, read the way libmdb reads it; both the page
// reader and the receiving side of the helper's wire decode with it.

#include <QString>

namespace korvel::db {

// Jet 4 text bytes (plain UCS-2, or compressed after FF FE) as libmdb
// decodes them: a lone surrogate unit reads as "?", an odd last byte is
// dropped.
QString decodeJet4Text(const unsigned char* bytes, int length);

}  // namespace korvel::db
