# bash completion for brindle: its flags with one or two hyphens, YAML documents and
# directories after -config (also -config=FILE), true or false after a boolean flag's "=".

_brindle()
{
    local cur prev words cword
    _init_completion || return

    # "=" breaks words here: -config=FILE arrives as -config, "=", FILE, and the word being
    # completed is only what follows the "=".
    local flag=$prev inline=""
    if [[ $cur == = ]]; then
        cur="" inline=1
    elif [[ $prev == = ]] && ((cword >= 2)); then
        flag=${words[cword - 2]} inline=1
    fi

    case $flag in
        -config | --config)
            _filedir '@(yaml|yml)'
            return
            ;;
        -backup | --backup | -apply | --apply | -compare | --compare)
            if [[ $inline ]]; then
                COMPREPLY=($(compgen -W 'true false' -- "$cur"))
                return
            fi
            ;;
    esac

    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W '-backup -apply -compare -config -h -help
            --backup --apply --compare --config --help' -- "$cur"))
    fi
} &&
    complete -F _brindle brindle
