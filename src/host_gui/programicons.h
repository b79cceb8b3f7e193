#pragma once

#include <QIcon>

namespace korvel {

// The program's icon resources, compiled in under their numbers: 101 is the
// console window's icon, 102 .. 113 the tray icons that the command line's
// "ICON:" switch selects.
constexpr int kWindowIconId = 101;

// Whether a resource with that number exists.
bool hasProgramIcon(int id);
// The icon of that number; a null icon when there is none.
QIcon programIcon(int id);

}  // namespace korvel
