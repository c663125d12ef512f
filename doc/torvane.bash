# bash completion for torvane: its options, action names and the iLOs of
# the settings file. It never runs torvane, which would log in to an iLO;
# device names and ids live there.

# The NAMEs of the settings file's [ilo.NAME] tables, one a line, as their
# headers spell them (a quoted NAME without its quotes).
_torvane_ilos()
{
    local config=${XDG_CONFIG_HOME:-}
    [[ $config == /* ]] || config=$HOME/.config
    [[ -r $config/torvane/config ]] || return
    sed -n -e "s/^[[:space:]]*\[[[:space:]]*ilo\.\([A-Za-z0-9_-]\{1,\}\)[[:space:]]*\][[:space:]]*\(#.*\)\{0,1\}$/\1/p" \
        -e "s/^[[:space:]]*\[[[:space:]]*ilo\.\([\"']\)\([^\"']\{1,\}\)\1[[:space:]]*\][[:space:]]*\(#.*\)\{0,1\}$/\2/p" \
        "$config/torvane/config" 2>/dev/null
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
        --ilo)
            local IFS=$'\n'
            COMPREPLY=($(compgen -W "$(_torvane_ilos)" -- "$cur"))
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
        --device | --device-id | --order | --wait | -h | --help | --version)
            return
            ;;
    esac
    $split && return

    COMPREPLY=($(compgen -W '-h --help --version -p --persist -a --action -P --power
        -L --launcher --device --device-id --json --check --verify --power-state --hold --wait --ilo --target
        --order --forget-key' -- "$cur"))
} &&
    complete -F _torvane torvane
