#pragma once

#include <QString>

namespace korvel {

// Where a service sends frames of its own on the connection it serves. The
// end marker is added by the sink; sending never reports failure.
class ReplySink {
public:
    virtual ~ReplySink() = default;
    virtual void SendCommand(const QString& text) = 0;
};

}  // namespace korvel
