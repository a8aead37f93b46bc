#!/usr/bin/env bash
# Times moving the largest generated master table (Recipe's Ingredient, 864,695 rows at full size) through
# the tool's own reset into SQLite, PostgreSQL, MariaDB and Firebird (embedded), beside each server's own
# fastest loader of the same rows into a table of the same types with the same primary key:
#   SQLite      sqlite3 .import (one transaction)
#   PostgreSQL  psql \copy (COPY FROM STDIN, CSV)
#   MariaDB     LOAD DATA LOCAL INFILE
#   Firebird    an external table (fixed-width file) read by one INSERT ... SELECT
# and prints the tool's seconds and rows per second (from its summary), the native loader's, their ratio
# and the tool's peak memory for the whole Recipe reset. For PostgreSQL and MariaDB it also times the native
# loader the way the tool's move must work, one statement and one commit per 1000 rows, and that ratio.
#
#   bash bench/import/move_vs_native.sh [full|small] [SQLite_3 PG_16 MySQL_8 FB_4_0 ...]
# (the servers to time, all four when none is named)
# Needs a build (scripts/build.sh VxcResetSampleData gensample fdmem VxcInitConfig). Starts and stops its own
# PostgreSQL and MariaDB on loopback through scripts/test-servers.sh. Everything else lives in a temporary
# folder. Figures and where the time goes: README.md here.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${VX_BUILD_DIR:-$root/build}"
size="${1:-full}"
shift $(( $# > 0 ? 1 : 0 ))
servers=("$@")
[ "${#servers[@]}" -gt 0 ] || servers=(SQLite_3 PG_16 MySQL_8 FB_4_0)
. "$(dirname "${BASH_SOURCE[0]}")/bench_env.sh"
# A native load that left rows out would make its rate meaningless.
loaded() { [ "$1" = "$rows" ] || echo "warning: $2 loaded ${1:-no} rows of $rows" >&2; }
# seconds and rows of the Ingredient move from the tool's summary; peak memory from time(1)
tool_run() {
  local dst="$1" out="$ws/run-$1.txt"
  /usr/bin/time -f "peak_kb=%M" "$build/src/shell/VxcResetSampleData" /Console /AutoRun "/dst=$dst" /sdct=Recipe \
    >"$out" 2>"$out.time"
  grep -q '^Import=Finished' "$out" || { echo "reset into $dst failed:" >&2; tail -5 "$out" >&2; exit 1; }
  echo "$(awk '$1=="Ingredient" {print $3, $5}' "$out") $(grep -o 'peak_kb=[0-9]*' "$out.time" | cut -d= -f2)"
}

csv="$ws/ingredient.csv"
"$build/tools/fdmem/fdmem" unpack "$data/FDMem/Recipe/recipe-ingredient-lingvo.fdmem" "$csv" >/dev/null
rows=$(( $(wc -l <"$csv") - 1 ))
# The same rows in files of 1000, for the native loaders run the way the tool must: a statement and a
# commit per 1000 rows.
parts="$ws/parts"
mkdir -p "$parts"
tail -n +2 "$csv" | split -l 1000 -d -a 5 - "$parts/part."

native_sqlite() {
  local tooldb="$1" db="$ws/native.db3" t0 t1
  rm -f "$db"
  # the tool's own CREATE TABLE (typed columns, primary key), without its secondary indices
  sqlite3 "$tooldb" "SELECT sql FROM sqlite_master WHERE type = 'table' AND name = 'Ingredient'" | sqlite3 "$db"
  t0=$(now); sqlite3 "$db" ".import --csv --skip 1 $csv Ingredient"; t1=$(now)
  loaded "$(sqlite3 "$db" "SELECT COUNT(*) FROM Ingredient")" "sqlite3 .import"
  echo "$t1 - $t0" | bc -l
}

# Prints the seconds of one \copy of all rows, then of one \copy per 1000 rows, each in its own transaction.
native_pg() {
  local db="$1" t0 t1 key part
  local -a pg=(psql -q -v ON_ERROR_STOP=1 -h "$VX_PG_HOST" -p "$VX_PG_PORT" -U "$VX_PG_USER" -d "$db")
  key="$("${pg[@]}" -At -c "SELECT pg_get_constraintdef(oid) FROM pg_constraint
                             WHERE conrelid = 'ingredient'::regclass AND contype = 'p'")"
  fresh_pg_table() {
    "${pg[@]}" -c "DROP TABLE IF EXISTS ingredient_native" \
      -c "CREATE TABLE ingredient_native (LIKE ingredient INCLUDING DEFAULTS)" \
      -c "ALTER TABLE ingredient_native ADD $key" 2>/dev/null
  }
  fresh_pg_table
  t0=$(now)
  "${pg[@]}" -c "\\copy ingredient_native FROM '$csv' WITH (FORMAT csv, HEADER true)"
  t1=$(now)
  loaded "$("${pg[@]}" -At -c "SELECT COUNT(*) FROM ingredient_native")" "psql \\copy"
  echo "$t1 - $t0" | bc -l
  fresh_pg_table
  for part in "$parts"/part.*; do
    printf 'BEGIN;\n\\copy ingredient_native FROM %s WITH (FORMAT csv)\nCOMMIT;\n' "'$part'"
  done >"$ws/pg-batches.sql"
  t0=$(now)
  "${pg[@]}" -f "$ws/pg-batches.sql"
  t1=$(now)
  loaded "$("${pg[@]}" -At -c "SELECT COUNT(*) FROM ingredient_native")" "psql \\copy per 1000 rows"
  echo "$t1 - $t0" | bc -l
}

# Prints the seconds of one LOAD DATA of all rows, then of one per 1000 rows, each in its own transaction.
native_mariadb() {
  local db="$1" t0 t1 drops part
  local -a my=(mariadb --no-defaults --local-infile=1 -h "$VX_MARIADB_HOST" -P "$VX_MARIADB_PORT"
               -u "$VX_MARIADB_USER" "-p$VX_MARIADB_PASSWORD" "$db")
  local format="CHARACTER SET utf8mb4 FIELDS TERMINATED BY ',' OPTIONALLY ENCLOSED BY '\"' ESCAPED BY ''
    LINES TERMINATED BY '\n'"
  fresh_mariadb_table() {
    "${my[@]}" -e "DROP TABLE IF EXISTS ingredient_native; CREATE TABLE ingredient_native LIKE Ingredient"
    drops="$("${my[@]}" -N -e "SELECT GROUP_CONCAT(DISTINCT CONCAT('DROP INDEX ', INDEX_NAME))
      FROM information_schema.STATISTICS WHERE TABLE_SCHEMA = DATABASE()
      AND TABLE_NAME = 'ingredient_native' AND INDEX_NAME <> 'PRIMARY'")"
    [ "$drops" = NULL ] || "${my[@]}" -e "ALTER TABLE ingredient_native $drops"
  }
  fresh_mariadb_table
  t0=$(now)
  "${my[@]}" -e "LOAD DATA LOCAL INFILE '$csv' INTO TABLE ingredient_native $format IGNORE 1 LINES"
  t1=$(now)
  loaded "$("${my[@]}" -N -e "SELECT COUNT(*) FROM ingredient_native")" "LOAD DATA LOCAL INFILE"
  echo "$t1 - $t0" | bc -l
  fresh_mariadb_table
  for part in "$parts"/part.*; do
    echo "BEGIN; LOAD DATA LOCAL INFILE '$part' INTO TABLE ingredient_native $format; COMMIT;"
  done >"$ws/mariadb-batches.sql"
  t0=$(now)
  "${my[@]}" <"$ws/mariadb-batches.sql"
  t1=$(now)
  loaded "$("${my[@]}" -N -e "SELECT COUNT(*) FROM ingredient_native")" "LOAD DATA LOCAL INFILE per 1000 rows"
  echo "$t1 - $t0" | bc -l
}

native_firebird() {
  local tooldb="$1" fbroot ext="$ws/ingredient.fixed" t0 t1
  fbroot="$(firebird_root)"
  # fixed-width lines: the widths are the longest value's bytes, so the file stays small
  local widths
  widths="$(python3 - "$csv" "$ext" <<'EOF'
import csv, sys
with open(sys.argv[1], newline='', encoding='utf-8') as f:
    rows = list(csv.reader(f))[1:]
enc = [[v.encode() for v in r] for r in rows]
w = [max(1, max(len(r[i]) for r in enc)) for i in range(len(enc[0]))]
with open(sys.argv[2], 'wb') as out:
    for r in enc:
        out.write(b''.join(v.ljust(w[i]) for i, v in enumerate(r)) + b'\n')
print(' '.join(map(str, w)))
EOF
)"
  read -r w1 w2 w3 w4 w5 <<<"$widths"
  local ddl
  ddl="$(isql-fb -x -user SYSDBA "$tooldb" 2>/dev/null | awk '
    /^CREATE TABLE INGREDIENT / {on = 1} on {print} on && /\);$/ {on = 0}
    /^ALTER TABLE INGREDIENT ADD .*PRIMARY KEY/ {print}' | sed 's/INGREDIENT /INGREDIENT_NATIVE /; s/CONSTRAINT [A-Z0-9_$]* //')"
  FIREBIRD="$fbroot" isql-fb -q -user SYSDBA "$tooldb" >/dev/null <<EOF
SET TERM ^ ;
EXECUTE BLOCK AS BEGIN
  IF (EXISTS (SELECT 1 FROM RDB\$RELATIONS WHERE RDB\$RELATION_NAME = 'INGREDIENT_NATIVE')) THEN
    EXECUTE STATEMENT 'DROP TABLE INGREDIENT_NATIVE';
  IF (EXISTS (SELECT 1 FROM RDB\$RELATIONS WHERE RDB\$RELATION_NAME = 'INGREDIENT_EXT')) THEN
    EXECUTE STATEMENT 'DROP TABLE INGREDIENT_EXT';
END^
SET TERM ; ^
COMMIT;
$ddl
CREATE TABLE INGREDIENT_EXT EXTERNAL FILE '$ext' (
  C1 CHAR($w1) CHARACTER SET NONE, C2 CHAR($w2) CHARACTER SET NONE, C3 CHAR($w3) CHARACTER SET NONE,
  C4 CHAR($w4) CHARACTER SET NONE, C5 CHAR($w5) CHARACTER SET NONE, NL CHAR(1) CHARACTER SET NONE);
COMMIT;
EOF
  t0=$(now)
  FIREBIRD="$fbroot" isql-fb -q -user SYSDBA "$tooldb" >/dev/null <<EOF
INSERT INTO INGREDIENT_NATIVE SELECT CAST(C1 AS INTEGER), CAST(NULLIF(TRIM(C2), '') AS INTEGER), TRIM(C3),
  CAST(C4 AS INTEGER), TRIM(C5) FROM INGREDIENT_EXT;
COMMIT;
EOF
  t1=$(now)
  loaded "$(echo "SELECT COUNT(*) FROM INGREDIENT_NATIVE;" | FIREBIRD="$fbroot" isql-fb -q -user SYSDBA "$tooldb" |
    awk '/^ *[0-9]+ *$/ {print $1}')" "the Firebird external table"
  echo "$t1 - $t0" | bc -l
}

