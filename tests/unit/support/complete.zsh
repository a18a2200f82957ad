#!/usr/bin/env zsh
# SPDX-License-Identifier: Zlib
# Completes each LINE as an interactive zsh does on a TAB at its end, with
# compinit and the completion function _sfxpack from DIR (autoloaded from
# $fpath), or from FILE sourced after compinit as a user's .zshrc does with
# source <(sfxpack --completion zsh); prints "== LINE",
# then one candidate per line. The shell runs on a pseudo-terminal; every
# candidate the completion offers is recorded by a compadd wrapper, so
# nothing depends on how the terminal draws the list.
#   complete.zsh DIR|FILE LINE...
zmodload zsh/zpty zsh/zselect
dir=$1
shift
log=$(mktemp)
zpty sh 'zsh -f -i'
# No list drawn: a long one would stop at "do you wish to see all N
# possibilities?" and take the next key as the answer.
if [[ -f $dir ]]; then
  zpty -w sh "autoload -Uz compinit; compinit -u -D; source ${(q)dir}; unsetopt auto_list; setopt no_beep"
else
  zpty -w sh "fpath=(${(q)dir} \$fpath); autoload -Uz compinit; compinit -u -D; unsetopt auto_list; setopt no_beep"
fi
zpty -w sh "compadd() { local -a m; builtin compadd -O m \"\$@\"; print -rl -- \$m >> ${(q)log}; builtin compadd \"\$@\"; }"
# TAB runs the completion, then writes a marker to the log: each line is
# cleared only once its completion is done (zsh may skip completing while
# keys wait to be read).
zpty -w sh "mark-complete() { zle complete-word; print -r -- '@@done' >> ${(q)log}; }; zle -N mark-complete; bindkey '^I' mark-complete"
zpty -w sh "print READY''X"
zpty -r -m sh out '*READYX*'
typeset -a marks
n=0
for line in "$@"; do
  n=$((n + 1))
  print -r -- "== $line" >> $log
  zpty -w -n sh "$line"$'\t'
  for ((tries = 0; tries < 3000; tries++)); do
    marks=(${(M)${(f)"$(<$log)"}:#@@done})
    (( ${#marks} >= n )) && break
    zselect -t 1
  done
  zpty -w -n sh $'\C-u'
done
zpty -w sh "print DONE''X"
zpty -r -m sh out '*DONEX*'
zpty -w sh exit
zpty -d sh
grep -v -e '^$' -e '^@@done$' $log
rm -f $log
