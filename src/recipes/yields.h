#pragma once

#include <QString>

namespace korvel {

// The number that a yield text stands for: the sum of its parts, separated
// by "/" or "\" (mixed freely). An empty part counts as 0; a part reads with
// "." or "," before the fraction. A part that is no number is a Failure (TypeMismatch)
// for the caller; no partial sum is returned. An empty text gives 0.
double Sum_Parts(const QString& text);

}  // namespace korvel
