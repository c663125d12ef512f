# bash completion for torvane: its options and action names. It never runs
# torvane, which would log in to an iLO; device names and ids live there.
_torvane()
{
    local cur prev words cword split
    _init_completion -s || return

    case $prev in
        -a | --action)
            COMPREPLY=($(compgen -W 'get_boot_order set_boot_order press_power_button' -- "$cur"))
            return
            ;;
        --power-state)
            COMPREPLY=($(compgen -W 'on off' -- "$cur"))
            return
            ;;
        --device | --device-id | --wait | -h | --help | --version)
            return
            ;;
    esac
    $split && return

    COMPREPLY=($(compgen -W '-h --help --version -p --persist -a --action -P --power
        -L --launcher --device --device-id --json --check --verify --power-state --wait' -- "$cur"))
} &&
    complete -F _torvane torvane
