#include "support/testenv.h"

#include <QDir>
#include <QFileInfo>

#include <cstdlib>

namespace korvel::test {

ScopedConfigHome::ScopedConfigHome() {
    m_hadPrevious = qEnvironmentVariableIsSet("XDG_CONFIG_HOME");
    m_previous = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", m_dir.path().toUtf8());
}

ScopedConfigHome::~ScopedConfigHome() {
    if (m_hadPrevious)
        qputenv("XDG_CONFIG_HOME", m_previous);
    else
        qunsetenv("XDG_CONFIG_HOME");
}

QString sharedTestdataDir() {
    return QDir::cleanPath(QStringLiteral(KORVEL_SHARED_TESTDATA));
}

bool sharedTestdataAvailable() {
    return QFileInfo(sharedTestdataDir() + QStringLiteral("/access")).isDir();
}

QString binDir() {
    return QStringLiteral(KORVEL_BIN_DIR);
}

}  // namespace korvel::test
