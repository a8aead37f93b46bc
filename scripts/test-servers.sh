#!/usr/bin/env bash
# Starts or stops private database servers for the tests: PostgreSQL and MariaDB on free loopback
# ports, each in a temporary data folder. Firebird needs no server (the tests use it embedded).
#
#   test-servers.sh start   start both (does nothing when the servers of $VX_TEST_SERVERS_ENV still run)
#   test-servers.sh stop    stop both and remove their folders
#
# The connection information goes as NAME=value lines into $VX_TEST_SERVERS_ENV (default
# /tmp/vx-test-servers.env): VX_PG_HOST, VX_PG_PORT, VX_PG_USER, VX_MARIADB_HOST, VX_MARIADB_PORT,
# VX_MARIADB_USER, VX_MARIADB_PASSWORD, VX_MARIADB_SOCKET, a second MariaDB set up as users meet it
# (VX_MYSQLU_*: see start_mariadb_user), a second PostgreSQL set up as a user's (VX_PGU_*: see
# start_pg_user; its password only in $VX_PGU_HOME/.pgpass), and a three-node MariaDB Galera cluster's
# VX_GALERA_USER, VX_GALERA_PASSWORD, VX_GALERA_HOST_n, VX_GALERA_PORT_n (test-galera.sh; set
# VX_TEST_GALERA=0 to leave it out: forming it takes minutes). A server that fails to start is left out
# of the file (its tests then skip with a message) and the script says so on stderr.
set -euo pipefail

env_file="${VX_TEST_SERVERS_ENV:-${TMPDIR:-/tmp}/vx-test-servers.env}"

log() { echo "test-servers: $*" >&2; }

free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1]); s.close()'
}

pid_alive() { [ -n "${1:-}" ] && kill -0 "$1" 2>/dev/null; }

pg_bin() {
  local d
  d="$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1 || true)"
  if [ -n "$d" ] && [ -x "$d/initdb" ]; then echo "$d"; else dirname "$(command -v initdb)"; fi
}

# Reads the running servers' values from the env file, when there is one.
read_env() {
  VX_TEST_SERVERS_DIR="" VX_PG_PID="" VX_PGU_PID="" VX_MARIADB_PID="" VX_MYSQLU_PID=""
  if [ -f "$env_file" ]; then
    # shellcheck disable=SC1090
    . "$env_file"
  fi
}

# Makes a PostgreSQL data folder in <folder>/data (owned by the postgres user, which PostgreSQL needs when the
# script runs as root) with initdb's <auth options>, and starts it on <port> with its socket in <folder>.
pg_init_and_start() {
  local folder="$1" port="$2" bin
  shift 2
  bin="$(pg_bin)"
  if [ -z "$bin" ] || ! getent passwd postgres >/dev/null; then
    log "PostgreSQL not installed (initdb or the postgres user missing); its tests will skip"
    return 1
  fi
  mkdir -p "$folder"
  chown postgres: "$folder"
  if ! runuser -u postgres -- "$bin/initdb" -D "$folder/data" -U postgres "$@" -E UTF8 --locale=C \
      >"$folder/initdb.log" 2>&1; then
    log "initdb failed, see $folder/initdb.log"
    return 1
  fi
  [ -z "${PG_HBA:-}" ] || printf '%s\n' "$PG_HBA" >"$folder/data/pg_hba.conf"
  if ! runuser -u postgres -- "$bin/pg_ctl" -D "$folder/data" -l "$folder/server.log" -w -t 60 \
      -o "-p $port -k $folder -c listen_addresses=127.0.0.1 -c fsync=off" start >/dev/null 2>&1; then
    log "PostgreSQL did not start, see $folder/server.log"
    return 1
  fi
}

start_pg() {
  local dir="$1" bin port
  bin="$(pg_bin)"
  port="$(free_port)"
  # trust on loopback only: a private throw-away instance that nobody else can reach.
  pg_init_and_start "$dir/pg" "$port" -A trust || return 1
  local pid
  pid="$(head -n 1 "$dir/pg/data/postmaster.pid")"
  {
    echo "VX_PG_HOST=127.0.0.1"
    echo "VX_PG_PORT=$port"
    echo "VX_PG_USER=postgres"
    echo "VX_PG_PID=$pid"
    echo "VX_PG_BIN=$bin"
  } >>"$env_file.tmp"
  log "PostgreSQL on 127.0.0.1:$port"
}

