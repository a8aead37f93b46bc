#!/usr/bin/env bash
# Times the MariaDB Galera target on this machine: how long a private three-node cluster takes to form, a
# Recipe reset into it through node 1 against the same reset into a single MariaDB server (the test
# servers' own, from /tmp/vx-test-servers.env), and how long node 1's commits stall when node 2 is killed
# in the middle of the Ingredient move (a probe commits one row every 10 ms on node 1 meanwhile; the stall
# is the longest gap between two of its rows). Then node 2 is restarted and the time it takes to rejoin.
#
#   bench/galera/cluster.sh <build folder> [scale]      scale of the generated master files, default 1
#
# Starts and stops a cluster of its own (needs mariadb-server, galera-4, rsync) and drops what it made.
set -euo pipefail
build="$(cd "${1:?build folder}" && pwd)"
scale="${2:-1}"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
galera="$here/../../scripts/test-galera.sh"
set -a
# shellcheck disable=SC1091
. /tmp/vx-test-servers.env
set +a

work="$(mktemp -d /tmp/vx-galera-bench.XXXXXX)"
chmod 755 "$work"
cluster="$work/cluster"
trap 'bash "$galera" stop "$cluster" >/dev/null 2>&1 || true; rm -rf "$work"' EXIT

now() { date +%s.%N; }
since() { awk -v a="$1" -v b="$(now)" 'BEGIN { printf "%.1f", b - a }'; }

t0="$(now)"
bash "$galera" start "$cluster"
echo "cluster start: $(since "$t0") s"
set -a
# shellcheck disable=SC1091
. "$cluster/cluster.env"
set +a
node1="mariadb --no-defaults -S $cluster/node1/mysqld.sock -u root"

export XDG_DATA_HOME="$work/data" XDG_STATE_HOME="$work/state" QT_QPA_PLATFORM=offscreen
unset PelldorsMap
data="$XDG_DATA_HOME/Zentrolab/Verlox/v_sample_data/"
"$build/tools/gensample/gensample" "$data" --scale "$scale" >/dev/null

# Definitions of its own per target: $1 folder, $2 port, $3 user, $4 database suffix.
configure() {
  XDG_CONFIG_HOME="$1" VXC_MYSQL_SERVER=127.0.0.1 VXC_MYSQL_PORT="$2" VXC_MYSQL_USER="$3" \
    "$build/tools/initconfig/VxcInitConfig" --data-root "$data" >/dev/null
  sed -i "s/^Database=\(\w\+\)\$/Database=\1$4/" "$1/Zentrolab/Verlox/config_ini/FDConnectionDefs.ini"
}
configure "$work/single" "$VX_MARIADB_PORT" "$VX_MARIADB_USER" _galera_bench
configure "$work/cluster-config" "$VX_GALERA_PORT_1" "$VX_GALERA_USER" ""

reset() { # $1 config folder, $2 password, $3 log
  XDG_CONFIG_HOME="$1" VXC_PASSWORD_MYSQL_8="$2" "$build/src/shell/VxcResetSampleData" /Console /AutoRun \
    /dst=MySQL_8 /sdct=Recipe >"$3" 2>&1
}
timed_reset() {
  local t
  t="$(now)"
  reset "$@" || { echo "reset failed: $(tail -2 "$3")" >&2; exit 1; }
  since "$t"
}

echo "Recipe reset, single MariaDB: $(timed_reset "$work/single" "${VX_MARIADB_PASSWORD:-}" "$work/single.log") s"
echo "Recipe reset, cluster node 1: $(timed_reset "$work/cluster-config" "$VX_GALERA_PASSWORD" "$work/cluster.log") s"
grep -E '^(Category|RecipeBase|RecipeText|Ingredient) +[0-9]' "$work/cluster.log"

# Again, with the probe, killing node 2 a few seconds into the Ingredient move.
$node1 -e "CREATE DATABASE bench_probe; CREATE TABLE bench_probe.ticks (id INT AUTO_INCREMENT PRIMARY KEY,
  at DATETIME(6) NOT NULL) ENGINE=InnoDB"
(while :; do echo "INSERT INTO bench_probe.ticks (at) VALUES (NOW(6)); DO SLEEP(0.01);"; done) \
  | $node1 >/dev/null 2>&1 &
probe=$!
reset "$work/cluster-config" "$VX_GALERA_PASSWORD" "$work/kill.log" &
tool=$!
until grep -q '^Ingredient: ' "$work/kill.log" 2>/dev/null; do sleep 0.2; done
sleep 3
killed_at="$(now)"
killed_on_server="$($node1 -N -e 'SELECT NOW(6)')"
bash "$galera" kill "$cluster" 2
wait "$tool" || { echo "the reset failed after node 2 was killed: $(tail -2 "$work/kill.log")" >&2; exit 1; }
kill "$probe" 2>/dev/null || true
echo "node 2 killed $(since "$killed_at") s before the reset's end: $(tail -1 "$work/kill.log")"
# Within 30 s of the kill, and over the whole run (which also holds the index builds: DDL stops every
# node's commits while it runs).
$node1 -N -e "SELECT CONCAT('longest gap between probe commits on node 1 after the kill: ',
  ROUND(MAX(IF(at > '$killed_on_server' AND at < '$killed_on_server' + INTERVAL 30 SECOND, gap, 0)) / 1e6, 2),
  ' s; over the whole reset: ', ROUND(MAX(gap) / 1e6, 2), ' s (', COUNT(*), ' commits)')
  FROM (SELECT at, TIMESTAMPDIFF(MICROSECOND, LAG(at) OVER (ORDER BY at), at) AS gap
  FROM bench_probe.ticks) AS gaps"
t0="$(now)"
bash "$galera" restart "$cluster" 2
echo "node 2 rejoined and Synced in $(since "$t0") s ($(grep -o 'IST received\|SST complete' \
  "$cluster/node2/server.log" | tail -1))"

MYSQL_PWD="${VX_MARIADB_PASSWORD:-}" mariadb --no-defaults -h 127.0.0.1 -P "$VX_MARIADB_PORT" -u "$VX_MARIADB_USER" \
  -e 'DROP DATABASE IF EXISTS Recipe_galera_bench' || true
echo "load while measuring: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"
