#!/usr/bin/env bash
# Sets up and builds what the program needs (scripts/setup.sh), then starts
# it with any arguments given here, for example:
#   scripts/run.sh -cw "alice@example.org"
#
# When the device folder holds no account yet, it is made ready to chat at
# once: a private Jabber server on loopback (its configuration and data in
# the device folder's private area), an account for you and an "echo"
# contact that answers every message. The server and the echo contact run
# only while the program does. With an account of your own configured, the
# program just starts against it.
#
# Environment: PALAVERO_BUILD_DIR (default build/), PALAVERO_SKIP_SETUP=1 to
# use that build as it is, PALAVERO_SERVER_PORT to pick the private server's
# port, PALAVERO_SERVER_LOG_LEVEL (info) for its log, PALAVERO_DEVICE_DIR for
# another device folder.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${PALAVERO_BUILD_DIR:-$top/build}

fail() {
  echo "run.sh: $*" >&2
  exit 1
}

# Only what running needs: the program, its plug-ins, the contacts add-in
# and the helpers started below; scripts/test.sh builds the rest.
if [ "${PALAVERO_SKIP_SETUP:-0}" != 1 ]; then
  (cd "$top" && scripts/setup.sh palavero_product)
fi
program=$build/app/palavero
account=$build/tools/palavero-account
echo_bot=$build/tools/palavero-echo
for f in "$program" "$account" "$echo_bot"; do
  [ -x "$f" ] || fail "$f was not built; see the build output above"
done

