#!/usr/bin/env bash
# What korveld's maintainer scripts ask of systemd when the package is
# installed, upgraded, removed and purged with dpkg. It needs no systemd as
# PID 1: /run/systemd/system is made for the run (and removed again only if
# the test made it), and recording stand-ins for deb-systemd-invoke,
# deb-systemd-helper and systemctl come first on PATH, so no service is
# touched and no real enable state is written. dpkg hands its environment,
# PATH included, to the maintainer scripts, which call these programs by
# name; the install step's expected enable proves that the stand-ins were
# the ones called. The upgrade is the built korveld repacked with a higher
# version.
#   service_lifecycle_test.sh PACKAGE_DIR
# Exit status 77: skipped (the reason is printed).
set -uo pipefail
dir=${1:?usage: service_lifecycle_test.sh PACKAGE_DIR}

skip() {
  if [ "${CI:-}" = true ]; then
    echo "FAILED: $1 (a skip is not accepted under CI=true)"
    exit 1
  fi
  echo "Skipped: $1"
  exit 77
}
fail() {
  echo "FAILED: $*"
  exit 1
}

[ "$(id -u)" -eq 0 ] || skip "needs root: it installs the packages with dpkg"
debs=()
for p in korvel-common korveld; do
  f=$(ls "$dir"/${p}_*.deb 2>/dev/null | head -n1)
  [ -n "$f" ] || skip "no ${p}_*.deb in $dir (build them with scripts/package)"
  debs+=("$(cd "$(dirname "$f")" && pwd)/$(basename "$f")")
done
for p in korvel-common korveld korvel korvel-tools; do
  state=$(dpkg-query -W -f='${db:Status-Status}' "$p" 2>/dev/null)
  if [ -n "$state" ] && [ "$state" != not-installed ]; then
    skip "$p is on this machine already ($state); the test would remove it"
  fi
done
# The purge snippet asks for the real helper before it calls it.
[ -x /usr/bin/deb-systemd-helper ] || fail "/usr/bin/deb-systemd-helper is missing (init-system-helpers)"

work=$(mktemp -d)
made_run_dir=
[ -d /var/lib/korvel ] && had_state_dir=1 || had_state_dir=
getent passwd korvel >/dev/null && had_user=1 || had_user=
base=/var/lib/korvel/DB/service-lifecycle-test.mdb

# Restores the machine: purges with the stand-ins still on PATH (so no real
# unit state is touched), then removes what the test made.
cleanup() {
  PATH="$work/bin:$PATH" dpkg --purge korveld korvel-common >/dev/null 2>&1
  [ -n "$made_run_dir" ] && rm -rf "$made_run_dir"
  if [ -z "$had_state_dir" ]; then
    rm -rf /var/lib/korvel
  else
    rm -f "$base"
  fi
  if [ -z "$had_user" ] && getent passwd korvel >/dev/null; then
    userdel korvel 2>/dev/null
    getent group korvel >/dev/null && groupdel korvel 2>/dev/null
  fi
  rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/bin"
for tool in deb-systemd-invoke deb-systemd-helper systemctl; do
  cat >"$work/bin/$tool" <<EOF
#!/bin/sh
echo "\${DPKG_MAINTSCRIPT_PACKAGE:-?} \${DPKG_MAINTSCRIPT_NAME:-?}: $tool \$*" >>"$work/calls.log"
# The service counts as enabled and running.
case " \$* " in
  *" is-active "*) echo active ;;
  *" is-enabled "*) echo enabled ;;
esac
exit 0
EOF
  chmod +x "$work/bin/$tool"
done
if [ ! -d /run/systemd/system ]; then
  made_run_dir=/run/systemd/system
  [ -d /run/systemd ] || made_run_dir=/run/systemd
  mkdir -p /run/systemd/system || fail "cannot make /run/systemd/system"
fi

# The upgrade: the same korveld with a higher version.
version=$(dpkg-deb -f "${debs[1]}" Version)
newer=$version+lifecycle1
dpkg-deb -R "${debs[1]}" "$work/newer" || fail "dpkg-deb -R ${debs[1]}"
sed -i "s/^Version: .*/Version: $newer/" "$work/newer/DEBIAN/control"
dpkg-deb -b "$work/newer" "$work/korveld_newer.deb" >/dev/null || fail "dpkg-deb -b"

# dpkg with the stand-ins first on PATH; it waits while another dpkg or apt
# holds the lock.
run_dpkg() {
  local tries=0
  while :; do
    PATH="$work/bin:$PATH" dpkg "$@" >"$work/dpkg.log" 2>&1 && return 0
    grep -q 'locked by another process' "$work/dpkg.log" && [ $((tries += 1)) -lt 60 ] || return 1
    sleep 5
  done
}

failures=()
# step, dpkg arguments, the deb-systemd-invoke calls expected (all of them,
# in order), a deb-systemd-helper call expected among the step's calls.
check_step() {
  local step=$1 invokes=$2 helper=$3
  shift 3
  : >"$work/calls.log"
  echo "== $step: dpkg $*"
  run_dpkg "$@" || { cat "$work/dpkg.log"; fail "$step: dpkg $*"; }
  sed 's/^/   /' "$work/calls.log"
  local got
  got=$(grep ': deb-systemd-invoke ' "$work/calls.log")
  [ "$got" = "$invokes" ] ||
    failures+=("$step: deb-systemd-invoke calls were [${got//$'\n'/; }], expected [$invokes]")
  if [ -n "$helper" ] && ! grep -qxF "$helper" "$work/calls.log"; then
    failures+=("$step: no call \"$helper\"")
  fi
}

# First install: enabled, not started (nothing to serve yet).
check_step install "" "korveld postinst: deb-systemd-helper enable korveld.service" \
  --install "${debs[@]}"
grep -q ': deb-systemd-helper ' "$work/calls.log" ||
  fail "the maintainer scripts called no stand-in: dpkg did not run them with this PATH"
mkdir -p /var/lib/korvel/DB && echo "an administrator's base" >"$base"

# Upgrade of a running service: restarted once the new files are in place,
# not stopped before.
check_step upgrade "korveld postinst: deb-systemd-invoke try-restart korveld.service" "" \
  --install "$work/korveld_newer.deb"
[ "$(dpkg-query -W -f='${Version}' korveld)" = "$newer" ] || fail "upgrade: korveld is not $newer"

# Removal: stopped before its files go.
check_step remove "korveld prerm: deb-systemd-invoke stop korveld.service" "" \
  --remove korveld
[ -e /usr/bin/korveld ] && failures+=("remove: /usr/bin/korveld is still there")

# Purge: the helper forgets the unit; /etc/korvel goes, the bases stay.
check_step purge "" "korveld postrm: deb-systemd-helper purge korveld.service" \
  --purge korveld korvel-common
[ -e /etc/korvel ] && failures+=("purge: /etc/korvel is still there: $(ls -A /etc/korvel)")
[ -f "$base" ] || failures+=("purge: $base is gone")

if [ ${#failures[@]} -gt 0 ]; then
  printf 'FAILED: %s\n' "${failures[@]}"
  exit 1
fi
echo "install enables, upgrade try-restarts, remove stops, purge keeps /var/lib/korvel"
