#pragma once

#include <QString>

#include <optional>

namespace korvel {

// The port that the console puts into its port box at load time: the
// command line's PortOverride when given, else the stored "Server.Port" of
// section "Data" (default "400"); a stored text that is not a number gives
// 400.
int GetServerPort();

// The box's text for a port that is no port (the command line's /PORT:, the
// web console's listen action).
QString invalidPortText();

// The port a text names as Listen reads it: a number (decimal comma, rounded
// half to even) from 0 (the system's choice) to 65535; nullopt for any other
// text.
std::optional<int> listenablePort(const QString& text);

// The port box's change rule: a text that is a number naming a storable
// port (isStorablePort, as GetServerPort reads it) is stored as "Server.Port"
// of section "Data"; any other text (the empty one, "0" and "70000" included)
// is not stored. Returns whether it stored.
bool portBoxChanged(const QString& text);

// Whether a port from the command line may be stored for the next start:
// 1..65535. Any other number would make every later start fail.
inline bool isStorablePort(int port) {
    return port >= 1 && port <= 65535;
}

}  // namespace korvel
