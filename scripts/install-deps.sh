#!/usr/bin/env bash
# Installs every Debian package the project needs to build, test and benchmark.
# Idempotent; runs as root or through sudo.
set -euo pipefail

PACKAGES=(
  # toolchain
  g++ cmake ninja-build ccache pkg-config clang libclang-rt-14-dev libfuzzer-14-dev
  # libraries
  qt6-base-dev libqt6sql6-sqlite libqt6sql6-psql libqt6sql6-mysql libqt6sql6-ibase libqt6sql6-odbc
  libpq-dev libsqlite3-dev libmariadb-dev firebird-dev libpugixml-dev libcsv-dev libspdlog-dev libroaring-dev libxcb1-dev zlib1g-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  # servers and native loaders the tests and benchmarks run on loopback
  sqlite3 postgresql postgresql-client mariadb-server mariadb-client firebird3.0-server-core firebird3.0-utils
  # a three-node MariaDB Galera cluster on loopback (rsync: its state transfer)
  galera-4 rsync
  # test helpers: HTTPS certificates, a display for window tests, screenshots, benchmark timing
  openssl ca-certificates xvfb xauth xdotool x11-utils imagemagick hyperfine python3 bc time
  # Debian package: build, check, read its manual pages
  dpkg-dev file lintian man-db
)

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ "${#missing[@]}" -eq 0 ]; then
  echo "install-deps: all ${#PACKAGES[@]} packages present"
  exit 0
fi

echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
# Server packages must not start their system-wide daemons: the tests start private instances.
policy_made=""
if [ ! -e /usr/sbin/policy-rc.d ]; then
  printf '#!/bin/sh\nexit 101\n' | $SUDO tee /usr/sbin/policy-rc.d >/dev/null
  $SUDO chmod +x /usr/sbin/policy-rc.d
  policy_made=1
fi
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
if [ -n "$policy_made" ]; then $SUDO rm -f /usr/sbin/policy-rc.d; fi
echo "install-deps: done"
