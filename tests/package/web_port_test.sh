#!/usr/bin/env bash
# The packaged service's web console port, from the unit's ExecStart: below
# 1024, named by no entry of /etc/services and not the protocol's 400, and
# an unprivileged user (nobody) cannot bind it, so nobody can take the
# operator's token by listening there first. Then, in a network namespace
# of its own whose ip_unprivileged_port_start opens that port to everyone,
# korveld says so at start.
#   web_port_test.sh UNIT_TEMPLATE BIN_DIR
# Exit status 77: skipped (the reason is printed).
set -uo pipefail
unit=${1:?usage: web_port_test.sh UNIT_TEMPLATE BIN_DIR}
bin=${2:?usage: web_port_test.sh UNIT_TEMPLATE BIN_DIR}
python=/usr/bin/python3

skip() {
  echo "Skipped: $1"
  exit 77
}
fail() {
  echo "FAILED: $*"
  exit 1
}

port=$(sed -n 's/^ExecStart=.*--web=127\.0\.0\.1:\([0-9]*\).*/\1/p' "$unit")
[ -n "$port" ] || fail "the unit's ExecStart names no --web=127.0.0.1:PORT"
echo "the packaged console's port: $port"
[ "$port" -lt 1024 ] || fail "port $port is not below 1024"
[ "$port" -ne 400 ] || fail "port $port is the protocol's"
if grep -Eq "^[^#]*[[:space:]]$port/(tcp|udp)" /etc/services; then
  fail "/etc/services names port $port: $(grep -E "[[:space:]]$port/" /etc/services)"
fi

[ "$(id -u)" -eq 0 ] || skip "needs root to run a bind as the user nobody (setpriv)"
start=$(cat /proc/sys/net/ipv4/ip_unprivileged_port_start)
echo "net.ipv4.ip_unprivileged_port_start: $start"

# What a bind of 127.0.0.1:PORT as nobody gives: "ok" or the errno's name.
bind_as_nobody() {
  setpriv --reuid=nobody --regid=nogroup --clear-groups "$python" -c '
import errno, socket, sys
s = socket.socket()
try:
    s.bind(("127.0.0.1", int(sys.argv[1])))
    print("ok")
except OSError as e:
    print(errno.errorcode.get(e.errno, e.errno))
' "$1"
}
[ "$(bind_as_nobody 0)" = ok ] || fail "nobody cannot bind even a free unprivileged port"
if [ "$start" -le "$port" ]; then
  skip "this machine lets every user bind port $port (ip_unprivileged_port_start=$start)"
fi
got=$(bind_as_nobody "$port")
[ "$got" = EACCES ] || fail "a bind of port $port as nobody gave $got, not EACCES"
echo "nobody cannot bind port $port: $got"

# korveld's warning, where the namespace's setting opens the port to all.
command -v unshare >/dev/null || skip "no unshare for a network namespace"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$bin/korvel-base" demo "$work" >/dev/null || fail "korvel-base demo failed"
XDG_CONFIG_HOME=$work/config XDG_RUNTIME_DIR=$work timeout 20 unshare -n sh -c '
  ip link set lo up 2>/dev/null || true
  echo 0 > /proc/sys/net/ipv4/ip_unprivileged_port_start || exit 3
  "$1/korveld" "--dir=$2" --port=0 "--web=127.0.0.1:$3" >"$2/out" 2>"$2/err" &
  pid=$!
  for _ in $(seq 100); do
    grep -q "^Веб-консоль: http://" "$2/out" && break
    sleep 0.1
  done
  kill -TERM $pid; wait $pid' sh "$bin" "$work" "$port"
rc=$?
[ "$rc" -ne 3 ] || skip "cannot set ip_unprivileged_port_start in a network namespace here"
cat "$work/err"
grep -q "^Веб-консоль: http://127.0.0.1:$port/" "$work/out" ||
  fail "korveld's console did not start on $port: $(cat "$work/out" "$work/err")"
grep -q "korveld: Веб-консоль: порт $port может занять любой пользователь этой машины (net.ipv4.ip_unprivileged_port_start = 0)" "$work/err" ||
  fail "korveld did not warn that port $port is open to every user"
echo "web port test passed"
