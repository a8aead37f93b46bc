#!/usr/bin/env bash
# Sets up a fresh machine, builds the tool and resets a sample project into the embedded SQLite database,
# unattended in the console form. On a machine without master data it first generates the sample data
# (real master files cannot be downloaded here) and writes the default INI files when they are missing.
#
#   VXC_RUN_DST      the server type (default SQLite_3)
#   VXC_RUN_PROJECT  the sample project (default Recipe)
#   VXC_RUN_SIZE     size of generated sample data: full, small or tiny (default full)
# Extra arguments are passed on to the tool (the console form takes each switch once: name the server type
# and the project through the variables above).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
build="${VX_BUILD_DIR:-$root/build}"

bash scripts/install-deps.sh
bash scripts/build.sh VxcResetSampleData gensample VxcInitConfig

data_root="${VXC_SAMPLE_DATA_ROOT:-${XDG_DATA_HOME:-$HOME/.local/share}/Zentrolab/Verlox/v_sample_data}"
if [ ! -d "$data_root/FDMem" ]; then
  echo "run: no sample data in $data_root; generating it"
  "$build/tools/gensample/gensample" "$data_root" --size "${VXC_RUN_SIZE:-full}"
fi
# Writes only the INI files that are missing; existing ones are kept.
"$build/tools/initconfig/VxcInitConfig" --data-root "$data_root/"

"$build/src/shell/VxcResetSampleData" /Console /AutoRun "/dst=${VXC_RUN_DST:-SQLite_3}" \
  "/sdct=${VXC_RUN_PROJECT:-Recipe}" "$@"
