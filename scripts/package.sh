#!/usr/bin/env bash
# Builds the Debian package of the tool and its programs into build/package/ (or $VX_BUILD_DIR/package)
# and checks it with lintian. Prints the package's path last.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${VX_BUILD_DIR:-$root/build}"
out="$build/package"

bash "$root/scripts/build.sh" VxcResetSampleData fdmem gensample VxcInitConfig pelldorsmap wordsindex package_files
rm -rf "$out"
cpack --config "$build/CPackConfig.cmake" -B "$out" >/dev/null
deb="$(ls "$out"/*.deb)"
if command -v lintian >/dev/null; then
  # Errors fail the build; warnings and notes are shown.
  lintian --fail-on error "$deb"
else
  echo "package: lintian is not installed (scripts/install-deps.sh installs it); package not checked" >&2
fi
echo "$deb"
