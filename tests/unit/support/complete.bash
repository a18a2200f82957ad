#!/usr/bin/env bash
# SPDX-License-Identifier: Zlib
# Completes each LINE as bash does on a TAB at its end, with bash-completion
# and the completion SCRIPT loaded; prints "== LINE", then one candidate per
# line.
#   complete.bash SCRIPT LINE...
source /usr/share/bash-completion/bash_completion
source "$1"
shift
for line in "$@"; do
  echo "== $line"
  # The words as readline splits them: at blanks, "=" a word of its own.
  COMP_LINE=$line
  COMP_POINT=${#line}
  read -ra COMP_WORDS <<< "${line//=/ = }"
  if [[ $line == *" " ]]; then COMP_WORDS+=(""); fi
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  _sfxpack sfxpack "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
  if ((${#COMPREPLY[@]})); then printf '%s\n' "${COMPREPLY[@]}"; fi
done
