# Sourced (". scripts/ilo-sim.sh"), not run: starting and stopping ilo-sim
# for the scripts that run something against it (scripts/demo,
# scripts/valgrind-e2e, scripts/sim-fleet, bench/run,
# tests/support/with-ilo-sim). Each script keeps its own traps and messages;
# its EXIT trap calls ilo_sim_stop.

# ilo_sim_random BYTES: that many random bytes, in hex.
ilo_sim_random() {
    od -An -N"$1" -tx1 /dev/urandom | tr -d ' \n'
}

# ilo_sim_password: a random ILO_SIM_PASSWORD, exported: ilo-sim takes its
# password from there, never from its command line.
ilo_sim_password() {
    ILO_SIM_PASSWORD=$(ilo_sim_random 12)
    export ILO_SIM_PASSWORD
}

# ilo_sim_start OUT LOG COMMAND [ARG...]: COMMAND (ilo-sim, or setsid ilo-sim)
# in the background, its standard output to OUT, its standard error appended
# to LOG; ilo_sim_pid is its process id. (A background command of a script
# leads no process group, so setsid does not fork: the id is the simulator's.)
ilo_sim_start() {
    ilo_sim_out=$1
    ilo_sim_log=$2
    shift 2
    # Emptied here: the background job's own redirection may come after the
    # first read of ilo_sim_wait.
    : >"$ilo_sim_out"
    "$@" >"$ilo_sim_out" 2>>"$ilo_sim_log" &
    ilo_sim_pid=$!
}

# ilo_sim_value OUT WORD: the value of ilo-sim's "WORD VALUE" line in OUT.
ilo_sim_value() {
    sed -n "s/^$2 //p" "$1"
}

# ilo_sim_wait PID OUT [WORD]: waits until the simulator PID has printed its
# "WORD VALUE" line (default: "port N", printed once it listens) to OUT, and
# sets ilo_sim_port. Fails when the simulator ended or 10 s went by.
ilo_sim_wait() {
    ilo_sim_tries=0
    until [ -n "$(ilo_sim_value "$2" "${3:-port}")" ]; do
        ilo_sim_tries=$((ilo_sim_tries + 1))
        if [ "$ilo_sim_tries" -gt 200 ] || ! kill -0 "$1" 2>/dev/null; then
            return 1
        fi
        sleep 0.05
    done
    ilo_sim_port=$(ilo_sim_value "$2" port)
}

# ilo_sim_stop [PID...]: stops the simulators and waits for them to end. An
# empty PID (none started yet) is skipped.
ilo_sim_stop() {
    for ilo_sim_stopping in "$@"; do
        [ -z "$ilo_sim_stopping" ] || kill "$ilo_sim_stopping" 2>/dev/null || :
    done
    for ilo_sim_stopping in "$@"; do
        [ -z "$ilo_sim_stopping" ] || wait "$ilo_sim_stopping" 2>/dev/null || :
    done
}
