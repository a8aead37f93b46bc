#!/usr/bin/env bash
# Builds the package with CPack, unpacks it into a scratch root and runs what it installed: the
# programs, their manual pages and their completion; then lints it.
#   package_test.sh <build dir> <version>
set -uo pipefail
build="$1" version="$2"
helpers="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
programs=(VxcResetSampleData VxcInitConfig fdmem gensample pelldorsmap wordsindex)

for tool in cpack dpkg-deb dpkg-shlibdeps man lintian; do
  if ! command -v "$tool" >/dev/null; then
    echo "SKIP: $tool is not installed (scripts/install-deps.sh installs it)"
    exit 77
  fi
done

scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# The programs write their logs below HOME even for --help.
export HOME="$scratch/home" QT_QPA_PLATFORM=offscreen
unset XDG_STATE_HOME XDG_CONFIG_HOME XDG_DATA_HOME
mkdir -p "$HOME"

if ! cpack --config "$build/CPackConfig.cmake" -B "$scratch/out" >"$scratch/cpack.log" 2>&1; then
  cat "$scratch/cpack.log"
  echo "FAIL: cpack"
  exit 1
fi
deb="$(ls "$scratch"/out/*.deb)"
root="$scratch/root"
dpkg-deb -x "$deb" "$root" || { echo "FAIL: dpkg-deb -x"; exit 1; }
echo "package: $(basename "$deb"), $(stat -c %s "$deb") bytes"

# Exactly the programs users run land on PATH: no test, fuzz or benchmark programs.
expected="$(printf '%s\n' "${programs[@]}" | sort)"
actual="$(ls "$root/usr/bin" | sort)"
[ "$expected" = "$actual" ] || fail "usr/bin holds [$actual], expected [$expected]"

# Computed library dependencies are there next to the run-time plugins that cannot be computed.
depends="$(dpkg-deb -f "$deb" Depends)"
echo "Depends: $depends"
for dep in libqt6core6 libqt6sql6 libqt6network6 libpq5 libfbclient2 libc6 \
           libqt6sql6-sqlite libqt6sql6-psql libqt6sql6-mysql libqt6sql6-ibase libqt6sql6-odbc ca-certificates; do
  [[ ", $depends," == *", $dep "* || ", $depends," == *", $dep,"* ]] || fail "Depends lacks $dep"
done

# bash-completion loads the completion files; the licence is MIT (Debian's "Expat") and the maintainer who
# answers for the package is named the same in the control, copyright and changelog files.
recommends="$(dpkg-deb -f "$deb" Recommends)"
[[ ", $recommends," == *", bash-completion,"* ]] || fail "Recommends [$recommends] lacks bash-completion"
copyright="$root/usr/share/doc/vxcresetsampledata/copyright"
grep -qx "License: Expat" "$copyright" || fail "the copyright file does not give the MIT (Expat) licence"
grep -qi "proprietary\|all rights reserved" "$copyright" && fail "the copyright file still reads proprietary"
maintainer="$(dpkg-deb -f "$deb" Maintainer)"
grep -qxF "Upstream-Contact: $maintainer" "$copyright" || fail "the copyright file does not name $maintainer"
zcat "$root/usr/share/doc/vxcresetsampledata/changelog.gz" | grep -qF -- " -- $maintainer " ||
  fail "the changelog is not signed by $maintainer"

bin="$root/usr/bin"
out="$("$bin/VxcResetSampleData" --version 2>&1)" || fail "VxcResetSampleData --version exits $?"
[[ "$out" == *"$version"* ]] || fail "VxcResetSampleData --version prints [$out], expected $version"
"$bin/VxcResetSampleData" --help >"$scratch/help.txt" 2>&1 || fail "VxcResetSampleData --help exits $?"
grep -q "/sdct=" "$scratch/help.txt" || fail "VxcResetSampleData --help does not name /sdct="

