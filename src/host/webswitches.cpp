#include "webswitches.h"

namespace korvel {

WebSwitches takeWebSwitches(QStringList& arguments) {
    WebSwitches result;
    for (qsizetype i = 0; i < arguments.size();) {
        const QString& a = arguments[i];
        if (a == QLatin1String("--no-web")) {
            result.disabled = true;
            arguments.removeAt(i);
            continue;
        }
        if (!a.startsWith(QLatin1String("--web="))) {
            ++i;
            continue;
        }
        const QString value = a.mid(6);
        const qsizetype colon = value.lastIndexOf(QLatin1Char(':'));
        bool ok = false;
        const uint port = colon > 0 ? value.mid(colon + 1).toUInt(&ok) : 0;
        QString host = colon > 0 ? value.left(colon) : QString();
        if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']')))
            host = host.mid(1, host.size() - 2);
        if (!ok || port > 65535 || host.isEmpty()) {
            result.error = QStringLiteral("--web= needs ADDRESS:PORT, got '%1'").arg(value);
        } else {
            result.address = host;
            result.port = quint16(port);
        }
        arguments.removeAt(i);
    }
    return result;
}

}  // namespace korvel
