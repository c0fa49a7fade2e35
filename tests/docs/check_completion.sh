#!/usr/bin/env bash
# Drives korvane-cli's bash completion as bash does on Tab: COMP_WORDS and COMP_CWORD for a line,
# then the function that `complete` registered for the command, and compares its offers; and
# checks that it offers every option of `korvane-cli --help`. With zsh installed, the zsh
# completion is loaded by compinit and driven through a pseudo-terminal the same way.
#   check_completion.sh BASH_FILE ZSH_FILE KORVANE_CLI
set -uo pipefail
bash_file=$(realpath "$1") zsh_file=$(realpath "$2") cli=$(realpath "$3")
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/site/parts" "$work/other"
touch "$work/site/index.htms" "$work/site/index.txt" "$work/site/with space.htms" "$work/site/notes.txt" \
  "$work/site/shop.db" "$work/site/parts/head.htms"
cd "$work/site" || exit 1

# shellcheck source=/dev/null
source "$bash_file"
registered=$(complete -p korvane-cli 2> /dev/null)
[[ $registered == "complete -F _korvane_cli korvane-cli" ]] || fail "not registered: $registered"
function=${registered#complete -F }
function=${function%% *}

# The offers for a line whose last word is being completed, sorted, one a line.
offers() {
  local line=$1
  read -ra COMP_WORDS <<< "$line"
  [[ $line == *" " ]] && COMP_WORDS+=("")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMP_LINE=$line COMP_POINT=${#line}
  COMPREPLY=()
  "$function" korvane-cli "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
  printf '%s\n' "${COMPREPLY[@]}" | LC_ALL=C sort | sed '/^$/d'
}

# line | the offers, separated by commas
cases=(
  "korvane-cli --w|--warn,--watch"
  "korvane-cli --es|--escape-html"
  "korvane-cli --max|--max-memory"
  "korvane-cli --t|--timeout"
  "korvane-cli |index.htms,parts,with space.htms"
  "korvane-cli i|index.htms"
  "korvane-cli parts/|parts/head.htms"
  "korvane-cli index.htms |index.htms,index.txt,notes.txt,parts,shop.db,with space.htms"
  "korvane-cli index.htms n|notes.txt"
  "korvane-cli - |index.htms,index.txt,notes.txt,parts,shop.db,with space.htms"
  "korvane-cli -D title=Shop |index.htms,parts,with space.htms"
  "korvane-cli --define title=Shop --warn |index.htms,parts,with space.htms"
  "korvane-cli --timeout 5 index.htms s|shop.db"
  "korvane-cli --max-memory 1G --watch index.htms s|shop.db"
  "korvane-cli --max-memory 5|512M"
  "korvane-cli --timeout |"
  "korvane-cli -D |"
  "korvane-cli index.htms out.html |"
  "korvane-cli index.htms out.html --f|--force"
  "korvane-cli -- --w|"
)
for entry in "${cases[@]}"; do
  line=${entry%%|*} want=${entry#*|}
  got=$(offers "$line" | paste -sd, -)
  [[ $got == "$want" ]] || fail "'$line': offers '$got', not '$want'"
done

# Every option that korvane-cli --help lists is offered after "-", also after an option's value.
all=" $(offers "korvane-cli -D x=1 -" | paste -sd' ' -) "
[[ $all == *" -D "* && $all == *" --watch "* ]] || fail "options after a -D value: $all"
help_options=$("$cli" --help | grep -oE '^ +(-[A-Za-z?], )?--[a-z-]+' | grep -oE '\-\-[a-z-]+')
[ -n "$help_options" ] || fail "korvane-cli --help lists no option"
for option in $help_options; do
  [[ $all == *" $option "* ]] || fail "the bash completion does not offer $option"
  grep -qE -- "(^|[ '{,])$option(\[|=|\+|[,}])" "$zsh_file" || fail "the zsh completion does not know $option"
done

# zsh: compinit loads the completion from its folder as it loads an installed one; a line typed
# into an interactive zsh on a pseudo-terminal is completed with Tab and its result read back.
if command -v zsh > /dev/null; then
  mkdir -p "$work/zfunc"
  cp "$zsh_file" "$work/zfunc/_korvane-cli"
  cat > "$work/zdrive.zsh" << 'ZSH'
zmodload zsh/zpty
zpty -b z 'env -i HOME=$ZHOME PATH=$PATH TERM=dumb zsh -f -i'
zpty -w z "PS1='%% '; unset zle_bracketed_paste; fpath=($ZHOME/zfunc \$fpath); autoload -Uz compinit; compinit -u -D; zstyle ':completion:*' list-prompt ''; unsetopt beep; print -r re''ady"
zpty -r z out '*ready*'
for line in "$@"; do
  zpty -w -n z "cd $ZHOME/site; korvane-cli $line"$'\t'
  zpty -w -n z $'\x05#end'
  # Blocks until the line shows the mark: zle completes before it reads the keys after Tab.
  zpty -r z out '*#end*'
  out=${out//$'\r'/}
  print -r -- "${${out##*korvane-cli }%%#end*}#end"
  zpty -w -n z $'\x15'
  sleep 0.3
  while zpty -r -t z chunk; do :; done
done
zpty -d z
ZSH
  zsh_cases=(
    "--war|--warn"
    "--esc|--escape-html"
    "ind|index.htms"
    "index.htms ind|index.htms index."
    "index.htms no|index.htms notes.txt"
  )
  lines=()
  for entry in "${zsh_cases[@]}"; do lines+=("${entry%%|*}"); done
  zout=$(ZHOME=$work timeout 60 zsh -f "$work/zdrive.zsh" "${lines[@]}" 2>&1)
  i=0
  while IFS= read -r result; do
    [[ $result == *'#end'* ]] || continue
    entry=${zsh_cases[i]} want=${entry#*|}
    result=${result%%#*}
    result=$(printf "%s" "$result" | tr -d "\000-\037" | sed "s/ *$//")
    [[ $result == "$want" ]] || fail "zsh: 'korvane-cli ${entry%%|*}' completes to '$result', not '$want'"
    i=$((i + 1))
  done <<< "$zout"
  [ "$i" -eq "${#zsh_cases[@]}" ] || fail "zsh: $i of ${#zsh_cases[@]} lines came back: $zout"
else
  echo "zsh is not installed: the zsh completion is checked only for its options"
  [ "${CI:-}" = true ] && fail "zsh is needed in CI"
fi

[ "$failures" -eq 0 ] || exit 1
echo "completion: all cases pass"
