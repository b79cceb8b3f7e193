/*
 * Resolves each installation folder afresh on every call: a non-empty environment variable wins
 * over the compiled-in path, so a variable changed during the run affects later calls.
 */
#include "installpaths.h"

namespace korvel {

namespace {

QString overridable(const char* variable, const char* compiledIn) {
    const QString fromEnv = qEnvironmentVariable(variable);
    return fromEnv.isEmpty() ? QString::fromUtf8(compiledIn) : fromEnv;
}

}  // namespace

QString installedSysconfDir() {
    return overridable("KORVEL_SYSCONFDIR", KORVEL_INSTALL_SYSCONFDIR);
}

QString installedLibexecDir() {
    return overridable("KORVEL_LIBEXECDIR", KORVEL_INSTALL_LIBEXECDIR);
}

QString installedDataDir() {
    return overridable("KORVEL_DATADIR", KORVEL_INSTALL_DATADIR);
}

}  // namespace korvel
