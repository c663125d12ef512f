#!/bin/sh
# parallel.sh [INVENTORY]: the boot order of every iLO in an Ansible INI
# inventory (default: ansible/inventory.ini beside this script), read by
# torvane runs side by side with GNU parallel.
# parallel.sh --ilos [SELECTION...]: the same for the iLOs of torvane's
# settings file that torvane --list-ilos names (every one, or those the
# selections select: NAMEs, web*, @group); each run is torvane --ilo NAME,
# its password from its table (password_command or password_file) unless
# ILO_PASSWORD is set. (torvane --ilo SELECTION runs them itself: this
# script is the example of GNU parallel.)
#
# Prints one line per iLO, in the order given: its name, a tab and torvane's
# JSON document ({"action":"get_boot_order","boot_devices":[...]}; with
# --ilos, {"action":...,"ilo":NAME}). An iLO
# that fails prints its error document there ({"error":{"kind":...}}) where
# torvane writes one; torvane's error line goes to standard error, prefixed
# the same way. The status is the number of iLOs that failed (0: none;
# 100 stands for 100 or more), and a last line on standard error says how many
# failed, of how many. An inventory with no such host line (a YAML one, say)
# is an error, status 2.
#
# Environment: ILO_PASSWORD (required for an inventory: the same password for
# every iLO; it is never put on a command line), ILO_USER and ILO_CA_FILE as
# for torvane, TORVANE (the program, default torvane from PATH), JOBS (runs
# at once, 10). Host lines are "NAME ... ilo_url=URL ..."; other host
# variables are ignored.
set -eu

jobs=${JOBS:-10}
TORVANE=${TORVANE:-torvane}
export TORVANE

# NAME<tab>URL for every host line that has an ilo_url.
hosts() {
    awk '
        /^[[:space:]]*([#;]|\[|$)/ { next }
        {
            for (i = 2; i <= NF; i++)
                if ($i ~ /^ilo_url=/) {
                    url = substr($i, 9)
                    gsub(/^["\047]|["\047]$/, "", url)
                    print $1 "\t" url
                }
        }' "$1"
}

work=$(mktemp -d "${TMPDIR:-/tmp}/parallel.sh.XXXXXX")
trap 'rm -rf "$work"' EXIT

if [ "${1:-}" = --ilos ]; then
    shift
    selection=$(IFS=,; printf '%s' "$*")
    "$TORVANE" --list-ilos "$selection" </dev/null >"$work/hosts" || exit 2
    [ -s "$work/hosts" ] || { echo "parallel.sh: torvane --list-ilos names no iLO" >&2; exit 2; }
    # shellcheck disable=SC2016
    job='setsid -w "$TORVANE" --ilo {1} --json --action get_boot_order </dev/null'
else
    inventory=${1:-$(dirname "$0")/ansible/inventory.ini}
    if [ -z "${ILO_PASSWORD:-}" ]; then
        echo "parallel.sh: set ILO_PASSWORD in the environment (it is passed to every torvane run)" >&2
        exit 2
    fi
    [ -r "$inventory" ] || { echo "parallel.sh: cannot read $inventory" >&2; exit 2; }
    hosts "$inventory" >"$work/hosts"
    if [ ! -s "$work/hosts" ]; then
        hint=""
        grep -Eq '^(---|[[:alnum:]_-]+:[[:space:]]*$)' "$inventory" && hint=" (it looks like YAML; this reads INI inventories)"
        echo "parallel.sh: no host line with ilo_url= in $inventory$hint" >&2
        exit 2
    fi
    # shellcheck disable=SC2016
    job='ILO_URL={2} setsid -w "$TORVANE" --json --action get_boot_order </dev/null'
fi

# setsid: no controlling terminal, so torvane's dialogs answer --action.
# The job is a command line for parallel's shell: it expands $TORVANE.
# parallel's own status stops counting at 101 failed jobs: its job log counts.
parallel --will-cite --keep-order --jobs "$jobs" --colsep '\t' --tagstring '{1}' --joblog "$work/log" \
    "$job" <"$work/hosts" || :
total=$(wc -l <"$work/hosts")
ran=$(($(wc -l <"$work/log") - 1))
[ "$ran" -eq "$total" ] || { echo "parallel.sh: GNU parallel ran $ran of $total iLOs" >&2; exit 2; }
failed=$(awk -F '\t' 'NR > 1 && ($7 != 0 || $8 != 0) { n++ } END { print n + 0 }' "$work/log")
[ "$failed" -eq 0 ] && exit 0
echo "parallel.sh: $failed of $total iLOs failed" >&2
[ "$failed" -gt 100 ] && exit 100
exit "$failed"
