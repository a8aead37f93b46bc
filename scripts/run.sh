#!/usr/bin/env bash
# Sets up a fresh machine, builds the tool and runs it unattended in its console form.
# Arguments are passed on to the tool.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
build="${VX_BUILD_DIR:-$root/build}"

bash scripts/install-deps.sh
bash scripts/build.sh VxcResetSampleData
"$build/src/shell/VxcResetSampleData" /Console "$@"
