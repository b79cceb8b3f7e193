/*
 * Splits and checks the web console's listening address.
 */
#include "webswitches.h"

namespace korvel {

QString readWebAddress(const QString& value, WebSwitches* out) {
    // The last colon is taken because IPv6 has its own: "[::1]:8080" gives "[::1]" and 8080.
    const qsizetype colon = value.lastIndexOf(QLatin1Char(':'));
    bool ok = false;
    const uint port = colon > 0 ? value.mid(colon + 1).toUInt(&ok) : 0;
    QString host = colon > 0 ? value.left(colon) : QString();
    if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']')))
        host = host.mid(1, host.size() - 2);
    // Checked before the narrowing below, where 65536 would wrap to 0.
    if (!ok || port > 65535 || host.isEmpty())
        return QStringLiteral("--web needs ADDRESS:PORT, got '%1'").arg(value);
    out->address = host;
    out->port = quint16(port);
    return QString();
}

}  // namespace korvel
