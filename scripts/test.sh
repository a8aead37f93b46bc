#!/usr/bin/env bash
# Sets up a fresh machine, builds everything and runs every test.
# Database servers the tests need are started privately on loopback and stopped again at the end.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
build="${VX_BUILD_DIR:-$root/build}"

bash scripts/install-deps.sh
bash scripts/build.sh

if [ -f scripts/test-servers.sh ]; then
  export VX_TEST_SERVERS_ENV="$build/test-servers.env"
  trap 'bash scripts/test-servers.sh stop || true' EXIT
  bash scripts/test-servers.sh start
  # shellcheck disable=SC1090
  set -a; . "$VX_TEST_SERVERS_ENV"; set +a
fi

export QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}"
ctest --test-dir "$build" --output-on-failure -j "$(nproc)" --timeout 900
# The MySQL/MariaDB writer and whole resets through it once more, under AddressSanitizer.
bash scripts/test-asan.sh
