#!/usr/bin/env bash
# Starts or stops a private three-node MariaDB Galera cluster on loopback for the tests that reset into a
# cluster. Each node has a data folder, a client port and Galera ports of its own below <folder>.
#
#   test-galera.sh start <folder>          bootstraps node 1, joins nodes 2 and 3, waits until all three are
#                                          Synced; writes <folder>/cluster.env (see below)
#   test-galera.sh kill <folder> <n>       kills node n at once (SIGKILL), as in a crash
#   test-galera.sh restart <folder> <n>    recovers node n's last position and lets it rejoin (IST when the
#                                          donor's gcache still holds what it missed), waits for Synced
#   test-galera.sh stop <folder>           stops every node and deletes the cluster's files
#
# cluster.env holds NAME=value lines: VX_GALERA_USER, VX_GALERA_PASSWORD and, per node n (1..3),
# VX_GALERA_HOST_n, VX_GALERA_PORT_n, VX_GALERA_PID_n. Exit 1 with a reason on stderr when MariaDB or Galera
# is not installed, 3 when they are but the cluster does not form.
set -euo pipefail

cmd="${1:-}"
dir="${2:-}"
[ -n "$cmd" ] && [ -n "$dir" ] || { echo "usage: $0 start|kill|restart|stop <folder> [node]" >&2; exit 2; }
mkdir -p "$dir"
dir="$(cd "$dir" && pwd)"
env_file="$dir/cluster.env"
nodes=(1 2 3)

log() { echo "test-galera: $*" >&2; }

free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1]); s.close()'
}

provider() {
  local p
  for p in /usr/lib/galera/libgalera_smm.so /usr/lib/libgalera_smm.so /usr/lib64/galera-4/libgalera_smm.so; do
    [ -f "$p" ] && { echo "$p"; return 0; }
  done
  return 1
}

# rsync state transfer drops to the server's user: as root the nodes run as mysql, never as root.
server_user() {
  if [ "$(id -u)" = 0 ] && getent passwd mysql >/dev/null; then echo mysql; else id -un; fi
}

