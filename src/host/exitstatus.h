#pragma once

#include "base/optionparser.h"  // kExitUsage: 64, a bad command line

namespace korvel {

// The servers' exit statuses (the values of sysexits.h), so that systemd and
// scripts can tell a fault that needs the administrator from one that may
// pass. Only kExitUnavailable is worth a restart.
inline constexpr int kExitNoInput = 66;       // a base missing, unreadable or not a Jet database
inline constexpr int kExitUnavailable = 69;   // the port cannot be listened on
inline constexpr int kExitNoPermission = 77;  // permission denied
inline constexpr int kExitConfig = 78;        // no FieldKey, a bad configuration

}  // namespace korvel
