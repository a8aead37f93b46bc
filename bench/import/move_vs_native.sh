#!/usr/bin/env bash
# Times moving the largest generated master table (Recipe's Ingredient, 864,695 rows at full size) into
# SQLite and PostgreSQL through the tool's own reset, beside the servers' native CSV loaders on the same rows
# (sqlite3 .import, psql \copy), and prints rows per second, the ratio and the tool's peak memory.
#
#   bash bench/import/move_vs_native.sh [full|small]
# Needs a build (scripts/build.sh VxcResetSampleData gensample fdmem VxcInitConfig). Starts and stops its own
# PostgreSQL on loopback through scripts/test-servers.sh. Everything else lives in a temporary folder.
# Figures before and after the PostgreSQL COPY path was fixed, and where the time goes: README.md here.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${VX_BUILD_DIR:-$root/build}"
size="${1:-full}"
ws="$(mktemp -d /tmp/vx-bench-import.XXXXXX)"
export XDG_DATA_HOME="$ws/data" XDG_CONFIG_HOME="$ws/config" XDG_STATE_HOME="$ws/state"
export VX_TEST_SERVERS_ENV="$ws/servers.env"
cleanup() { bash "$root/scripts/test-servers.sh" stop >/dev/null 2>&1 || true; rm -rf "$ws"; }
trap cleanup EXIT

data="$XDG_DATA_HOME/Zentrolab/Verlox/v_sample_data"
"$build/tools/gensample/gensample" "$data" --size "$size" >/dev/null
bash "$root/scripts/test-servers.sh" start >/dev/null
# The SQLite move syncs at every commit; on ext4 that also writes back whatever else is dirty, so the freshly
# generated master files would be charged to whichever run comes first.
sync
set -a; . "$VX_TEST_SERVERS_ENV"; set +a
export VXC_PG_SERVER="$VX_PG_HOST" VXC_PG_PORT="$VX_PG_PORT" VXC_PG_USER="$VX_PG_USER"
"$build/tools/initconfig/VxcInitConfig" --data-root "$data/" >/dev/null

# seconds and rows of the Ingredient move from the tool's summary; peak memory from time(1)
tool_run() {
  local dst="$1" out="$ws/run-$1.txt"
  /usr/bin/time -f "peak_kb=%M" "$build/src/shell/VxcResetSampleData" /Console /AutoRun "/dst=$dst" /sdct=Recipe \
    >"$out" 2>"$out.time"
  grep -q '^Import=Finished' "$out" || { echo "reset into $dst failed:"; tail -5 "$out"; exit 1; }
  awk '$1=="Ingredient" {print $3, $5}' "$out"
  grep -o 'peak_kb=[0-9]*' "$out.time" | cut -d= -f2
}

csv="$ws/ingredient.csv"
"$build/tools/fdmem/fdmem" unpack "$data/FDMem/Recipe/recipe-ingredient-lingvo.fdmem" "$csv" >/dev/null
rows=$(( $(wc -l <"$csv") - 1 ))

now() { date +%s.%N; }
native_sqlite() {
  local db="$ws/native.db3" t0 t1
  rm -f "$db"
  t0=$(now); sqlite3 "$db" ".mode csv" ".import $csv Ingredient"; t1=$(now)
  echo "$t1 - $t0" | bc -l
}
native_pg() {
  local t0 t1 header
  header="$(head -1 "$csv" | sed 's/"//g; s/,/ text,/g') text"
  psql -q -h "$VX_PG_HOST" -p "$VX_PG_PORT" -U "$VX_PG_USER" -d postgres \
    -c "DROP TABLE IF EXISTS ingredient_native" -c "CREATE TABLE ingredient_native ($header)"
  t0=$(now)
  psql -q -h "$VX_PG_HOST" -p "$VX_PG_PORT" -U "$VX_PG_USER" -d postgres \
    -c "\\copy ingredient_native FROM '$csv' WITH (FORMAT csv, HEADER true)"
  t1=$(now)
  echo "$t1 - $t0" | bc -l
}

res="$(tool_run SQLite_3)"; read -r sq_rows sq_sec <<<"$(head -1 <<<"$res")"; sq_kb=$(tail -1 <<<"$res")
res="$(tool_run PG_16)"; read -r pg_rows pg_sec <<<"$(head -1 <<<"$res")"; pg_kb=$(tail -1 <<<"$res")
ns_sec=$(native_sqlite)
np_sec=$(native_pg)

# The tool's summary gives seconds to a tenth: below that a rate means nothing.
rate() { if [ "$(echo "$2 < 0.1" | bc -l)" = 1 ]; then echo "n/a"; else echo "$1 / $2" | bc -l | xargs printf '%.0f'; fi; }
printf '%-12s %10s %12s %12s %10s %12s\n' server rows "tool rows/s" "native r/s" "ratio" "tool peak"
printf '%-12s %10s %12s %12s %10.2f %9s MB\n' SQLite "$sq_rows" "$(rate "$sq_rows" "$sq_sec")" \
  "$(rate "$rows" "$ns_sec")" "$(echo "($rows / ($ns_sec + 0.0001)) / ($sq_rows / ($sq_sec + 0.0001))" | bc -l)" $((sq_kb / 1024))
printf '%-12s %10s %12s %12s %10.2f %9s MB\n' PostgreSQL "$pg_rows" "$(rate "$pg_rows" "$pg_sec")" \
  "$(rate "$rows" "$np_sec")" "$(echo "($rows / ($np_sec + 0.0001)) / ($pg_rows / ($pg_sec + 0.0001))" | bc -l)" $((pg_kb / 1024))
echo "ratio: native rows/s divided by the tool's (below 1: the tool is faster). Tool peak memory covers the"
echo "whole Recipe reset (four tables in memory tables, as the reset loads them)."
