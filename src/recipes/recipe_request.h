#pragma once

#include <QString>

namespace korvel {

class ReplySink;

// Payload of "$HSDishes=" for the request after "$GetHSDishes=". Rejections
// are sent as frames of their own through sink, and give an empty payload.
QString GetHSDishes(const QString& request, ReplySink& sink);

}  // namespace korvel
