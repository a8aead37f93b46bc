#!/usr/bin/env bash
# Runs a command's bash completion as readline would and prints what it offers, one per line.
#   complete.sh <completion folder> <command line up to the cursor>
# Readline splits words at the characters of COMP_WORDBREAKS, "=" among them.
folder="$1" COMP_LINE="$2"
program="${COMP_LINE%% *}"
source "$folder/$program"
COMP_POINT=${#COMP_LINE}
COMP_WORDBREAKS=$' \t\n"\'><=;|&(:'
read -r -a COMP_WORDS <<<"${COMP_LINE//=/ = }"
if [[ "$COMP_LINE" == *" " || "$COMP_LINE" == *"=" ]]; then COMP_WORDS+=(""); fi
COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
function="$(complete -p "$program" | sed -n 's/.*-F \([^ ]*\).*/\1/p')"
"$function" "$program" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD-1]}"
printf '%s\n' "${COMPREPLY[@]}"
