#!/usr/bin/env bash
# Installs korvel-common, korveld and korvel-tools from PACKAGE_DIR with
# apt-get, checks the installed unit, runs the installed korveld from
# /usr/bin on demo bases that the installed korvel-base writes into a
# temporary data folder, asks it for $GetDishTables, and purges the packages
# again (also when a step fails). None of their files may stay under /usr or
# /etc afterwards (the user korvel and /var/lib/korvel stay by policy).
#   installed_package_test.sh PACKAGE_DIR
# Exit status 77: skipped (the reason is printed).
set -uo pipefail
dir=${1:?usage: installed_package_test.sh PACKAGE_DIR}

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

[ "$(id -u)" -eq 0 ] || skip "needs root: it installs the packages with apt-get"
debs=()
for p in korvel-common korveld korvel-tools; do
  f=$(ls "$dir"/${p}_*.deb 2>/dev/null | head -n1)
  [ -n "$f" ] || skip "no ${p}_*.deb in $dir (build them with scripts/package)"
  debs+=("$(cd "$(dirname "$f")" && pwd)/$(basename "$f")")
done
for p in korvel-common korveld korvel korvel-tools; do
  if dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'ok installed'; then
    skip "$p is installed on this machine already; the test would remove it"
  fi
done

# The server package links no Qt Widgets and no X library; the console
# package does not pull in the service.
server_deps=$(dpkg-deb -f "${debs[1]}" Depends)
case "$server_deps" in
  *libqt6widgets*|*libx11*|*libxcb*) fail "korveld depends on a display library: $server_deps" ;;
esac
console=$(ls "$dir"/korvel_*.deb 2>/dev/null | head -n1)
if [ -n "$console" ] && dpkg-deb -f "$console" Depends | grep -q 'korveld'; then
  fail "korvel depends on korveld"
fi

work=$(mktemp -d)
daemon=
apt_options=(-y -qq -o DPkg::Lock::Timeout=300)
cleanup() {
  [ -n "$daemon" ] && kill "$daemon" 2>/dev/null && wait "$daemon" 2>/dev/null
  DEBIAN_FRONTEND=noninteractive apt-get purge "${apt_options[@]}" \
    korvel-tools korveld korvel-common >/dev/null 2>&1
  rm -rf "$work"
}
trap cleanup EXIT

echo "installing ${debs[*]}"
DEBIAN_FRONTEND=noninteractive apt-get install "${apt_options[@]}" --no-install-recommends \
  "${debs[@]}" >"$work/apt.log" 2>&1 || { cat "$work/apt.log"; fail "apt-get install"; }
files=$(dpkg -L korvel-common korveld korvel-tools)

for f in /usr/bin/korveld /usr/bin/korvel-base /usr/bin/korvel-client \
         /usr/libexec/korvel/korvel-jetreader /etc/korvel/korvel.conf \
         /usr/share/korvel/demo/dish-base.json /usr/share/man/man8/korveld.8.gz; do
  [ -e "$f" ] || fail "$f is not installed"
done
dpkg-query -W -f='${Conffiles}\n' korvel-common | grep -q '/etc/korvel/korvel.conf' ||
  fail "/etc/korvel/korvel.conf is no conffile"
getent passwd korvel >/dev/null || fail "the system user korvel was not created"
# The FieldKey is for root and the service's group alone, after an install
# and after the package is configured again (as an upgrade does).
conf_mode=$(stat -c '%a %U:%G' /etc/korvel/korvel.conf)
[ "$conf_mode" = "640 root:korvel" ] || fail "/etc/korvel/korvel.conf is $conf_mode after install"
DEBIAN_FRONTEND=noninteractive dpkg -i "${debs[0]}" >"$work/dpkg.log" 2>&1 ||
  { cat "$work/dpkg.log"; fail "dpkg -i ${debs[0]} again"; }
