#include "serverport.h"

#include "base/environment.h"
#include "base/numbers.h"
#include "base/settings.h"

namespace korvel {

int GetServerPort() {
    // -1 means no override, so "/PORT:-1" also falls through to the stored port.
    if (env().PortOverride != -1) return env().PortOverride;
    const QString stored =
        ReadSetting(SectionData, QStringLiteral("Server.Port"), QStringLiteral("400"));
    const auto number = readNumber(stored);
    if (!number) return 400;
    const auto whole = toInt32(*number);
    return whole ? *whole : 400;
}

QString invalidPortText() {
    return QStringLiteral("Указан недопустимый порт подключения!");
}

std::optional<int> listenablePort(const QString& text) {
    const auto number = readNumber(text);
    if (!number) return std::nullopt;
    const auto whole = toInt32(*number);
    if (!whole || *whole < 0 || *whole > 65535) return std::nullopt;
    return *whole;
}

bool portBoxChanged(const QString& text) {
    // 0 would give every later start a different port, and a number outside
    // the ports would make every later start fail.
    const auto port = listenablePort(text);
    if (!port || !isStorablePort(*port)) return false;
    WriteSetting(SectionData, QStringLiteral("Server.Port"), text);
    return true;
}

}  // namespace korvel
