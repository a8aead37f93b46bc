#!/usr/bin/env bash
# A private PostgreSQL or MariaDB server of one test, on a free loopback port, which the test stops and
# starts again while the tool works with it (the shared test servers keep running for the other tests).
#
#   private-server.sh pg-start <folder>       first call initialises; prints PORT= and USER= lines
#   private-server.sh pg-stop <folder>        stops at once: open sessions are cut, as in a crash
#   private-server.sh mariadb-start <folder>  likewise; also prints PASSWORD=
#   private-server.sh mariadb-stop <folder>
#   private-server.sh remove <folder>         stops what still runs and deletes the servers' files
# A later start reuses the folder's data and port. Exit 1 with a reason on stderr when the server is not
# installed, 3 when it is but does not start.
set -euo pipefail

cmd="${1:-}"
dir="${2:-}"
[ -n "$cmd" ] && [ -n "$dir" ] && [ -d "$dir" ] || { echo "usage: $0 pg-start|pg-stop|mariadb-start|mariadb-stop|remove <folder>" >&2; exit 2; }
dir="$(cd "$dir" && pwd)"

free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1]); s.close()'
}

pg_bin() {
  local d
  d="$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1 || true)"
  if [ -n "$d" ] && [ -x "$d/initdb" ]; then echo "$d"; elif command -v initdb >/dev/null; then dirname "$(command -v initdb)"; fi
}

# PostgreSQL refuses to run as root: there it runs as the postgres user.
as_pg() {
  if [ "$(id -u)" = 0 ]; then runuser -u postgres -- "$@"; else "$@"; fi
}

pg_start() {
  local bin port
  bin="$(pg_bin)"
  if [ -z "$bin" ] || { [ "$(id -u)" = 0 ] && ! getent passwd postgres >/dev/null; }; then
    echo "PostgreSQL binaries (initdb, pg_ctl) or the postgres user missing" >&2
    exit 1
  fi
  if [ ! -d "$dir/pg/data" ]; then
    chmod 755 "$dir"
    if [ "$(id -u)" = 0 ] && ! runuser -u postgres -- test -x "$dir"; then
      echo "the postgres user cannot reach $dir (a parent folder is private)" >&2
      exit 3
    fi
    mkdir -p "$dir/pg"
    [ "$(id -u)" = 0 ] && chown postgres: "$dir/pg"
    free_port >"$dir/pg.port"
    # trust on loopback only: a throw-away instance nobody else can reach.
    as_pg "$bin/initdb" -D "$dir/pg/data" -U postgres -A trust -E UTF8 --locale=C >"$dir/pg/initdb.log" 2>&1 \
      || { echo "initdb failed: $(tail -3 "$dir/pg/initdb.log")" >&2; exit 3; }
  fi
  port="$(cat "$dir/pg.port")"
  as_pg "$bin/pg_ctl" -D "$dir/pg/data" -l "$dir/pg/server.log" -w -t 60 \
    -o "-p $port -k $dir/pg -c listen_addresses=127.0.0.1 -c fsync=off" start >/dev/null 2>&1 \
    || { echo "PostgreSQL did not start: $(tail -3 "$dir/pg/server.log")" >&2; exit 3; }
  echo "PORT=$port"
  echo "USER=postgres"
}

pg_stop() {
  local bin
  bin="$(pg_bin)"
  [ -f "$dir/pg/data/postmaster.pid" ] || return 0
  as_pg "$bin/pg_ctl" -D "$dir/pg/data" -m immediate -w -t 60 stop >/dev/null 2>&1 || true
}

mariadb_pid() { cat "$dir/mariadb/mysqld.pid" 2>/dev/null || true; }

mariadb_start() {
  local port sock i
  if ! command -v mariadb-install-db >/dev/null || ! command -v mariadbd >/dev/null; then
    echo "MariaDB binaries (mariadb-install-db, mariadbd) missing" >&2
    exit 1
  fi
  sock="$dir/mariadb/mysqld.sock"
  if [ ! -d "$dir/mariadb/data" ]; then
    mkdir -p "$dir/mariadb"
    free_port >"$dir/mariadb.port"
    mariadb-install-db --no-defaults --user="$(id -un)" --datadir="$dir/mariadb/data" \
      --auth-root-authentication-method=socket --skip-test-db >"$dir/mariadb/install.log" 2>&1 \
      || { echo "mariadb-install-db failed: $(tail -3 "$dir/mariadb/install.log")" >&2; exit 3; }
    head -c 18 /dev/urandom | base64 | tr -d '/+=' >"$dir/mariadb.password"
    chmod 600 "$dir/mariadb.password"
  fi
  port="$(cat "$dir/mariadb.port")"
  # setsid: the server must not share the test's process group or die with its shell.
  setsid mariadbd --no-defaults --user="$(id -un)" --datadir="$dir/mariadb/data" --port="$port" \
    --bind-address=127.0.0.1 --socket="$sock" --pid-file="$dir/mariadb/mysqld.pid" \
    --skip-name-resolve --innodb-flush-log-at-trx-commit=0 --log-error="$dir/mariadb/server.log" \
    </dev/null >/dev/null 2>&1 &
  for i in $(seq 1 240); do
    mariadb-admin --no-defaults -S "$sock" -u root ping >/dev/null 2>&1 && break
    sleep 0.25
  done
  mariadb-admin --no-defaults -S "$sock" -u root ping >/dev/null 2>&1 \
    || { echo "MariaDB did not start: $(tail -3 "$dir/mariadb/server.log")" >&2; exit 3; }
  mariadb --no-defaults -S "$sock" -u root -e \
    "CREATE USER IF NOT EXISTS 'vxtest'@'127.0.0.1' IDENTIFIED BY '$(cat "$dir/mariadb.password")';
     GRANT ALL PRIVILEGES ON *.* TO 'vxtest'@'127.0.0.1';"
  echo "PORT=$port"
  echo "USER=vxtest"
  echo "PASSWORD=$(cat "$dir/mariadb.password")"
}

mariadb_stop() {
  local pid i
  pid="$(mariadb_pid)"
  [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null || return 0
  # SIGKILL: the server goes away mid-statement, as in a crash or a pulled cable.
  kill -KILL "$pid" 2>/dev/null || true
  for i in $(seq 1 120); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.25
  done
  rm -f "$dir/mariadb/mysqld.pid"
}

case "$cmd" in
  pg-start) pg_start ;;
  pg-stop) pg_stop ;;
  mariadb-start) mariadb_start ;;
  mariadb-stop) mariadb_stop ;;
  remove)
    pg_stop
    mariadb_stop
    rm -rf "$dir/pg" "$dir/mariadb" "$dir"/pg.port "$dir"/mariadb.port "$dir"/mariadb.password
    ;;
  *)
    echo "unknown command $cmd" >&2
    exit 2
    ;;
esac
