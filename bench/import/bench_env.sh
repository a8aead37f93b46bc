# Set-up shared by the import benchmarks (sourced, not run): a private workspace with the generated master
# files of size $size, the test servers of scripts/test-servers.sh (the cluster left out unless
# VX_TEST_GALERA=1), the tool's configuration written by VxcInitConfig for them, and helpers.
# Expects: root, build, size. Leaves: ws, data, defs, and the servers' VX_* variables exported.
ws="$(mktemp -d /tmp/vx-bench-import.XXXXXX)"
chmod 755 "$ws"
export XDG_DATA_HOME="$ws/data" XDG_CONFIG_HOME="$ws/config" XDG_STATE_HOME="$ws/state"
export VX_TEST_SERVERS_ENV="$ws/servers.env"
export VX_TEST_GALERA="${VX_TEST_GALERA:-0}"
cleanup() { bash "$root/scripts/test-servers.sh" stop >/dev/null 2>&1 || true; rm -rf "$ws"; }
trap cleanup EXIT

data="$XDG_DATA_HOME/Zentrolab/Verlox/v_sample_data"
"$build/tools/gensample/gensample" "$data" --size "$size" >/dev/null
bash "$root/scripts/test-servers.sh" start >/dev/null
set -a; . "$VX_TEST_SERVERS_ENV"; set +a
export VXC_PG_SERVER="$VX_PG_HOST" VXC_PG_PORT="$VX_PG_PORT" VXC_PG_USER="$VX_PG_USER"
export VXC_MYSQL_SERVER="$VX_MARIADB_HOST" VXC_MYSQL_PORT="$VX_MARIADB_PORT" VXC_MYSQL_USER="$VX_MARIADB_USER"
for section in RECIPE INGREDIENT RECIPEBASE RECIPETEXT CATEGORY; do
  export "VXC_PASSWORD_MYSQL_8_$section=$VX_MARIADB_PASSWORD"
done
"$build/tools/initconfig/VxcInitConfig" --data-root "$data/" >/dev/null
defs="$XDG_CONFIG_HOME/Zentrolab/Verlox/FDConnectionDefs.ini"
[ -f "$defs" ] || defs="$(find "$XDG_CONFIG_HOME" -name FDConnectionDefs.ini | head -1)"
# Generating the master files leaves much unwritten data in the page cache; on ext4 the first sync of
# whatever runs first would write it all back.
sync

# Database= of the Recipe definition of a server type
database_of() {
  awk -v s="[$1.Recipe]" '$0 == s {on = 1; next} /^\[/ {on = 0} on && /^Database=/ {sub(/^Database=/, ""); print; exit}' "$defs"
}
now() { date +%s.%N; }
server_name() {
  case $1 in SQLite_3) echo SQLite ;; PG_16) echo PostgreSQL ;; MySQL_8) echo MariaDB ;; FB_4_0) echo Firebird ;; *) echo "$1" ;; esac
}
pg_client() { PGOPTIONS="-c client_min_messages=warning" psql -q -v ON_ERROR_STOP=1 -h "$VX_PG_HOST" -p "$VX_PG_PORT" -U "$VX_PG_USER" "$@"; }
mariadb_client() {
  mariadb --no-defaults --local-infile=1 -h "$VX_MARIADB_HOST" -P "$VX_MARIADB_PORT" -u "$VX_MARIADB_USER" \
    "-p$VX_MARIADB_PASSWORD" "$@"
}
# A private copy of the embedded Firebird engine's root folder whose firebird.conf lets it read external
# tables in this workspace (Firebird's fastest way in; the stock configuration forbids it).
firebird_root() {
  local fbroot="$ws/fbroot" libroot f
  if [ ! -d "$fbroot" ]; then
    mkdir -p "$fbroot"
    libroot="$(ls -d /usr/lib/*/firebird/3.0 2>/dev/null | head -1)"
    for f in "$libroot"/*; do [ "$(basename "$f")" = firebird.conf ] || ln -s "$f" "$fbroot/"; done
    { cat "$libroot/firebird.conf"; echo "ExternalFileAccess = Restrict $ws"; } >"$fbroot/firebird.conf"
  fi
  echo "$fbroot"
}
