# bash completion for torvane: its options, action names and the iLOs of
# the settings file. It runs torvane only as torvane --list-ilos, which logs
# in nowhere; device names and ids live on the iLO.

# The NAMEs of the settings file's iLOs, one a line, as torvane reads them.
_torvane_ilos()
{
    "$1" --list-ilos 2>/dev/null </dev/null
}

_torvane()
{
    local cur prev words cword split
    _init_completion -s || return

    case $prev in
        -a | --action)
            COMPREPLY=($(compgen -W 'get_boot_order set_boot_order press_power_button' -- "$cur"))
            return
            ;;
        --ilo | --list-ilos)
            # A selection: the NAME after the last comma.
            local IFS=$'\n' before=
            [[ $cur == *,* ]] && before=${cur%,*},
            COMPREPLY=($(compgen -P "$before" -W "$(_torvane_ilos "$1")" -- "${cur##*,}"))
            return
            ;;
        --power-state)
            COMPREPLY=($(compgen -W 'on off' -- "$cur"))
            return
            ;;
        --target)
            COMPREPLY=($(compgen -W 'Pxe Cd Usb Hdd BiosSetup UefiShell UefiHttp Utilities Diags' -- "$cur"))
            return
            ;;
        --device | --device-id | --order | --wait | --jobs | -h | --help | --version)
            return
            ;;
    esac
    $split && return

    COMPREPLY=($(compgen -W '-h --help --version -p --persist -a --action -P --power
        -L --launcher --device --device-id --json --check --verify --power-state --hold --wait --ilo --target
        --order --forget-key --list-ilos --jobs' -- "$cur"))
} &&
    complete -F _torvane torvane
