#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace korvel {

// The web console's command-line options, "--web=ADDRESS:PORT" and
// "--no-web". They are taken out of the argument list wherever they stand,
// before the system's switches are joined and split.
struct WebSwitches {
    bool disabled = false;           // --no-web
    std::optional<QString> address;  // from --web=
    std::optional<quint16> port;     // from --web=
    QString error;                   // a --web= value that is not ADDRESS:PORT
};

// Removes every "--web=" and "--no-web" from arguments. ADDRESS is an IPv4
// address, "[v6]" or a host name; PORT 0..65535 (0: the system picks one).
WebSwitches takeWebSwitches(QStringList& arguments);

}  // namespace korvel
