#!/usr/bin/env bash
# Times the tool's move of Recipe's Ingredient (864,695 rows at full size) into MariaDB twice, side by side:
# into a server that takes LOAD DATA LOCAL and into one that refuses it (local_infile=OFF, MySQL 8.0's
# default), where the rows go as multi-row INSERTs; and the native LOAD DATA LOCAL INFILE of the same rows in
# one statement. Prints each figure as the median of three runs, and the ratio of the two moves.
#
#   bash bench/import/mysql_local_infile.sh [full|small]
# Needs a build (scripts/build.sh VxcResetSampleData gensample fdmem VxcInitConfig). Starts and stops its own
# servers through scripts/test-servers.sh; everything else lives in a temporary folder.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${VX_BUILD_DIR:-$root/build}"
size="${1:-full}"
ws="$(mktemp -d /tmp/vx-bench-infile.XXXXXX)"
chmod 755 "$ws"
export XDG_DATA_HOME="$ws/data" XDG_STATE_HOME="$ws/state"
export VX_TEST_SERVERS_ENV="$ws/servers.env"
cleanup() { VX_TEST_GALERA=0 bash "$root/scripts/test-servers.sh" stop >/dev/null 2>&1 || true; rm -rf "$ws"; }
trap cleanup EXIT

data="$XDG_DATA_HOME/Zentrolab/Verlox/v_sample_data"
"$build/tools/gensample/gensample" "$data" --size "$size" >/dev/null
VX_TEST_GALERA=0 bash "$root/scripts/test-servers.sh" start >/dev/null
set -a; . "$VX_TEST_SERVERS_ENV"; set +a
sync

# The INI files of each server, in a configuration folder of their own.
configure() {
  XDG_CONFIG_HOME="$ws/config-$1" "$build/tools/initconfig/VxcInitConfig" --data-root "$data/" >/dev/null
}
VXC_MYSQL_SERVER="$VX_MARIADB_HOST" VXC_MYSQL_PORT="$VX_MARIADB_PORT" VXC_MYSQL_USER="$VX_MARIADB_USER" configure on
configure off

# Seconds of the Ingredient move from the tool's closing table.
move_seconds() {
  local which="$1" out="$ws/run-$1.txt"
  if [ "$which" = on ]; then
    env XDG_CONFIG_HOME="$ws/config-on" VXC_PASSWORD_MYSQL_8="$VX_MARIADB_PASSWORD" \
      "$build/src/shell/VxcResetSampleData" /Console /AutoRun /dst=MySQL_8 /sdct=Recipe >"$out" 2>&1
  else
    env XDG_CONFIG_HOME="$ws/config-off" HOME="$VX_MYSQLU_HOME" \
      "$build/src/shell/VxcResetSampleData" /Console /AutoRun /dst=MySQL_8 /sdct=Recipe >"$out" 2>&1
  fi
  grep -q '^Import=Finished' "$out" || { echo "reset ($which) failed:" >&2; tail -5 "$out" >&2; exit 1; }
  awk '$1=="Ingredient" && $6=="complete" {print $5}' "$out"
}

csv="$ws/ingredient.csv"
"$build/tools/fdmem/fdmem" unpack "$data/FDMem/Recipe/recipe-ingredient-lingvo.fdmem" "$csv" >/dev/null
native_seconds() {
  local -a my=(mariadb --no-defaults --local-infile=1 -h "$VX_MARIADB_HOST" -P "$VX_MARIADB_PORT"
               -u "$VX_MARIADB_USER" "-p$VX_MARIADB_PASSWORD" Recipe)
  # The tool's table after the reset, without the secondary indices the reset builds after the move.
  "${my[@]}" -e "DROP TABLE IF EXISTS ingredient_native; CREATE TABLE ingredient_native LIKE Ingredient"
  local drops t0 t1
  drops="$("${my[@]}" -N -e "SELECT GROUP_CONCAT(DISTINCT CONCAT('DROP INDEX ', INDEX_NAME))
    FROM information_schema.STATISTICS WHERE TABLE_SCHEMA = DATABASE()
    AND TABLE_NAME = 'ingredient_native' AND INDEX_NAME <> 'PRIMARY'")"
  [ "$drops" = NULL ] || "${my[@]}" -e "ALTER TABLE ingredient_native $drops"
  t0=$(date +%s.%N)
  "${my[@]}" -e "LOAD DATA LOCAL INFILE '$csv' INTO TABLE ingredient_native CHARACTER SET utf8mb4
    FIELDS TERMINATED BY ',' OPTIONALLY ENCLOSED BY '\"' ESCAPED BY '' LINES TERMINATED BY '\n' IGNORE 1 LINES"
  t1=$(date +%s.%N)
  "${my[@]}" -e "DROP TABLE ingredient_native"
  echo "$t1 - $t0" | bc -l
}

median() { printf '%s\n' "$@" | sort -g | sed -n 2p; }
declare -a on off native
for i in 1 2 3; do
  on+=("$(move_seconds on)")
  off+=("$(move_seconds off)")
  native+=("$(native_seconds)")
done
m_on="$(median "${on[@]}")" m_off="$(median "${off[@]}")" m_native="$(median "${native[@]}")"
printf '%-44s %8s\n' "Ingredient, $(($(wc -l <"$csv") - 1)) rows" seconds
printf '%-44s %8.2f\n' "tool, LOAD DATA LOCAL (local_infile=ON)" "$m_on"
printf '%-44s %8.2f\n' "tool, multi-row INSERTs (local_infile=OFF)" "$m_off"
printf '%-44s %8.2f\n' "native LOAD DATA LOCAL INFILE, one statement" "$m_native"
printf '%-44s %8.2f\n' "ratio OFF / ON" "$(echo "$m_off / $m_on" | bc -l)"
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
