#pragma once

#include <QString>

namespace korvel {

// The program's version numbers, from the build (the project's VERSION).
inline constexpr int kVersionMajor = KORVEL_VERSION_MAJOR;
inline constexpr int kVersionMinor = KORVEL_VERSION_MINOR;
inline constexpr int kVersionRevision = KORVEL_VERSION_PATCH;

// major + "." + minor + "." + revision, as the tooltips and --version show it.
inline QString versionText() {
    return QStringLiteral("%1.%2.%3").arg(kVersionMajor).arg(kVersionMinor).arg(kVersionRevision);
}

}  // namespace korvel