declare -A tool_rows tool_sec tool_kb native_sec batched_sec
for dst in "${servers[@]}"; do
  # not in a command substitution: a failed reset must end the script, not leave an empty row in the table
  tool_run "$dst" >"$ws/tool-$dst.result"
  read -r tool_rows[$dst] tool_sec[$dst] tool_kb[$dst] <"$ws/tool-$dst.result"
done
for dst in "${servers[@]}"; do
  out="$ws/native-$dst.result"
  case $dst in
    SQLite_3) native_sqlite "$data/SQLite_3/$(basename "$(database_of SQLite_3)")" >"$out" ;;
    PG_16) native_pg "$(database_of PG_16)" >"$out" ;;
    MySQL_8) native_mariadb "$(database_of MySQL_8)" >"$out" ;;
    FB_4_0) native_firebird "$(database_of FB_4_0)" >"$out" ;;
    *) echo "unknown server $dst" >&2; exit 2 ;;
  esac
  { read -r native_sec[$dst]; read -r batched_sec[$dst] || batched_sec[$dst]=""; } <"$out"
done

# The tool's summary gives seconds to a tenth: below that a rate means nothing.
rate() { if [ "$(echo "$2 < 0.1" | bc -l)" = 1 ]; then echo "n/a"; else echo "$1 / $2" | bc -l | xargs printf '%.0f'; fi; }
ratio() { echo "$1 / ($2 + 0.0001)" | bc -l | xargs printf '%.2f'; }
printf '%-11s %9s %8s %11s %9s %11s %7s %10s %8s %10s\n' server rows "tool s" "tool rows/s" "native s" "native r/s" \
  ratio "tool peak" "1000s s" "ratio 1000s"
