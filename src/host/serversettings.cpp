#include "serversettings.h"

#include "base/environment.h"
#include "base/numbers.h"
#include "base/operator.h"
#include "base/settings.h"
#include "net/server.h"

namespace korvel {

ServerSettings readServerSettings() {
    ServerSettings s;
    s.address = ReadSetting(SectionData, QStringLiteral("Server.Address"), QString()).trimmed();
    s.allowFrom = ReadSetting(SectionData, QStringLiteral("Server.AllowFrom"), QString()).trimmed();
    s.frameTimeout =
        ReadSetting(SectionData, QStringLiteral("Server.FrameTimeout"), QString()).trimmed();
    s.readTimeout =
        ReadSetting(SectionData, QStringLiteral("Server.ReadTimeout"), QString()).trimmed();
    return s;
}

void applyServerSettings(Server& server, const ServerSettings& settings) {
    server.setListenAddress(settings.address);
    for (const QString& entry : server.setAllowFrom(settings.allowFrom))
        WriteLog(QStringLiteral("Server.AllowFrom: не адрес и не сеть: '") + entry +
                 QStringLiteral("' (ни один клиент не подходит под неё)"));
    if (server.refusesEveryClient())
        WriteLog(QStringLiteral("Server.AllowFrom: ни одного адреса или сети в '") +
                 settings.allowFrom + QStringLiteral("': подключения отклоняются со всех адресов"));
    int seconds = 0;
    if (!settings.frameTimeout.isEmpty()) {
        const auto number = readNumber(settings.frameTimeout);
        const auto whole = number ? toInt32(*number) : std::nullopt;
        if (whole && *whole >= 0 && double(*whole) == *number) {
            seconds = *whole;
        } else {
            WriteLog(QStringLiteral("Server.FrameTimeout: не число секунд: '") +
                     settings.frameTimeout + QStringLiteral("' (без ограничения)"));
        }
    }
    server.setFrameTimeout(seconds);

    // Seconds, a fraction allowed (a point or a comma), at most a day.
    int readMs = Environment().ReadTimeoutMs;
    if (!settings.readTimeout.isEmpty()) {
        QString text = settings.readTimeout;
        const auto number = readNumber(text.replace(u'.', u','));
        if (number && *number >= 0 && *number <= 86400) {
            readMs = int(*number * 1000 + 0.5);
        } else {
            WriteLog(QStringLiteral("Server.ReadTimeout: не число секунд: '") +
                     settings.readTimeout + QStringLiteral("' (5 с)"));
        }
    }
    env().ReadTimeoutMs = readMs;
}

}  // namespace korvel
