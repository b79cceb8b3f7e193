#pragma once

#include <QString>

namespace korvel {

// The per-user auto-start list is the XDG autostart folder:
// $XDG_CONFIG_HOME/autostart/<name>.desktop ($HOME/.config when unset).
QString autoStartEntryPath(const QString& name);

// Writes (enable) or deletes (not enable) the auto-start entry called name,
// whose Exec= is folder + "/" + name. A failure to write is logged
// ("Error <code> opening key" / "setting key" + CR LF + description); a
// failure to delete is not reported.
void SetAutoRun(const QString& name, const QString& folder, bool enable);

// The auto-start box cAutoStart changed (or was checked at load): SetAutoRun
// with the program's name and folder (env()), then "AutoLoadKorvel" of
// section "Data" = "1" / "0".
void autoStartChanged(bool checked);

// Whether the box starts checked: the stored "AutoLoadKorvel" is "1".
bool autoStartStored();

}  // namespace korvel