# A second PostgreSQL set up the way a user's server is: scram-sha-256 logins, pg_hba.conf letting role
# vxuser (no superuser, no CREATEDB) into its own databases only and refusing everything else, those
# databases made beforehand by the superuser and owned by vxuser, its password only in the .pgpass of a
# private HOME (with a pg_service.conf beside it). The tests reach it only through libpq's PGHOST/PGPORT,
# PGSERVICE or the socket folder. $VX_PGU_MISSING_DATABASE is let in by pg_hba.conf but never made.
start_pg_user() {
  local dir="$1" bin port home password db
  local dbs="DBDemos RailAccident World_x Foodb Recipe NSFPAR" missing="Vxc_Not_Created" admitted
  bin="$(pg_bin)"
  port="$(free_port)"
  admitted="$(echo $dbs $missing | tr ' ' ',')"
  # The superuser only as the postgres account over the socket; vxuser only into the listed databases.
  PG_HBA="local all postgres peer
local $admitted vxuser scram-sha-256
host $admitted vxuser 127.0.0.1/32 scram-sha-256" \
    pg_init_and_start "$dir/pgu" "$port" --auth-local=peer --auth-host=reject || return 1
  password="$(head -c 18 /dev/urandom | base64 | tr -d '/+=')"
  runuser -u postgres -- "$bin/psql" -q -X -h "$dir/pgu" -p "$port" -U postgres -d postgres -v ON_ERROR_STOP=1 \
    -c "CREATE ROLE vxuser LOGIN NOSUPERUSER NOCREATEDB NOCREATEROLE PASSWORD '$password'" >/dev/null
  for db in $dbs; do
    runuser -u postgres -- "$bin/createdb" -h "$dir/pgu" -p "$port" -U postgres -O vxuser -E UTF8 -T template0 "$db"
  done
  home="$dir/pgu/home"
  mkdir -p "$home"
  chmod 700 "$home"
  (
    umask 077
    printf '127.0.0.1:%s:*:vxuser:%s\n%s:%s:*:vxuser:%s\n' "$port" "$password" "$dir/pgu" "$port" "$password" \
      >"$home/.pgpass"
    printf '[vxreset]\nhost=127.0.0.1\nport=%s\nuser=vxuser\n' "$port" >"$home/.pg_service.conf"
  )
  {
    echo "VX_PGU_HOST=127.0.0.1"
    echo "VX_PGU_PORT=$port"
    echo "VX_PGU_SOCKET_DIR=$dir/pgu"
    echo "VX_PGU_USER=vxuser"
    echo "VX_PGU_HOME=$home"
    echo "VX_PGU_SERVICE=vxreset"
    echo "VX_PGU_MISSING_DATABASE=$missing"
    echo "VX_PGU_PID=$(head -n 1 "$dir/pgu/data/postmaster.pid")"
  } >>"$env_file.tmp"
  log "PostgreSQL (user server) on 127.0.0.1:$port"
}

# Makes and starts a MariaDB in $1 (its data, socket mysqld.sock, pid file and logs there) on port $2, with
# any further server options; root logs in over the socket only. False when it does not come up.
launch_mariadb() {
  local folder="$1" port="$2" sock="$1/mysqld.sock"
  shift 2
  mkdir -p "$folder"
  if ! mariadb-install-db --no-defaults --user="$(id -un)" --datadir="$folder/data" \
      --auth-root-authentication-method=socket --skip-test-db >"$folder/install.log" 2>&1; then
    log "mariadb-install-db failed, see $folder/install.log"
    return 1
  fi
  mariadbd --no-defaults --user="$(id -un)" --datadir="$folder/data" --port="$port" \
    --bind-address=127.0.0.1 --socket="$sock" --pid-file="$folder/mysqld.pid" \
    --skip-name-resolve --innodb-flush-log-at-trx-commit=0 --log-error="$folder/server.log" "$@" \
    >/dev/null 2>&1 &
  local i
  for i in $(seq 1 120); do
    if mariadb-admin --no-defaults -S "$sock" -u root ping >/dev/null 2>&1; then return 0; fi
    sleep 0.25
  done
  log "MariaDB in $folder did not start, see $folder/server.log"
  return 1
}

