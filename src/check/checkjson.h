#pragma once

#include "basecheck.h"

#include <QByteArray>

namespace korvel::check {

// The check's report as the one JSON document of `korvel-base check --json`
// (docs/base-check.md): base, groups, recipes, faulty, by_kind, findings, and
// kinds (every kind with its title, for whoever shows them).
QByteArray reportJson(const CheckReport& report);

}  // namespace korvel::check
