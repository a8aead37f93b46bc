#!/usr/bin/env bash
# A private PostgreSQL server of one test that asks every client for a password (scram-sha-256), on a free
# loopback port; the shared test server trusts loopback and so cannot show where a password came from.
#
#   pg-password-server.sh start <folder> <password>   prints PORT= and USER= lines
#   pg-password-server.sh stop <folder>               stops it and deletes its files
# Exit 1 with a reason on stderr when PostgreSQL is not installed, 3 when it does not start.
set -euo pipefail

cmd="${1:-}"
dir="${2:-}"
[ -n "$cmd" ] && [ -n "$dir" ] && [ -d "$dir" ] || { echo "usage: $0 start <folder> <password> | stop <folder>" >&2; exit 2; }
dir="$(cd "$dir" && pwd)"

bin="$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1 || true)"
as_pg() {
  if [ "$(id -u)" = 0 ]; then runuser -u postgres -- "$@"; else "$@"; fi
}

case "$cmd" in
  start)
    if [ -z "$bin" ] || [ ! -x "$bin/initdb" ] || { [ "$(id -u)" = 0 ] && ! getent passwd postgres >/dev/null; }; then
      echo "PostgreSQL binaries (initdb, pg_ctl) or the postgres user missing" >&2
      exit 1
    fi
    chmod 755 "$dir"
    mkdir -p "$dir/pg"
    umask 077
    printf '%s\n' "${3:?password}" >"$dir/pg/pwfile"
    [ "$(id -u)" = 0 ] && chown -R postgres: "$dir/pg"
    as_pg "$bin/initdb" -D "$dir/pg/data" -U postgres -A scram-sha-256 --pwfile="$dir/pg/pwfile" -E UTF8 \
      --locale=C >"$dir/pg/initdb.log" 2>&1 || { echo "initdb failed: $(tail -3 "$dir/pg/initdb.log")" >&2; exit 3; }
    rm -f "$dir/pg/pwfile"
    port="$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1]); s.close()')"
    as_pg "$bin/pg_ctl" -D "$dir/pg/data" -l "$dir/pg/server.log" -w -t 60 \
      -o "-p $port -k $dir/pg -c listen_addresses=127.0.0.1 -c fsync=off" start >/dev/null 2>&1 \
      || { echo "PostgreSQL did not start: $(tail -3 "$dir/pg/server.log")" >&2; exit 3; }
    echo "PORT=$port"
    echo "USER=postgres"
    ;;
  stop)
    if [ -f "$dir/pg/data/postmaster.pid" ]; then
      as_pg "$bin/pg_ctl" -D "$dir/pg/data" -m immediate -w -t 60 stop >/dev/null 2>&1 || true
    fi
    rm -rf "$dir/pg"
    ;;
  *)
    echo "unknown command $cmd" >&2
    exit 2
    ;;
esac