start_mariadb() {
  local dir="$1" port sock password
  if ! command -v mariadb-install-db >/dev/null || ! command -v mariadbd >/dev/null; then
    log "MariaDB not installed; its tests will skip"
    return 1
  fi
  port="$(free_port)"
  sock="$dir/mariadb/mysqld.sock"
  launch_mariadb "$dir/mariadb" "$port" || return 1
  # The tests log in over TCP with a password of their own, as a user of the tool would.
  password="$(head -c 18 /dev/urandom | base64 | tr -d '/+=')"
  mariadb --no-defaults -S "$sock" -u root -e \
    "CREATE USER 'vxtest'@'127.0.0.1' IDENTIFIED BY '$password';
     GRANT ALL PRIVILEGES ON *.* TO 'vxtest'@'127.0.0.1' WITH GRANT OPTION;"
  {
    echo "VX_MARIADB_HOST=127.0.0.1"
    echo "VX_MARIADB_PORT=$port"
    echo "VX_MARIADB_USER=vxtest"
    echo "VX_MARIADB_PASSWORD=$password"
    echo "VX_MARIADB_SOCKET=$sock"
    echo "VX_MARIADB_PID=$(cat "$dir/mariadb/mysqld.pid")"
  } >>"$env_file.tmp"
  log "MariaDB on 127.0.0.1:$port"
}

# A MariaDB the way users meet it on a MySQL 8.0-like set-up: LOAD DATA LOCAL refused (local_infile=OFF),
# MySQL 8.0's strict sql_mode, and an account `vxuser` that may use the sample databases only (their names
# and the tests' suffixed copies of them). Its password is only in a ~/.my.cnf under a private HOME
# (VX_MYSQLU_HOME), which also names the server's Unix socket; VX_MYSQLU_ROOT_SOCKET is for the tests' own
# look at the server (root over the socket). Listens on loopback too (VX_MYSQLU_PORT).
start_mariadb_user() {
  local dir="$1" port sock password home db
  command -v mariadbd >/dev/null || return 1
  port="$(free_port)"
  sock="$dir/mariadb-user/mysqld.sock"
  launch_mariadb "$dir/mariadb-user" "$port" --local-infile=0 \
    --sql-mode=ONLY_FULL_GROUP_BY,STRICT_TRANS_TABLES,NO_ZERO_IN_DATE,NO_ZERO_DATE,ERROR_FOR_DIVISION_BY_ZERO,NO_ENGINE_SUBSTITUTION \
    || return 1
  password="$(head -c 18 /dev/urandom | base64 | tr -d '/+=')"
  local grants=""
  for db in DBDemos RailAccident World_x Foodb Recipe NSFPAR; do
    # The database itself and the suffixed copies the tests make of it ("_" escaped: a grant's wildcard).
    grants+="GRANT ALL PRIVILEGES ON \`${db//_/\\_}\`.* TO 'vxuser'@'localhost', 'vxuser'@'127.0.0.1';"
    grants+="GRANT ALL PRIVILEGES ON \`${db//_/\\_}\\_%\`.* TO 'vxuser'@'localhost', 'vxuser'@'127.0.0.1';"
  done
  mariadb --no-defaults -S "$sock" -u root -e \
    "CREATE USER 'vxuser'@'localhost' IDENTIFIED BY '$password';
     CREATE USER 'vxuser'@'127.0.0.1' IDENTIFIED BY '$password';
     $grants"
  home="$dir/mariadb-user/home"
  mkdir -p "$home"
  (umask 077; printf '[client]\nuser=vxuser\npassword=%s\nsocket=%s\n' "$password" "$sock" >"$home/.my.cnf")
  {
    echo "VX_MYSQLU_HOST=127.0.0.1"
    echo "VX_MYSQLU_PORT=$port"
    echo "VX_MYSQLU_USER=vxuser"
    echo "VX_MYSQLU_SOCKET=$sock"
    echo "VX_MYSQLU_HOME=$home"
    echo "VX_MYSQLU_ROOT_SOCKET=$sock"
    echo "VX_MYSQLU_PID=$(cat "$dir/mariadb-user/mysqld.pid")"
  } >>"$env_file.tmp"
  log "user-like MariaDB (local_infile=OFF, account vxuser) on 127.0.0.1:$port and $sock"
}

