# Where an installation puts each file (GNUInstallDirs). The same folders are
# compiled into the programs (src/base/installpaths.h), so an installation
# configured with -DCMAKE_INSTALL_PREFIX=/usr/local looks in
# /usr/local/etc/korvel, /usr/local/libexec/korvel and /usr/local/share/korvel.
include(GNUInstallDirs)

set(KORVEL_INSTALL_SYSCONFDIR ${CMAKE_INSTALL_SYSCONFDIR}/korvel)
set(KORVEL_INSTALL_LIBEXECDIR ${CMAKE_INSTALL_LIBEXECDIR}/korvel)
set(KORVEL_INSTALL_DATADIR ${CMAKE_INSTALL_DATADIR}/korvel)
set(KORVEL_INSTALL_FULL_SYSCONFDIR ${CMAKE_INSTALL_FULL_SYSCONFDIR}/korvel)
set(KORVEL_INSTALL_FULL_LIBEXECDIR ${CMAKE_INSTALL_FULL_LIBEXECDIR}/korvel)
set(KORVEL_INSTALL_FULL_DATADIR ${CMAKE_INSTALL_FULL_DATADIR}/korvel)

# systemd's folders: the system's own for /usr (as systemd.pc names them),
# else below the prefix.
if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  pkg_get_variable(systemd_unitdir systemd systemdsystemunitdir)
  pkg_get_variable(systemd_sysusersdir systemd sysusersdir)
  pkg_get_variable(systemd_tmpfilesdir systemd tmpfilesdir)
endif()
if(NOT systemd_unitdir)
  set(systemd_unitdir ${CMAKE_INSTALL_PREFIX}/lib/systemd/system)
endif()
if(NOT systemd_sysusersdir)
  set(systemd_sysusersdir ${CMAKE_INSTALL_PREFIX}/lib/sysusers.d)
endif()
if(NOT systemd_tmpfilesdir)
  set(systemd_tmpfilesdir ${CMAKE_INSTALL_PREFIX}/lib/tmpfiles.d)
endif()
set(KORVEL_SYSTEMD_UNITDIR ${systemd_unitdir} CACHE PATH "Where the systemd unit is installed")
set(KORVEL_SYSUSERSDIR ${systemd_sysusersdir} CACHE PATH "Where the sysusers.d file is installed")
set(KORVEL_TMPFILESDIR ${systemd_tmpfilesdir} CACHE PATH "Where the tmpfiles.d file is installed")
