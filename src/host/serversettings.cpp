#include "serversettings.h"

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
}

}  // namespace korvel