start_galera() {
  local dir="$1" here
  [ "${VX_TEST_GALERA:-1}" != 0 ] || return 1
  here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
  if ! bash "$here/test-galera.sh" start "$dir/galera"; then
    log "no Galera cluster; its tests will skip"
    return 1
  fi
  cat "$dir/galera/cluster.env" >>"$env_file.tmp"
  log "Galera cluster on 127.0.0.1, client ports $(grep '^VX_GALERA_PORT_' "$dir/galera/cluster.env" | cut -d= -f2 | tr '\n' ' ')"
}

do_start() {
  read_env
  if [ -n "$VX_TEST_SERVERS_DIR" ] && [ -d "$VX_TEST_SERVERS_DIR" ] \
      && { pid_alive "$VX_PG_PID" || pid_alive "$VX_PGU_PID" || pid_alive "$VX_MARIADB_PID"; }; then
    log "already running ($env_file)"
    return 0
  fi
  # Leftovers of a run that did not stop cleanly.
  do_stop >/dev/null 2>&1 || true

  local dir
  dir="$(mktemp -d "${TMPDIR:-/tmp}/vx-test-servers.XXXXXX")"
  chmod 755 "$dir"
  mkdir -p "$(dirname "$env_file")"
  (umask 077; : >"$env_file.tmp")
  echo "VX_TEST_SERVERS_DIR=$dir" >>"$env_file.tmp"
  start_pg "$dir" || true
  start_pg_user "$dir" || true
  start_mariadb "$dir" || true
  start_mariadb_user "$dir" || true
  start_galera "$dir" || true
  mv "$env_file.tmp" "$env_file"
}

do_stop() {
  read_env
  if pid_alive "$VX_PG_PID" && [ -n "$VX_TEST_SERVERS_DIR" ]; then
    runuser -u postgres -- "${VX_PG_BIN:-$(pg_bin)}/pg_ctl" -D "$VX_TEST_SERVERS_DIR/pg/data" -m fast -w \
      stop >/dev/null 2>&1 || kill "$VX_PG_PID" 2>/dev/null || true
  fi
  if pid_alive "$VX_PGU_PID" && [ -n "$VX_TEST_SERVERS_DIR" ]; then
    runuser -u postgres -- "${VX_PG_BIN:-$(pg_bin)}/pg_ctl" -D "$VX_TEST_SERVERS_DIR/pgu/data" -m fast -w \
      stop >/dev/null 2>&1 || kill "$VX_PGU_PID" 2>/dev/null || true
  fi
  if pid_alive "$VX_MARIADB_PID"; then
    kill "$VX_MARIADB_PID" 2>/dev/null || true
    local i
    for i in $(seq 1 120); do
      pid_alive "$VX_MARIADB_PID" || break
      sleep 0.25
    done
  fi
  if pid_alive "$VX_MYSQLU_PID"; then
    kill "$VX_MYSQLU_PID" 2>/dev/null || true
    for i in $(seq 1 120); do
      pid_alive "$VX_MYSQLU_PID" || break
      sleep 0.25
    done
  fi
  if [ -n "$VX_TEST_SERVERS_DIR" ] && [ -d "$VX_TEST_SERVERS_DIR/galera" ]; then
    bash "$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/test-galera.sh" stop "$VX_TEST_SERVERS_DIR/galera" || true
  fi
  if [ -n "$VX_TEST_SERVERS_DIR" ] && [ -d "$VX_TEST_SERVERS_DIR" ]; then
    case "$VX_TEST_SERVERS_DIR" in
      */vx-test-servers.*) rm -rf "$VX_TEST_SERVERS_DIR" ;;
    esac
  fi
  rm -f "$env_file" "$env_file.tmp"
  log "stopped"
}

case "${1:-}" in
  start) do_start ;;
  stop) do_stop ;;
  *)
    echo "usage: $0 start|stop" >&2
    exit 2
    ;;
esac
