#include "serverport.h"

#include "base/environment.h"
#include "base/numbers.h"
#include "base/settings.h"

namespace korvel {

int GetServerPort() {
    if (env().PortOverride != -1) return env().PortOverride;
    const QString stored =
        ReadSetting(SectionData, QStringLiteral("Server.Port"), QStringLiteral("400"));
    const auto number = readNumber(stored);
    if (!number) return 400;
    const auto whole = toInt32(*number);
    return whole ? *whole : 400;
}

bool portBoxChanged(const QString& text) {
    const auto number = readNumber(text);
    if (!number) return false;
    // 0 would give every later start a different port, and a number outside
    // the ports would make every later start fail.
    const auto whole = toInt32(*number);
    if (!whole || !isStorablePort(*whole)) return false;
    WriteSetting(SectionData, QStringLiteral("Server.Port"), text);
    return true;
}

}  // namespace korvel
