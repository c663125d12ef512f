# Sourced (". scripts/scratch-home.sh"), not run: a scratch home for the
# scripts that run torvane (tests/support/with-ilo-sim, which the tests of
# tests/install run in, scripts/check-package, tests/install/ilo-sim-alone,
# scripts/sim-fleet, which the fleet test, make fleet-demo and bench/fleet run
# in, scripts/demo, scripts/valgrind-e2e, bench/run), so that nothing of the
# caller's own settings reaches those runs: no settings file, no known iLOs,
# no ILO_USER or ILO_PINNED_KEY exported in the caller's shell.

# scratch_home DIR [NAME...]: makes DIR, a new directory that the caller
# removes (inside its work directory), the HOME of the rest of the script,
# and unsets every ILO_*, TORVANE_* and XDG_* variable of its environment
# but the NAMEs given.
scratch_home() {
    scratch_home_dir=$1
    shift
    mkdir -m 700 "$scratch_home_dir"
    for scratch_home_name in $(env | sed -n -E 's/^((ILO|TORVANE|XDG)_[A-Za-z0-9_]*)=.*/\1/p'); do
        case " $* " in
            *" $scratch_home_name "*) ;;
            *) unset "$scratch_home_name" ;;
        esac
    done
    HOME=$(cd "$scratch_home_dir" && pwd)
    export HOME
}
