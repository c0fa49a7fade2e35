# bash completion for korvane-cli: its options, SCRIPT among the .htms files (and folders on the
# way to them), OUTPUT any file.

_korvane_cli()
{
    local cur=${COMP_WORDS[COMP_CWORD]} prev=
    ((COMP_CWORD > 0)) && prev=${COMP_WORDS[COMP_CWORD - 1]}
    local options="-D --define --warn --watch --escape-html --timeout --force --max-memory
        --classic -h --help --help-all -v --version"
    COMPREPLY=()

    # The value of an option that takes one: nothing to offer but its form.
    case $prev in
        -D | --define | --timeout) return ;;
        --max-memory)
            mapfile -t COMPREPLY < <(compgen -W "256M 512M 1G 2G" -- "$cur")
            return
            ;;
    esac

    # The file arguments before this word; an option's value is none, "--" ends the options.
    local i word files=0 options_end=0
    for ((i = 1; i < COMP_CWORD; i++)); do
        word=${COMP_WORDS[i]}
        if ((options_end)) || [[ $word == - || $word != -* ]]; then
            ((files++))
        elif [[ $word == -- ]]; then
            options_end=1
        elif [[ $word == -D || $word == --define || $word == --timeout || $word == --max-memory ]]; then
            ((i++))
        fi
    done

    if ((!options_end)) && [[ $cur == -* ]]; then
        mapfile -t COMPREPLY < <(compgen -W "$options" -- "$cur")
        return
    fi
    case $files in
        0)
            # SCRIPT: .htms files, and folders to look into.
            compopt -o filenames 2> /dev/null
            mapfile -t COMPREPLY < <(compgen -d -- "$cur"; compgen -f -X '!*.htms' -- "$cur")
            ;;
        1)
            compopt -o filenames 2> /dev/null
            mapfile -t COMPREPLY < <(compgen -f -- "$cur")
            ;;
    esac
}
complete -F _korvane_cli korvane-cli
