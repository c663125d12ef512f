# Sourced (". scripts/need.sh"), not run: a check whose tool is missing fails
# and names the command that installs it, instead of dropping out.

# need PROGRAM PACKAGE: returns when PROGRAM is on PATH; else says which
# Debian package brings it and exits 1.
need() {
    command -v "$1" >/dev/null 2>&1 && return 0
    echo "${0##*/}: $1 is not installed; install it with: apt-get install $2" >&2
    exit 1
}