# The device folder, made and checked by the program's own rules; the helper
# has said what is wrong when it fails.
device=$("$account" device) || exit 1
server_dir=$device/.palavero/server
stored=$("$account" status 2>/dev/null) || stored=""
stored_server=${stored%% *}
stored_user=${stored#* }

# An account of the user's own: nothing to set up.
if [ -n "$stored" ] && { [ ! -f "$server_dir/embedded" ] ||
  [ "${stored_server%%:*}" != localhost ] ||
  [ "$stored_user" != "$(cat "$server_dir/embedded")" ]; }; then
  exec "$program" "$@"
fi

# A run already serves this device folder: its program takes this start's
# command line, and its server stays as it is.
if [ -f "$server_dir/prosody.pid" ]; then
  running=$(cat "$server_dir/prosody.pid" 2>/dev/null || true)
  if [[ $running =~ ^[0-9]+$ ]] &&
    tr '\0' ' ' <"/proc/$running/cmdline" 2>/dev/null | grep -qF "$server_dir/prosody.cfg.lua"; then
    exec "$program" "$@"
  fi
fi

# From here on the private server: everything started is stopped on the way
# out, whatever the way.
command -v prosody >/dev/null && command -v prosodyctl >/dev/null ||
  fail "the Debian package prosody is not installed (sudo apt-get install prosody)"
pids=()
cleanup() {
  local status=$?
  trap - EXIT INT TERM HUP
  local pid
  for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

mkdir -p "$server_dir/data" "$server_dir/certs" 2>/dev/null &&
  chmod 0700 "$server_dir" "$server_dir/data" "$server_dir/certs" &&
  [ -w "$server_dir/data" ] || fail "cannot write the private server's folder $server_dir"

port_in_use() {
  (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null
}

if [ -n "${PALAVERO_SERVER_PORT:-}" ]; then
  [[ $PALAVERO_SERVER_PORT =~ ^[1-9][0-9]{0,4}$ ]] && [ "$PALAVERO_SERVER_PORT" -le 65535 ] ||
    fail "PALAVERO_SERVER_PORT is not a port number: $PALAVERO_SERVER_PORT"
  port_in_use "$PALAVERO_SERVER_PORT" &&
    fail "port $PALAVERO_SERVER_PORT on 127.0.0.1 is already in use; choose another PALAVERO_SERVER_PORT"
fi

pick_port() {
  local p
  for _ in $(seq 50); do
    p=$((20000 + RANDOM % 40000))
    port_in_use "$p" || { echo "$p"; return 0; }
  done
  return 1
}

config=$server_dir/prosody.cfg.lua
log=$server_dir/prosody.log
write_config() {
  # Loopback only and nothing on fixed ports. Plain login without TLS is
  # tolerable here because nothing leaves the machine.
  umask 077
  cat >"$config" <<EOF
-- Written by scripts/run.sh for the private server of this device folder.
run_as_root = true
daemonize = false
pidfile = "$server_dir/prosody.pid"
data_path = "$server_dir/data"
certificates = "$server_dir/certs"
log = { { levels = { min = "${PALAVERO_SERVER_LOG_LEVEL:-info}" }, to = "file", filename = "$log" } }
storage = "internal"
authentication = "internal_hashed"
interfaces = { "127.0.0.1" }
local_interfaces = { "127.0.0.1" }
c2s_ports = { $1 }
c2s_direct_tls_ports = { }
legacy_ssl_ports = { }
s2s_ports = { }
s2s_direct_tls_ports = { }
component_ports = { }
http_ports = { }
https_ports = { }
modules_disabled = { "s2s", "tls", "http", "bosh", "websocket", "admin_shell", "admin_socket", "proxy65" }
modules_enabled = { "roster", "disco", "presence", "message", "iq", "posix", "legacyauth", "groups" }
c2s_require_encryption = false
allow_unencrypted_plain_auth = true
allow_registration = false
groups_file = "$server_dir/groups.txt"
VirtualHost "localhost"
EOF
}

# The user's account and the echo contact see each other, both ways, from
# the first login on: one shared roster group holds the two.
user=$stored_user
if [ -z "$stored" ]; then
  user=$(printf '%s' "${USER:-$(id -un)}" | tr 'A-Z' 'a-z' | tr -cd 'a-z0-9._-')
  { [ -z "$user" ] || [ "$user" = echo ]; } && user=me
fi
printf '[Contacts]\n%s@localhost=%s\necho@localhost=echo\n' "$user" "$user" >"$server_dir/groups.txt" ||
  fail "cannot write $server_dir/groups.txt"

new_secret() {
  head -c 18 /dev/urandom | base64 | tr -d '/+='
}

set_password() {
  # prosodyctl asks twice; the answer goes through a pipe, never the
  # command line.
  printf '%s\n%s\n' "$3" "$3" |
    prosodyctl --config "$config" passwd "$1@localhost" >/dev/null 2>&1 ||
    printf '%s\n%s\n' "$3" "$3" |
    prosodyctl --config "$config" adduser "$1@localhost" >>"$server_dir/prosodyctl.log" 2>&1
}

start_server() {
  : >"$log"
  prosody --config "$config" -F >"$server_dir/console.txt" 2>&1 </dev/null &
  server_pid=$!
  pids+=("$server_pid")
  for _ in $(seq 150); do
    kill -0 "$server_pid" 2>/dev/null || return 2
    grep -q "Failed to open server port" "$log" "$server_dir/console.txt" 2>/dev/null && return 3
    grep -q "Activated service 'c2s' on \[127.0.0.1\]:$1" "$log" && port_in_use "$1" && return 0
    sleep 0.1
  done
  return 2
}

started=""
for attempt in 1 2 3; do
  port=${PALAVERO_SERVER_PORT:-$(pick_port)} || fail "no free port on 127.0.0.1"
  write_config "$port" || fail "cannot write $config"
  rc=0
  start_server "$port" || rc=$?
  [ "$rc" -eq 0 ] && { started=1; break; }
  kill -TERM "$server_pid" 2>/dev/null || true
  wait "$server_pid" 2>/dev/null || true
  [ "$rc" -eq 3 ] && [ -z "${PALAVERO_SERVER_PORT:-}" ] && continue
  [ "$rc" -eq 3 ] && fail "port $port on 127.0.0.1 is already in use; choose another PALAVERO_SERVER_PORT"
  fail "the private Jabber server did not start; see $server_dir/console.txt and $log"
done
[ -n "$started" ] || fail "the private Jabber server found no free port on 127.0.0.1"

echo_secret=$(new_secret)
set_password echo localhost "$echo_secret" || fail "cannot create the echo account; see $server_dir/prosodyctl.log"
if [ -z "$stored" ]; then
  secret=$(new_secret)
  set_password "$user" localhost "$secret" || fail "cannot create your account; see $server_dir/prosodyctl.log"
  printf '%s\n' "$secret" | "$account" set "localhost:$port" "$user" || exit 1
  printf '%s\n' "$user" >"$server_dir/embedded"
  echo "run.sh: made the account $user@localhost on a private server, with an echo contact"
else
  "$account" set-server "localhost:$port" || exit 1
fi

PALAVERO_ECHO_PASSWORD=$echo_secret "$echo_bot" "echo@localhost:$port/echo" >"$server_dir/echo.log" 2>&1 &
pids+=("$!")
for _ in $(seq 100); do
  grep -q "online as" "$server_dir/echo.log" && break
  kill -0 "${pids[-1]}" 2>/dev/null || fail "the echo contact could not log in: $(tail -n 1 "$server_dir/echo.log")"
  sleep 0.1
done
grep -q "online as" "$server_dir/echo.log" || fail "the echo contact did not come online"

"$program" "$@" &
program_pid=$!
pids=("$program_pid" "${pids[@]}")
status=0
wait "$program_pid" || status=$?
exit "$status"
