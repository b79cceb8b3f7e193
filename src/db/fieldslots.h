#pragma once

// flGet's field in the two forms the dish base's column readers
// (dishfields.cpp) take it in, so that a recipe asked again costs no
// decoding: with the slot for its unscrambled text kept beside the rows, and
// with the unscrambled text the reader helper already sent. For the column
// readers only (and the base check, which looks at the stored form of what
// they read); defined with the cursor (dbase.cpp). A missing column or record
// is shown as flGet shows it, and gives nullopt.

#include "db/dbase.h"

#include <QString>

#include <optional>
#include <vector>

namespace korvel {

// flGet's field with a place beside it for a text a reader derives from it
// (the unscrambled value): derived holds it once valid is set, for as long as
// the rows read for the query are kept, so a recipe asked again reuses it.
struct FieldWithDerived {
    Field field;
    QString* derived = nullptr;
    std::vector<bool>::reference valid;
};
std::optional<FieldWithDerived> flGetWithDerived(const QString& columnName);

// flGet's field for a reader that looks at the stored text before it
// unscrambles it. A text that the reader process sent unscrambled comes as
// plain, the text Set_Str of its stored form gives, and its stored form is
// not made again; any other field comes as stored.
struct StoredOrPlain {
    Field stored;
    std::optional<QString> plain;
};
std::optional<StoredOrPlain> flGetStoredOrPlain(const QString& columnName);

}  // namespace korvel
