#!/usr/bin/env bash
# Drives the bash completion of brindle through a table of command lines and checks the
# candidates it offers, and the fish completion through a table of its own; then checks
# that the zsh completion loads (when zsh is present).
# Usage: completion_test.sh [BASH_FILE ZSH_FILE FISH_FILE]   (default: this source tree's)
set -uo pipefail

here=$(cd "$(dirname "$0")" && pwd)
bash_file=$(realpath "${1:-$here/../completion/brindle.bash}")
zsh_file=$(realpath "${2:-$here/../completion/_brindle}")
fish_file=$(realpath "${3:-$here/../completion/brindle.fish}")
bash_completion=/usr/share/bash-completion/bash_completion
[ -r "$bash_completion" ] || { echo "missing $bash_completion (package bash-completion)"; exit 1; }

# shellcheck disable=SC1090
source "$bash_completion"
# shellcheck disable=SC1091
source "$bash_file"

scratch=$(mktemp -d "${TMPDIR:-/tmp}/brindle-completion.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
mkdir "$scratch/fpath" "$scratch/files"
cp "$zsh_file" "$scratch/fpath/_brindle"
cd "$scratch/files" || exit 1
touch a.yaml b.yml c.txt site.yaml "my doc.yaml" notes.yaml.bak
mkdir sub sub/deep
touch sub/x.yaml sub/y.conf

# Splits a command line into words as bash does for completion: at blanks, and with "="
# as a word of its own. A line ending in a blank completes a new, empty word.
complete_line() {
    local line=$1 word="" i c
    COMP_WORDS=()
    for ((i = 0; i < ${#line}; i++)); do
        c=${line:i:1}
        if [[ $c == " " ]]; then
            [[ $word ]] && COMP_WORDS+=("$word")
            word=""
        elif [[ $c == = ]]; then
            [[ $word ]] && COMP_WORDS+=("$word")
            COMP_WORDS+=("=")
            word=""
        else
            word+=$c
        fi
    done
    if [[ $word || $line == *" " ]]; then COMP_WORDS+=("$word"); fi
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMP_LINE=$line
    COMP_POINT=${#line}
    COMPREPLY=()
    _brindle brindle "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
    printf '%s\n' "${COMPREPLY[@]}" | LC_ALL=C sort | paste -sd' ' -
}

failures=0
# command line | candidates, sorted, separated by single blanks ("|" with nothing: none)
while IFS='|' read -r line want; do
    [[ -z $line || $line == \#* ]] && continue
    got=$(complete_line "$line")
    if [[ $got == "$want" ]]; then
        echo "ok   '$line'"
    else
        echo "FAIL '$line': want '$want', got '$got'"
        failures=$((failures + 1))
    fi
done <<'TABLE'
brindle -c|-compare -config
brindle --b|--backup
brindle --|--apply --backup --compare --config --help
brindle -h|-h -help
brindle -x|
brindle |
brindle -config |a.yaml b.yml my doc.yaml site.yaml sub
brindle --config |a.yaml b.yml my doc.yaml site.yaml sub
brindle --config s|site.yaml sub
brindle -config sub/|sub/deep sub/x.yaml
brindle -config=|a.yaml b.yml my doc.yaml site.yaml sub
brindle --config=s|site.yaml sub
brindle -config site.yaml -a|-apply
brindle -backup -c|-compare -config
brindle -apply=|false true
brindle --compare=f|false
TABLE

# fish: the candidates fish offers for each command line, with the file loaded as fish
# loads a vendor completion (descriptions dropped).
command -v fish >/dev/null || { echo "missing fish (package fish)"; exit 1; }
while IFS='|' read -r line want; do
    [[ -z $line || $line == \#* ]] && continue
    got=$(fish --no-config -c 'source $argv[1]; and complete -C $argv[2]' "$fish_file" "$line" 2>&1 |
        cut -f1 | LC_ALL=C sort | paste -sd' ' -)
    if [[ $got == "$want" ]]; then
        echo "ok   fish '$line'"
    else
        echo "FAIL fish '$line': want '$want', got '$got'"
        failures=$((failures + 1))
    fi
done <<'TABLE'
brindle -c|-compare -config
brindle --b|--backup
brindle --|--apply --backup --compare --config --help
brindle -he|-help
brindle -x|
brindle |
brindle -config |a.yaml b.yml my doc.yaml site.yaml sub/
brindle --config s|site.yaml sub/
brindle -config sub/|sub/deep/ sub/x.yaml
brindle -config=|-config=a.yaml -config=b.yml -config=my doc.yaml -config=site.yaml -config=sub/
brindle --config=s|--config=site.yaml --config=sub/
brindle -config site.yaml -a|-apply
brindle -backup -c|-compare -config
brindle -apply=|-apply=false -apply=true
brindle --compare=f|--compare=false
TABLE

if command -v zsh >/dev/null; then
    # The file must load and register itself without a word on standard error.
    zerr=$(zsh -f -c 'fpath=("$1" $fpath); autoload -U compinit; compinit -u -D;
        (( $+_comps[brindle] )) || { print "brindle not registered"; exit 1 }
        autoload -Uz +X _brindle' zsh "$scratch/fpath" 2>&1)
    if [[ $? -ne 0 || -n $zerr ]]; then
        echo "FAIL zsh completion: $zerr"
        failures=$((failures + 1))
    else
        echo "ok   zsh completion loads"
    fi
else
    echo "skip zsh completion (zsh not installed)"
fi

[[ $failures -eq 0 ]] || { echo "$failures completion case(s) failed"; exit 1; }
