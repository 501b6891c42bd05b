#!/usr/bin/env zsh
# Prints, one a line, the words zsh's completion offers for a command line: an interactive zsh on
# a pseudo-terminal, with compinit and the completion functions of a folder first on its fpath,
# is given the line and a Tab. Usage: zsh CompleteInZsh.zsh FOLDER 'tintsep sep'
zmodload zsh/zpty || exit 2
zpty shell zsh -f -i
zpty -w shell "fpath=(${(q)1} \$fpath); PROMPT=''; autoload -Uz compinit; compinit -u -D"
zpty -w shell 'bindkey "^I" complete-word; zstyle ":completion:*" insert-tab false'
# The matches are printed as they are added, each between markers, as the words the inserted text
# reads as (unquoted, a line break shown as \n), and the shell ends after the one completion.
zpty -w shell '_hits_done() { print -r -- "<done>"; exit }; comppostfuncs=(_hits_done)'
zpty -w shell 'compadd() {
  local -a hits prefix
  builtin compadd -A hits "$@"
  zparseopts -E -a prefix P:
  local hit
  for hit in $hits; do print -r -- "<hit>${(V)${(Q)${:-$IPREFIX${prefix[2]}$hit}}}</hit>"; done
  builtin compadd "$@"
}'
zpty -w -n shell "$2"$'\t'
local line
while zpty -r shell line; do
  [[ $line == *'<done>'* && $line != *print* ]] && break
  [[ $line == *'<hit>'*'</hit>'* && $line != *print* ]] || continue
  line=${line#*<hit>}
  print -r -- "${line%%</hit>*}"
done
zpty -d shell