conf_mode=$(stat -c '%a %U:%G' /etc/korvel/korvel.conf)
[ "$conf_mode" = "640 root:korvel" ] || fail "/etc/korvel/korvel.conf is $conf_mode after a reinstall"
[ -d /var/lib/korvel/DB ] || fail "/var/lib/korvel/DB was not created"

unit=$(echo "$files" | grep '/systemd/system/korveld.service$')
[ -n "$unit" ] || fail "no korveld.service installed"
grep -q '^ExecStart=/usr/bin/korveld ' "$unit" || fail "the unit does not start /usr/bin/korveld"
if command -v systemd-analyze >/dev/null; then
  systemd-analyze verify "$unit" || fail "systemd-analyze verify $unit"
  exposure=$(systemd-analyze security --offline=true "$unit" 2>&1 | sed -n 's/.*Overall exposure level for korveld.service: \([0-9.]*\).*/\1/p')
  echo "systemd-analyze security: exposure $exposure"
  [ -n "$exposure" ] && awk -v e="$exposure" 'BEGIN { exit !(e <= 2.0) }' ||
    fail "the unit's exposure is ${exposure:-unknown}, more than 2.0"
fi

# One version: the program's is the upstream part of the package's.
package_version=$(dpkg-deb -f "${debs[1]}" Version)
upstream=${package_version#*:}
upstream=${upstream%-*}
program_version=$(/usr/bin/korveld --version) || fail "korveld --version"
[ "$program_version" = "korveld $upstream" ] ||
  fail "korveld --version says '$program_version', the package is $package_version"
# The installed programs only: none of the build tree's variables.
clean_env=(env -u KORVEL_SYSCONFDIR -u KORVEL_LIBEXECDIR -u KORVEL_DATADIR -u KORVEL_FIELDKEY
           -u KORVEL_JETREADER -u KORVEL_DEMO_DATA XDG_CONFIG_HOME="$work/config")
"${clean_env[@]}" /usr/bin/korvel-base demo "$work/data" || fail "korvel-base demo"

# Port 0: the system picks a free one, which the listening line names.
expected='$BB=Первые блюда<TB>Supy<EB>Вторые блюда<TB>Vtorye<EB>Салаты и закуски<TB>Salaty<EB>Гарниры<TB>Garniry<EB>Напитки<TB>Napitki'
"${clean_env[@]}" /usr/bin/korveld --dir="$work/data" --port=0 \
  >"$work/out.log" 2>"$work/err.log" &
daemon=$!
port=
for _ in $(seq 100); do
  port=$(sed -n 's/^Сервер запущен\. .*\. Слушаем порт: \([0-9]*\)$/\1/p' "$work/out.log")
  [ -n "$port" ] && break
  kill -0 "$daemon" 2>/dev/null || break
  sleep 0.1
done
[ -n "$port" ] || { cat "$work/out.log" "$work/err.log"; fail "korveld announced no port"; }
reply=$(/usr/bin/korvel-client --count 1 "127.0.0.1:$port" '$GetDishTables') ||
  fail "korvel-client: $reply"
[ "$reply" = "$expected" ] || fail "the reply was: $reply"
echo "the installed korveld answered: $reply"
kill -TERM "$daemon"
wait "$daemon"; status=$?; daemon=
[ "$status" -eq 0 ] || fail "korveld ended with $status after SIGTERM"

DEBIAN_FRONTEND=noninteractive apt-get purge "${apt_options[@]}" \
  korvel-tools korveld korvel-common >"$work/apt.log" 2>&1 || { cat "$work/apt.log"; fail "apt-get purge"; }
left=()
while IFS= read -r f; do
  case "$f" in /usr/*|/etc/*) ;; *) continue ;; esac
  if [ -f "$f" ] || [ -L "$f" ]; then left+=("$f"); fi
done <<<"$files"
for d in /etc/korvel /usr/libexec/korvel /usr/share/korvel /usr/share/doc/korveld; do
  [ -e "$d" ] && left+=("$d")
done
[ ${#left[@]} -eq 0 ] || fail "left after purge: ${left[*]}"
echo "purged: nothing of the packages is left under /usr or /etc"
