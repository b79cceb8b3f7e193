#pragma once

#include <QString>

namespace korvel {

// The norms table "man" or "girl" of the norms base as one payload text:
// rows joined by "<Str>", the ten values of a row by "<Sc>".
QString ReadNorms(const QString& table);

}  // namespace korvel
