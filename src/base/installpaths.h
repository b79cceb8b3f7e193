#pragma once

#include <QString>

namespace korvel {

// The folders of an installation, compiled in from the build's install
// prefix (GNUInstallDirs: /usr gives /etc/korvel, /usr/libexec/korvel and
// /usr/share/korvel; /usr/local gives /usr/local/etc/korvel and so on).
// Each can be overridden by an environment variable, so that a test of a
// build tree never reads the files of an installed package:
//   KORVEL_SYSCONFDIR   the folder of korvel.conf
//   KORVEL_LIBEXECDIR   the folder of the reader helper
//   KORVEL_DATADIR      the folder of the demo sources (its demo/ subfolder)
// An empty variable counts as unset.
QString installedSysconfDir();
QString installedLibexecDir();
QString installedDataDir();

}  // namespace korvel
