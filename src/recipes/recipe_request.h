#pragma once

#include <QString>

namespace korvel {

class ReplySink;
class clsProds;

// Payload of "$HSDishes=" for the request after "$GetHSDishes=" (group
// "<Str>" recipe code; further fields ignored). Rejections are sent as frames
// of their own through sink, and give an empty payload. Formats:
// docs/protocol.md. A failure outside the reader and the calculation (a
// damaged "Base_ID") goes on to the caller.
QString GetHSDishes(const QString& request, ReplySink& sink);

// The dish table of a dish group as "Base_ID" lists it (exact, case-sensitive
// comparison with "BD_Name"); empty when the group is not listed.
QString FindDishTable(const QString& group);

// The served payload: 91 totals from RecTotal() and the 28 fields of the
// dish's own position.
QString hsDishesPayload(const clsProds& dish);

}  // namespace korvel