port_of() { cat "$dir/node$1/$2.port"; }
sock_of() { echo "$dir/node$1/mysqld.sock"; }
pid_of() { cat "$dir/node$1/mysqld.pid" 2>/dev/null || true; }
alive() { local pid; pid="$(pid_of "$1")"; [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; }

status_of() {
  mariadb --no-defaults -S "$(sock_of "$1")" -u root -N -B -e "SHOW GLOBAL STATUS LIKE '$2'" 2>/dev/null \
    | cut -f 2
}

# The other nodes' Galera addresses, for a node that joins the cluster.
peers() {
  local n list=""
  for n in "${nodes[@]}"; do list="$list${list:+,}127.0.0.1:$(port_of "$n" gcomm)"; done
  echo "gcomm://$list"
}

# Starts node $1 with the cluster address $2 and any further server options.
launch() {
  local n="$1" address="$2"
  shift 2
  local d="$dir/node$n"
  # wsrep-sync-wait: a read on one node waits for what the cluster committed before it, so a test that
  # writes through one node and reads on another sees every row.
  # gcache: a full Recipe reset writes about 152 MB; a node that misses part of it must still rejoin by IST.
  setsid mariadbd --no-defaults --user="$(server_user)" --datadir="$d/data" --port="$(port_of "$n" client)" \
    --bind-address=127.0.0.1 --socket="$(sock_of "$n")" --pid-file="$d/mysqld.pid" --log-error="$d/server.log" \
    --skip-name-resolve --innodb-flush-log-at-trx-commit=0 --default-storage-engine=InnoDB \
    --binlog-format=ROW --innodb-autoinc-lock-mode=2 \
    --wsrep-sync-wait=1 \
    --wsrep-on=ON --wsrep-provider="$(provider)" --wsrep-cluster-name=vxtest --wsrep-node-name="node$n" \
    --wsrep-cluster-address="$address" --wsrep-node-address="127.0.0.1:$(port_of "$n" gcomm)" \
    --wsrep-provider-options="gmcast.listen_addr=tcp://127.0.0.1:$(port_of "$n" gcomm);ist.recv_addr=127.0.0.1:$(port_of "$n" ist);gcache.size=512M" \
    --wsrep-sst-method=rsync --wsrep-sst-receive-address="127.0.0.1:$(port_of "$n" sst)" \
    "$@" </dev/null >/dev/null 2>&1 &
}

# Waits until node $1 answers and is Synced in a cluster of $2 nodes (10 minutes at most: an SST of a
# big data folder on a busy machine is slow).
wait_synced() {
  local n="$1" size="$2" i
  for i in $(seq 1 2400); do
    if [ "$(status_of "$n" wsrep_local_state_comment)" = Synced ] \
        && [ "$(status_of "$n" wsrep_cluster_size)" = "$size" ]; then
      return 0
    fi
    if ! alive "$n" && [ "$i" -gt 40 ]; then break; fi
    sleep 0.25
  done
  log "node $n did not reach Synced in a cluster of $size: $(tail -5 "$dir/node$n/server.log" 2>/dev/null)"
  return 1
}

write_env() {
  local n
  (umask 077
   {
     echo "VX_GALERA_USER=vxtest"
     echo "VX_GALERA_PASSWORD=$(cat "$dir/password")"
     for n in "${nodes[@]}"; do
       echo "VX_GALERA_HOST_$n=127.0.0.1"
       echo "VX_GALERA_PORT_$n=$(port_of "$n" client)"
       echo "VX_GALERA_PID_$n=$(pid_of "$n")"
     done
   } >"$env_file.tmp")
  mv "$env_file.tmp" "$env_file"
}

do_start() {
  if ! command -v mariadbd >/dev/null || ! command -v mariadb-install-db >/dev/null; then
    echo "MariaDB server not installed (mariadb-server)" >&2
    exit 1
  fi
  provider >/dev/null || { echo "Galera not installed (galera-4: libgalera_smm.so missing)" >&2; exit 1; }
  command -v rsync >/dev/null || { echo "rsync not installed (Galera's state transfer needs it)" >&2; exit 1; }
  local user n
  user="$(server_user)"
  chmod 755 "$dir"
  if [ "$user" != "$(id -un)" ] && ! runuser -u "$user" -- test -x "$dir"; then
    echo "the $user user cannot reach $dir (a parent folder is private)" >&2
    exit 3
  fi
  for n in "${nodes[@]}"; do
    mkdir -p "$dir/node$n/data"
    for p in client gcomm ist sst; do free_port >"$dir/node$n/$p.port"; done
    chown -R "$user": "$dir/node$n"
  done
  mariadb-install-db --no-defaults --user="$user" --datadir="$dir/node1/data" \
    --auth-root-authentication-method=socket --skip-test-db >"$dir/node1/install.log" 2>&1 \
    || { echo "mariadb-install-db failed: $(tail -3 "$dir/node1/install.log")" >&2; exit 3; }

  launch 1 "gcomm://" --wsrep-new-cluster
  wait_synced 1 1 || exit 3
  head -c 18 /dev/urandom | base64 | tr -d '/+=' >"$dir/password"
  chmod 600 "$dir/password"
  # Before the other nodes join: their state transfer brings the user along.
  mariadb --no-defaults -S "$(sock_of 1)" -u root -e \
    "CREATE USER 'vxtest'@'127.0.0.1' IDENTIFIED BY '$(cat "$dir/password")';
     GRANT ALL PRIVILEGES ON *.* TO 'vxtest'@'127.0.0.1';"
  # One joiner at a time: two state transfers from one donor at once are refused.
  launch 2 "$(peers)"
  wait_synced 2 2 || exit 3
  launch 3 "$(peers)"
  wait_synced 3 3 || exit 3
  wait_synced 1 3 || exit 3
  write_env
}

do_kill() {
  local n="$1" pid i
  pid="$(pid_of "$n")"
  [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null || return 0
  kill -KILL "$pid" 2>/dev/null || true
  for i in $(seq 1 120); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.25
  done
  rm -f "$dir/node$n/mysqld.pid"
}

do_restart() {
  local n="$1" position
  alive "$n" && { log "node $n still runs"; return 0; }
  # A crashed node does not know its last committed position; without it the cluster sends it a full
  # state transfer instead of the write sets it missed.
  mariadbd --no-defaults --user="$(server_user)" --datadir="$dir/node$n/data" \
    --log-error="$dir/node$n/recover.log" --wsrep-on=ON --wsrep-provider="$(provider)" \
    --wsrep-cluster-address="$(peers)" --innodb-autoinc-lock-mode=2 --binlog-format=ROW --wsrep-recover \
    >/dev/null 2>&1 || true
  position="$(sed -n 's/.*WSREP: Recovered position: *\([^ ]*\).*/\1/p' "$dir/node$n/recover.log" 2>/dev/null \
    | tail -n 1 || true)"
  if [ -n "$position" ]; then
    launch "$n" "$(peers)" --wsrep-start-position="$position"
  else
    launch "$n" "$(peers)"
  fi
  wait_synced "$n" 3 || exit 3
  write_env
}

do_stop() {
  local n pid i
  for n in 3 2 1; do
    pid="$(pid_of "$n")"
    [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null || continue
    kill "$pid" 2>/dev/null || true
    for i in $(seq 1 240); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.25
    done
    kill -KILL "$pid" 2>/dev/null || true
  done
  rm -rf "$dir"/node1 "$dir"/node2 "$dir"/node3 "$dir/password" "$env_file"
}

case "$cmd" in
  start) do_start ;;
  kill) do_kill "${3:?node number}" ;;
  restart) do_restart "${3:?node number}" ;;
  stop) do_stop ;;
  *)
    echo "unknown command $cmd" >&2
    exit 2
    ;;
esac
