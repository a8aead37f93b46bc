#!/usr/bin/env bash
# Builds the MySQL/MariaDB writer's tests and the reset tool with AddressSanitizer into build-asan/ (or
# $VX_ASAN_BUILD_DIR) and runs them against the test servers: the writer on the server that takes LOAD
# DATA LOCAL and on the one that refuses it, and whole Recipe resets of the sanitized tool through both,
# three times each (driven by the end-to-end tests of the ordinary build, build/ or $VX_BUILD_DIR). A
# memory fault in the tool ends its run with the sanitizer's report, which fails the test.
# Expects the servers of scripts/test-servers.sh to run and their variables to be exported.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${VX_ASAN_BUILD_DIR:-$root/build-asan}"
plain="${VX_BUILD_DIR:-$root/build}"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVX_WERROR=ON -DVX_SANITIZE=address \
  >/dev/null
cmake --build "$build" -j "$(nproc)" --target batchmove_servers_test VxcResetSampleData
# Leaks of the client libraries at exit are not what this run looks for.
export ASAN_OPTIONS="detect_leaks=0:halt_on_error=1:abort_on_error=0:exitcode=86"
export QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}"
"$build/tests/dac/batchmove_servers_test" --gtest_filter='*MariaDB*' --gtest_brief=1
VX_E2E_RESET_TOOL_OVERRIDE="$build/src/shell/VxcResetSampleData" \
  "$plain/tests/e2e/e2e_reset_test" --gtest_brief=1 --gtest_repeat=3 \
  --gtest_filter='MySqlAsUsersRunItLarger.*:Projects/ConsoleReset.*/MySQL_8_Recipe'