# A desktop entry starts a program of the package and names an icon the package installs.
for entry in "$root"/usr/share/applications/*.desktop; do
  [ -e "$entry" ] || continue
  exec_line="$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$entry")"
  icon_name="$(sed -n 's/^Icon=//p' "$entry")"
  [ -f "$bin/$exec_line" ] && [ -x "$bin/$exec_line" ] || fail "$(basename "$entry") starts [$exec_line], not a program of the package"
  ls "$root"/usr/share/icons/hicolor/*/apps/"$icon_name".* >/dev/null 2>&1 ||
    fail "$(basename "$entry") names icon [$icon_name], which the package lacks"
done

# Every page renders without warnings, and holds every line of its installed program's help text,
# so a page and its program cannot drift apart.
for program in "${programs[@]}"; do
  page="$root/usr/share/man/man1/$program.1.gz"
  [ -f "$page" ] || { fail "no manual page for $program"; continue; }
  if ! MANWIDTH=200 man --warnings -l "$page" >"$scratch/page.txt" 2>"$scratch/page.err"; then
    fail "man -l $program.1.gz exits non-zero"
  fi
  [ -s "$scratch/page.err" ] && fail "man -l $program.1.gz warns: $(cat "$scratch/page.err")"
  "$bin/$program" --help >"$scratch/help.txt" 2>&1
  squeeze() { sed -e 's/[[:space:]]\+/ /g' -e 's/^ //' -e 's/ $//'; }
  page_text="$(squeeze <"$scratch/page.txt")"
  while IFS= read -r line; do
    line="$(printf '%s' "$line" | squeeze)"
    [ -z "$line" ] && continue
    line="${line//$HOME/\~}"
    line="${line//$bin\//}"
    [[ "$page_text" == *"$line"* ]] || fail "$program.1 lacks its help line [$line]"
  done <"$scratch/help.txt"
done

# Completion, run by bash as the completion loader would, against the installed programs.
# Each case: command line up to the cursor | a word the completion must offer.
for program in "${programs[@]}"; do
  [ -f "$root/usr/share/bash-completion/completions/$program" ] || fail "no completion for $program"
done
cases=(
  "VxcResetSampleData /dst=SQ|SQLite_3"
  "VxcResetSampleData /DST=PG_1|PG_16"
  "VxcResetSampleData /sdct=Wo|World"
  "VxcResetSampleData /Con|/Console"
  "VxcResetSampleData /Console /Au|/AutoRun"
  "VxcResetSampleData /sd|/sdct="
  "VxcResetSampleData /d|/dst="
  "VxcResetSampleData /d|/downloadFirst"
  "VxcResetSampleData /DOWN|/DownloadFirst"
  "VxcResetSampleData /console /au|/AutoRun"
  "VxcResetSampleData -con|-Console"
  "VxcResetSampleData /dst=sq|SQLite_3"
  "VxcResetSampleData /SDCT=recI|Recipe"
  "fdmem p|pack"
  "fdmem pack in.csv out.fdmem --ty|--typed-header"
  "gensample root --size s|small"
  "pelldorsmap --type folder cr|create-keybox"
  "wordsindex l|lookup"
  "VxcInitConfig --con|--config-folder"
)
for case in "${cases[@]}"; do
  line="${case%|*}" want="${case#*|}"
  program="${line%% *}"
  got="$(PATH="$bin:$PATH" bash "$helpers/complete.sh" "$root/usr/share/bash-completion/completions" "$line" 2>&1)"
  printf '%s\n' "$got" | grep -qxF -- "$want" || fail "completing [$line] offers [$(echo $got)], not $want"
done

lintian --fail-on error "$deb" >"$scratch/lintian.txt" 2>&1
lintian_rc=$?
cat "$scratch/lintian.txt"
[ "$lintian_rc" -eq 0 ] || fail "lintian reports errors"

[ "$failures" -eq 0 ] || { echo "$failures failure(s)"; exit 1; }
echo "package checks passed"
