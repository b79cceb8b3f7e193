#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace korvel {

// The web console's command-line options, "--web=ADDRESS:PORT" and
// "--no-web" (read by the command line's parser, commandline.h).
struct WebSwitches {
    bool disabled = false;           // --no-web
    std::optional<QString> address;  // from --web=
    std::optional<quint16> port;     // from --web=
    QString error;                   // a --web= value that is not ADDRESS:PORT
};

// Reads the value of "--web=": ADDRESS is an IPv4 address, "[v6]" or a host
// name; PORT 0..65535 (0: the system picks one). Returns the fault, or an
// empty text when *out now holds the address and port.
QString readWebAddress(const QString& value, WebSwitches* out);

}  // namespace korvel