for dst in "${servers[@]}"; do
  case $dst in SQLite_3) name=SQLite ;; PG_16) name=PostgreSQL ;; MySQL_8) name=MariaDB ;; FB_4_0) name=Firebird ;; esac
  batched="-" batched_ratio="-"
  if [ -n "${batched_sec[$dst]}" ]; then
    batched=$(printf '%.2f' "${batched_sec[$dst]}")
    batched_ratio=$(ratio "${tool_sec[$dst]}" "${batched_sec[$dst]}")
  fi
  printf '%-11s %9s %8s %11s %9.2f %11s %7s %7s MB %8s %11s\n' "$name" "${tool_rows[$dst]}" "${tool_sec[$dst]}" \
    "$(rate "${tool_rows[$dst]}" "${tool_sec[$dst]}")" "${native_sec[$dst]}" "$(rate "$rows" "${native_sec[$dst]}")" \
    "$(ratio "${tool_sec[$dst]}" "${native_sec[$dst]}")" $(( ${tool_kb[$dst]} / 1024 )) "$batched" "$batched_ratio"
done
echo "ratio: the tool's seconds divided by the native loader's (below 1: the tool is faster). Tool peak memory"
echo "covers the whole Recipe reset (at most two large tables in memory at once, as the reset holds them). 1000s: the native"
echo "loader run as the tool's move must run, one statement and one commit per 1000 rows (PostgreSQL, MariaDB)."
