#!/usr/bin/env bash
# Takes the window's screenshots for the README from the built program, under a private X server, during
# and after a real reset of a small generated Recipe project into SQLite, at the window's default size and
# then at its smallest. Nothing of the user's is read or written: sample data, configuration, log and
# databases live in a scratch folder.
#
# usage: scripts/screenshots.sh [build folder] [output folder] [generator scale]
#   defaults: build, docs/screenshots, 0.2 (large enough for the progress bar to be caught mid-table)
set -euo pipefail

here="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$here/build}" && pwd)"
out="${2:-$here/docs/screenshots}"
scale="${3:-0.2}"
program="$build/src/shell/VxcResetSampleData"
gensample="$build/tools/gensample/gensample"
initconfig="$build/tools/initconfig/VxcInitConfig"
for tool in "$program" "$gensample" "$initconfig"; do
  [ -x "$tool" ] || { echo "screenshots: $tool is missing; build it first" >&2; exit 1; }
done
for tool in Xvfb xdotool import xprop; do
  command -v "$tool" >/dev/null || { echo "screenshots: $tool is missing (scripts/install-deps.sh)" >&2; exit 1; }
done
mkdir -p "$out"

work="$(mktemp -d)"
xvfb_pid=""
program_pid=""
cleanup() {
  [ -n "$program_pid" ] && kill "$program_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

export XDG_CONFIG_HOME="$work/config" XDG_STATE_HOME="$work/state" XDG_DATA_HOME="$work/data"
export XDG_CACHE_HOME="$work/cache"
root="$work/root/"
export VXC_SAMPLE_DATA_ROOT="$root"
echo "screenshots: generating sample data (scale $scale)"
"$gensample" "$root" --scale "$scale" >/dev/null
"$initconfig" --data-root "$root" >/dev/null

# A display of our own: Xvfb picks a free number and writes it to the descriptor.
exec {display_fd}<> <(:)
Xvfb -displayfd "$display_fd" -screen 0 1280x1024x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
read -r -t 20 display_number <&"$display_fd" || { echo "screenshots: Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$display_number" QT_QPA_PLATFORM=xcb

# The command line only selects (no /AutoRun): the run is started by a click, as a user would.
"$program" /dst=SQLite_3 /sdct=Recipe >"$work/program.log" 2>&1 &
program_pid=$!
window="$(xdotool search --sync --onlyvisible --name '^Verlox: Reset Sample Data' | head -n 1)"
sleep 1

shot() { import -window "$window" "$out/$1.png"; }
# Clicks at a point of the window; waits for the window to repaint.
click() { xdotool mousemove --window "$window" "$1" "$2" click 1; sleep 0.7; }

# The pages' controls sit at their designed places below the tab bar.
page_top=30

# Keys typed through the X test extension reach the focused window.
keys() { xdotool windowfocus --sync "$window"; xdotool key "$@"; sleep 0.7; }

shot page1-data-folder
click $((366 + 37)) $((page_top + 120 + 12))          # "Next" on the Data Folder page
shot page2-select
height="$(xdotool getwindowgeometry --shell "$window" | sed -n 's/^HEIGHT=//p')"
keys alt+n                                            # "&Next" on the Select page
shot page3-reset-data

# The reset: the question is answered Yes, then the window is photographed while it works.
keys alt+o                                            # "&OK (re)create tables ..."
question=""
for _ in $(seq 50); do
  question="$(xdotool search --onlyvisible --name '.' | grep -v "^$window\$" | tail -n 1 || true)"
  [ -n "$question" ] && break
  sleep 0.2
done
[ -n "$question" ] || { echo "screenshots: the question did not show" >&2; exit 1; }
sleep 0.5
# Keys typed through the X test extension reach the focused window; Yes is the question's default.
xdotool windowfocus --sync "$question"
xdotool key Return
# The run's summary file is written when the run starts and again, with its "finished" time, when it ends.
run_ended() { find "$XDG_STATE_HOME" -name '*.summary.json' -exec grep -l '"finished"' {} + 2>/dev/null | grep -q .; }
n=0
mkdir -p "$work/during"
while ! run_ended && [ "$n" -lt 300 ]; do
  import -window "$window" "$work/during/$(printf %04d "$n").png" 2>/dev/null || true
  n=$((n + 1))
  sleep 0.2
done
sleep 1
shot page3-after-reset
# The shot from the middle of the run shows a table's move under way.
shots=("$work"/during/*.png)
cp "${shots[$(( ${#shots[@]} / 2 ))]}" "$out/page3-during-reset.png"

# The smallest size the window allows (its size hints; no window manager enforces them here), each page.
read -r min_width min_height < <(xprop -id "$window" WM_NORMAL_HINTS |
  sed -n 's/.*program specified minimum size: \([0-9]*\) by \([0-9]*\).*/\1 \2/p')
[ -n "$min_width" ] || { echo "screenshots: the window names no minimum size" >&2; exit 1; }
xdotool windowsize "$window" "$min_width" "$min_height"
sleep 1
shot page3-after-reset-smallest
keys ctrl+shift+Tab                                   # back to the Select page
shot page2-select-smallest
keys ctrl+shift+Tab
shot page1-data-folder-smallest
echo "screenshots: ${#shots[@]} taken during the run; written to $out (window height $height;" \
  "smallest ${min_width}x${min_height})"
grep -h '"outcome"' -r "$XDG_STATE_HOME" --include='*.summary.json' || true
