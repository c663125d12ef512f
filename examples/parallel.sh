#!/bin/sh
# parallel.sh [INVENTORY]: the boot order of every iLO in an Ansible INI
# inventory (default: ansible/inventory.ini beside this script), read by
# torvane runs side by side with GNU parallel.
#
# Prints one line per iLO, in inventory order: its name, a tab and torvane's
# JSON document ({"action":"get_boot_order","boot_devices":[...]}). An iLO
# that fails prints no such line; torvane's error line goes to standard error,
# prefixed the same way. The status is the number of iLOs that failed (0: none).
#
# Environment: ILO_PASSWORD (required: the same password for every iLO; it is
# never put on a command line), ILO_USER and ILO_CA_FILE as for torvane,
# TORVANE (the program, default torvane from PATH), JOBS (runs at once, 10).
# Host lines are "NAME ... ilo_url=URL ..."; other host variables are ignored.
set -eu

inventory=${1:-$(dirname "$0")/ansible/inventory.ini}
jobs=${JOBS:-10}
TORVANE=${TORVANE:-torvane}
export TORVANE

if [ -z "${ILO_PASSWORD:-}" ]; then
    echo "parallel.sh: set ILO_PASSWORD in the environment (it is passed to every torvane run)" >&2
    exit 2
fi
[ -r "$inventory" ] || { echo "parallel.sh: cannot read $inventory" >&2; exit 2; }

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

# setsid: no controlling terminal, so torvane's dialogs answer --action.
# The job is a command line for parallel's shell: it expands $TORVANE.
# shellcheck disable=SC2016
hosts "$inventory" | parallel --will-cite --keep-order --jobs "$jobs" --colsep '\t' --tagstring '{1}' \
    'ILO_URL={2} setsid -w "$TORVANE" --json --action get_boot_order </dev/null'
