#pragma once

#include <QString>

namespace korvel {

// Why a base file could not be opened, in words an administrator can act on:
// the system's error text ("No such file or directory", "Permission
// denied", "Is a directory"), "an empty file", "not a Jet database", or,
// for a Jet file that still did not open, "a damaged Jet database". status
// is kExitNoPermission for permission denied, else kExitNoInput.
struct BaseFileFault {
    int status = 0;
    QString reason;
};
BaseFileFault diagnoseBaseFile(const QString& path);

}  // namespace korvel
