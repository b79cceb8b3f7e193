#include "programicons.h"

#include <QFile>

// The resources live in this static library; nothing references their
// registration, so the linker would drop it without this call.
static void initProgramIcons() {
    static const bool done = [] {
        Q_INIT_RESOURCE(icons);
        return true;
    }();
    (void)done;
}

namespace korvel {

namespace {
QString iconPath(int id) {
    return QStringLiteral(":/icons/%1.png").arg(id);
}
}  // namespace

bool hasProgramIcon(int id) {
    initProgramIcons();
    return QFile::exists(iconPath(id));
}

QIcon programIcon(int id) {
    if (!hasProgramIcon(id)) return {};
    return QIcon(iconPath(id));
}

}  // namespace korvel
