#!/usr/bin/env bash
# Times the whole Recipe reset (four tables, 1.21 M rows at full size, their keys and eight secondary
# indices) beside each server's native pipeline doing the same work from CSV files already on disk:
#   SQLite      sqlite3: CREATE TABLE, .import x4, CREATE INDEX x8
#   PostgreSQL  psql: CREATE TABLE and key, \copy x4, CREATE INDEX x8
#   MariaDB     mariadb: CREATE TABLE with its key, LOAD DATA LOCAL INFILE x4, CREATE INDEX x8
#   Firebird    isql (embedded): CREATE TABLE with its key, INSERT ... SELECT from an external table x4,
#               CREATE INDEX x8
# Each native pipeline runs into an empty database made beforehand, with the schema taken from the tool's
# own result. For PostgreSQL and MariaDB it also runs with the loads cut as the tool must cut them, one
# statement and one commit per 1000 rows ("1000s").
#
# The tool's figure is the wall time of its process (`VxcResetSampleData /Console /AutoRun`, from start to
# "Import=Finished", pre-flight and every check included) and its peak memory, beside the master files' size.
# Its log's time stamps split the wall time into: the pre-flight (start-up, the connection check, each master
# file loaded and its rows checked), the erase of the previous data, the moves (each table created, loaded
# again and moved), and the indices with the end of the reset.
# Each figure is the median of the runs (three unless VX_BENCH_RUNS says otherwise); the tool and the
# native pipelines alternate within a run.
#
#   bash bench/import/whole_reset_vs_native.sh [full|small] [SQLite_3 PG_16 MySQL_8 FB_4_0 ...]
# Needs a build (scripts/build.sh VxcResetSampleData gensample fdmem VxcInitConfig). Starts and stops its own
# PostgreSQL and MariaDB on loopback. Figures: README.md here.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${VX_BUILD_DIR:-$root/build}"
size="${1:-full}"
shift $(( $# > 0 ? 1 : 0 ))
servers=("$@")
[ "${#servers[@]}" -gt 0 ] || servers=(SQLite_3 PG_16 MySQL_8 FB_4_0)
runs="${VX_BENCH_RUNS:-3}"
here="$(dirname "${BASH_SOURCE[0]}")"
load_at_start="$(cut -d' ' -f1-3 /proc/loadavg)"
. "$here/bench_env.sh"

tables=(Category RecipeBase RecipeText Ingredient)
declare -A master=([Category]=recipe-category-lingvo [RecipeBase]=recipe-recipebase
                   [RecipeText]=recipe-recipetext-lingvo [Ingredient]=recipe-ingredient-lingvo)
master_bytes=0
for t in "${tables[@]}"; do
  file="$data/FDMem/Recipe/${master[$t]}.fdmem"
  master_bytes=$(( master_bytes + $(stat -c %s "$file") ))
  "$build/tools/fdmem/fdmem" unpack "$file" "$ws/$t.csv" >/dev/null
  python3 "$here/native_inputs.py" parts "$ws/$t.csv" "$ws/parts/$t"
done
declare -A rows
for t in "${tables[@]}"; do
  rows[$t]=$(python3 -c 'import csv,sys; print(sum(1 for _ in csv.reader(open(sys.argv[1], newline="", encoding="utf-8"))) - 1)' "$ws/$t.csv")
done

# A native load that left rows out would make its time meaningless.
check_rows() {  # <what> <table> <count>
  [ "$3" = "${rows[$2]}" ] || echo "warning: $1 loaded ${3:-no} rows of ${rows[$2]} into $2" >&2
}
log_stamp() {  # <log> <pid> <pattern>: seconds since the epoch of the first line of that process matching
  local line
  line="$(grep -m1 -E "^[0-9-]+ [0-9:.]+ \[$2\] .*$3" "$1" || true)"
  [ -n "$line" ] || { echo ""; return; }
  date -d "$(echo "$line" | cut -d' ' -f1-2)" +%s.%N
}

# wall seconds, peak KB, CPU seconds, then the phases' seconds (pre-flight, erase, moves, indices and end)
tool_run() {
  local dst="$1" out="$ws/run-$dst.txt" logf="$XDG_STATE_HOME/Zentrolab/Verlox/logs/VxcResetSampleData.log"
  local t0 t1 pid s_load s_move s_moved s_end
  rm -f "$logf"
  t0=$(now)
  /usr/bin/time -f "peak_kb=%M cpu=%U+%S" "$build/src/shell/VxcResetSampleData" /Console /AutoRun "/dst=$dst" \
    /sdct=Recipe >"$out" 2>"$out.time"
  t1=$(now)
  grep -q '^Import=Finished' "$out" || { echo "reset into $dst failed:" >&2; tail -5 "$out" >&2; exit 1; }
  pid="$(grep -m1 -oE '\[[0-9]+\] ' "$logf" | tr -d '[] ')"
  s_load="$(log_stamp "$logf" "$pid" 'Reload = Complete')"
  s_move="$(log_stamp "$logf" "$pid" 'BatchMove_Recipe = starting')"
  s_moved="$(log_stamp "$logf" "$pid" 'BatchMove_Recipe = DONE')"
  s_end="$t1"
  echo "$(echo "$t1 - $t0" | bc -l) $(grep -o 'peak_kb=[0-9]*' "$out.time" | cut -d= -f2)" \
    "$(grep -o 'cpu=[0-9.+]*' "$out.time" | cut -d= -f2 | bc -l)" \
    "$(echo "$s_load - $t0" | bc -l) $(echo "$s_move - $s_load" | bc -l)" \
    "$(echo "$s_moved - $s_move" | bc -l) $(echo "$s_end - $s_moved" | bc -l)"
}

# Each native_* prints the pipeline's seconds, then those of the 1000s variant where there is one.
native_sqlite() {
  local tooldb="$1" db="$ws/native.db3" script="$ws/sqlite.sql" t0 t1 t
  rm -f "$db"
  {
    sqlite3 "$tooldb" "SELECT sql || ';' FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%'"
    for t in "${tables[@]}"; do echo ".import --csv --skip 1 $ws/$t.csv $t"; done
    sqlite3 "$tooldb" "SELECT sql || ';' FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL"
  } >"$script"
  t0=$(now); sqlite3 "$db" <"$script"; t1=$(now)
  for t in "${tables[@]}"; do check_rows "sqlite3" "$t" "$(sqlite3 "$db" "SELECT COUNT(*) FROM $t")"; done
  echo "$t1 - $t0" | bc -l
}

native_pg() {
  local db="$1" nat="${1}_native" t0 t1 t part list
  list="$(printf "'%s'," "${tables[@]}" | tr 'A-Z' 'a-z')"; list="${list%,}"
  local -a dump=(pg_dump -h "$VX_PG_HOST" -p "$VX_PG_PORT" -U "$VX_PG_USER" -d "$db" --schema-only --no-owner)
  for t in "${tables[@]}"; do dump+=(-t "${t,,}"); done
  # (without its emptying of search_path, which the unqualified statements after it need)
  "${dump[@]}" --section=pre-data | grep -v "set_config('search_path'" >"$ws/pg-tables.sql"
  pg_client -d "$db" -At -c "SELECT format('ALTER TABLE %s ADD %s;', conrelid::regclass, pg_get_constraintdef(oid))
    FROM pg_constraint WHERE contype = 'p' AND conrelid::regclass::text IN ($list)" >>"$ws/pg-tables.sql"
  pg_client -d "$db" -At -c "SELECT indexdef || ';' FROM pg_indexes WHERE schemaname = 'public'
    AND tablename IN ($list) AND indexname NOT IN (SELECT conname FROM pg_constraint WHERE contype = 'p')" \
    >"$ws/pg-indices.sql"
  fresh() { pg_client -d postgres -c "DROP DATABASE IF EXISTS \"$nat\"" -c "CREATE DATABASE \"$nat\"" >/dev/null; }
  run() {  # <script>
    fresh
    t0=$(now); pg_client -d "$nat" -f "$1" >/dev/null; t1=$(now)
    for t in "${tables[@]}"; do check_rows "psql" "$t" "$(pg_client -d "$nat" -At -c "SELECT COUNT(*) FROM ${t,,}")"; done
    echo "$t1 - $t0" | bc -l
  }
  {
    cat "$ws/pg-tables.sql"
    for t in "${tables[@]}"; do echo "\\copy ${t,,} FROM '$ws/$t.csv' WITH (FORMAT csv, HEADER true)"; done
    cat "$ws/pg-indices.sql"
  } >"$ws/pg.sql"
  {
    cat "$ws/pg-tables.sql"
    for t in "${tables[@]}"; do
      for part in "$ws/parts/$t"/part.*; do printf 'BEGIN;\n\\copy %s FROM %s WITH (FORMAT csv)\nCOMMIT;\n' "${t,,}" "'$part'"; done
    done
    cat "$ws/pg-indices.sql"
  } >"$ws/pg-1000s.sql"
  run "$ws/pg.sql"
  run "$ws/pg-1000s.sql"
  pg_client -d postgres -c "DROP DATABASE IF EXISTS \"$nat\"" >/dev/null
}

native_mariadb() {
  local db="$1" nat="${1}_native" t0 t1 t part
  local format="CHARACTER SET utf8mb4 FIELDS TERMINATED BY ',' OPTIONALLY ENCLOSED BY '\"' ESCAPED BY ''
    LINES TERMINATED BY '\n'"
  # the tool's CREATE TABLE without its secondary indices, which come back after the loads
  : >"$ws/my-tables.sql"; : >"$ws/my-indices.sql"
  for t in "${tables[@]}"; do
    mariadb_client -N "$db" -e "SHOW CREATE TABLE \`$t\`" | cut -f2- | sed 's/\\n/\n/g' | python3 -c '
import re, sys
t, tables, indices = sys.argv[1], open(sys.argv[2], "a"), open(sys.argv[3], "a")
lines = sys.stdin.read().splitlines()
keep = []
for line in lines:
    m = re.match(r"\s*(UNIQUE )?KEY (`[^`]+`) (\(.*\)),?$", line)
    if m:
        indices.write("CREATE %sINDEX %s ON `%s` %s;\n" % (m.group(1) or "", m.group(2), t, m.group(3)))
    else:
        keep.append(line)
text = "\n".join(keep)
tables.write(re.sub(r",(\s*\n\))", r"\1", text) + ";\n")
' "$t" "$ws/my-tables.sql" "$ws/my-indices.sql"
  done
  fresh() { mariadb_client -e "DROP DATABASE IF EXISTS \`$nat\`; CREATE DATABASE \`$nat\`"; }
  run() {  # <script>
    fresh
    t0=$(now); mariadb_client "$nat" <"$1"; t1=$(now)
    for t in "${tables[@]}"; do check_rows "mariadb" "$t" "$(mariadb_client -N "$nat" -e "SELECT COUNT(*) FROM \`$t\`")"; done
    echo "$t1 - $t0" | bc -l
  }
  {
    cat "$ws/my-tables.sql"
    for t in "${tables[@]}"; do echo "LOAD DATA LOCAL INFILE '$ws/$t.csv' INTO TABLE \`$t\` $format IGNORE 1 LINES;"; done
    cat "$ws/my-indices.sql"
  } >"$ws/my.sql"
  {
    cat "$ws/my-tables.sql"
    for t in "${tables[@]}"; do
      for part in "$ws/parts/$t"/part.*; do echo "BEGIN; LOAD DATA LOCAL INFILE '$part' INTO TABLE \`$t\` $format; COMMIT;"; done
    done
    cat "$ws/my-indices.sql"
  } >"$ws/my-1000s.sql"
  run "$ws/my.sql"
  run "$ws/my-1000s.sql"
  mariadb_client -e "DROP DATABASE IF EXISTS \`$nat\`"
}

native_firebird() {
  local tooldb="$1" nat="$ws/native.fdb" fbroot t0 t1 t
  fbroot="$(firebird_root)"
  local fb=(isql-fb -q -user SYSDBA)
  "${fb[@]}" -x "$tooldb" 2>/dev/null >"$ws/fb-extract.sql"
  # CREATE TABLE statements (with their keys) and the CREATE INDEX statements of the extract; for each table
  # an external table of fixed-width text columns, and the INSERT ... SELECT that casts them to the columns
  python3 - "$ws" "${tables[@]}" <<'EOF'
import re, subprocess, sys
ws, tables = sys.argv[1], sys.argv[2:]
extract = open(ws + '/fb-extract.sql').read()
creates = re.findall(r'^CREATE TABLE (\w+) \((.*?)\);$', extract, re.M | re.S)
indices = re.findall(r'^CREATE (?:UNIQUE )?(?:ASC |DESC )?INDEX .*;$', extract, re.M)
loads, externals = [], []
by_name = {name: body for name, body in creates}
for t in tables:
    body = by_name[t.upper()]
    columns = [c.strip() for c in re.split(r',\s*\n', body) if c.strip() and not c.strip().startswith('CONSTRAINT')]
    widths = subprocess.check_output(['python3', ws + '/native_inputs.py', 'fixed', '%s/%s.csv' % (ws, t),
                                      '%s/%s.fixed' % (ws, t)]).split()
    ext = ', '.join('C%d CHAR(%s) CHARACTER SET NONE' % (i, w.decode()) for i, w in enumerate(widths))
    externals.append("CREATE TABLE %s_EXT EXTERNAL FILE '%s/%s.fixed' (%s);" % (t.upper(), ws, t, ext))
    values = []
    for i, c in enumerate(columns):
        ctype = c.split()[1]
        if ctype.startswith(('INTEGER', 'BIGINT', 'SMALLINT', 'TIMESTAMP', 'DATE', 'TIME', 'NUMERIC', 'DECIMAL', 'DOUBLE', 'FLOAT', 'BOOLEAN')):
            values.append("CAST(NULLIF(TRIM(C%d), '') AS %s)" % (i, ctype.rstrip(',')))
        else:
            values.append("NULLIF(TRIM(C%d), '')" % i)
    loads.append('INSERT INTO %s SELECT %s FROM %s_EXT;' % (t.upper(), ', '.join(values), t.upper()))
open(ws + '/fb-tables.sql', 'w').write('\n'.join('CREATE TABLE %s (%s);' % (n, b) for n, b in creates) + '\nCOMMIT;\n')
open(ws + '/fb-externals.sql', 'w').write('\n'.join(externals) + '\nCOMMIT;\n')
open(ws + '/fb-loads.sql', 'w').write('\n'.join(loads) + '\nCOMMIT;\n' + '\n'.join(indices) + '\nCOMMIT;\n')
EOF
  rm -f "$nat"
  local create
  create="$(grep -o 'CREATE DATABASE .*;' "$ws/fb-extract.sql" | sed "s|CREATE DATABASE '[^']*'|CREATE DATABASE '$nat' USER 'SYSDBA'|")"
  echo "$create" | FIREBIRD="$fbroot" isql-fb -q >/dev/null
  FIREBIRD="$fbroot" "${fb[@]}" "$nat" <"$ws/fb-externals.sql" >/dev/null
  t0=$(now)
  cat "$ws/fb-tables.sql" "$ws/fb-loads.sql" | FIREBIRD="$fbroot" "${fb[@]}" "$nat" >/dev/null
  t1=$(now)
  for t in "${tables[@]}"; do
    check_rows "isql" "$t" "$(echo "SELECT COUNT(*) FROM ${t^^};" | FIREBIRD="$fbroot" "${fb[@]}" "$nat" | awk '/^ *[0-9]+ *$/ {print $1}')"
  done
  rm -f "$nat"
  echo "$t1 - $t0" | bc -l
}
cp "$here/native_inputs.py" "$ws/"

declare -A tool_all native_all batched_all
for run in $(seq 1 "$runs"); do
  for dst in "${servers[@]}"; do
    # not in a command substitution: a failed reset must end the script, not leave an empty row
    tool_run "$dst" >"$ws/tool.result"
    tool_all[$dst]+="$(cat "$ws/tool.result");"
    out="$ws/native.result"
    case $dst in
      SQLite_3) native_sqlite "$(database_of SQLite_3)" >"$out" ;;
      PG_16) native_pg "$(database_of PG_16)" >"$out" ;;
      MySQL_8) native_mariadb "$(database_of MySQL_8)" >"$out" ;;
      FB_4_0) native_firebird "$(database_of FB_4_0)" >"$out" ;;
      *) echo "unknown server $dst" >&2; exit 2 ;;
    esac
    { read -r n; read -r b || b=""; } <"$out"
    native_all[$dst]+="$n;"; batched_all[$dst]+="$b;"
    echo "run $run $(server_name "$dst"): tool $(cut -d' ' -f1 "$ws/tool.result" | xargs printf '%.2f') s," \
      "native $(printf '%.2f' "$n") s${b:+, 1000s $(printf '%.2f' "$b") s}" >&2
  done
done
load_at_end="$(cut -d' ' -f1-3 /proc/loadavg)"

# median of the n-th field of ';'-separated records of space-separated fields
median() {
  echo "$1" | tr ';' '\n' | awk -v f="$2" 'NF {print $f}' | sort -g | awk '{v[NR] = $1} END {
    if (NR == 0) { print "-"; exit } printf "%.2f\n", (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
ratio() { [ "$2" = - ] && echo - || echo "$1 / $2" | bc -l | xargs printf '%.2f'; }
master_mb=$(echo "$master_bytes / 1048576" | bc -l | xargs printf '%.0f')
printf '| server | tool s | native s | ratio | native 1000s s | ratio | tool peak MB | peak / master files | pre-flight | erase | moves | indices+end | tool CPU s |\n'
printf '|---|---|---|---|---|---|---|---|---|---|---|---|---|\n'
for dst in "${servers[@]}"; do
  tool_s=$(median "${tool_all[$dst]}" 1); peak_kb=$(median "${tool_all[$dst]}" 2)
  native_s=$(median "${native_all[$dst]}" 1); batched_s=$(median "${batched_all[$dst]}" 1)
  peak_mb=$(echo "$peak_kb / 1024" | bc -l | xargs printf '%.0f')
  printf '| %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s |\n' "$(server_name "$dst")" "$tool_s" \
    "$native_s" "$(ratio "$tool_s" "$native_s")" "$batched_s" "$(ratio "$tool_s" "$batched_s")" "$peak_mb" \
    "$(echo "$peak_kb * 1024 / $master_bytes" | bc -l | xargs printf '%.2f')" \
    "$(median "${tool_all[$dst]}" 4)" "$(median "${tool_all[$dst]}" 5)" "$(median "${tool_all[$dst]}" 6)" \
    "$(median "${tool_all[$dst]}" 7)" "$(median "${tool_all[$dst]}" 3)"
done
echo
echo "Medians of $runs runs, $size size; master files (the four .fdmem files) $master_mb MB."
echo "Load average (1, 5, 15 min) at the start: $load_at_start; at the end: $load_at_end."
echo "ratio: the tool's wall seconds over the native pipeline's (below 1: the tool is faster); native 1000s: the"
echo "loads cut into one statement and one commit per 1000 rows, as the tool's moves must. The phases split the"
echo "tool's wall time by its log's time stamps."
