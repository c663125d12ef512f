#pragma once

#include <optional>
#include <stdexcept>
#include <string>

namespace torvane {

// What went wrong, in a few fixed words that a script can sort failures by
// without reading the message (--json's error document). Set where the
// error is raised.
enum class ErrorKind {
    settings,       // the environment: ILO_URL, the password, ILO_CA_FILE, ...
    trust,          // the iLO failed verification, or trust was refused
    connection,     // it could not be reached, or the connection failed
    timeout,        // an exchange passed its time limit
    refused,        // the iLO answered a status other than 200
    auth,           // the login was refused: a wrong user name or password
    session_limit,  // the login was refused: the BMC has no session free
    answer,         // an answer that cannot be read or used
    usage,          // a malformed command line
    not_confirmed,  // a change that the menu or the device dialog did not confirm
    interrupted,    // a signal ended the run
    not_started,    // a fleet run was stopped before this iLO's run began
    internal,       // anything else: a fault of torvane or of its system
};

// Where in the run a failure happened, in the order the run goes: the
// settings (environment, password), the iLO's trust, the login, the action
// (the command line, the menu, the action itself), the logout.
enum class Stage { settings, trust, login, action, logout };

// The one error type: it carries the message the operator reads, its kind,
// and the stage of the run it ended. The stage is the run's own knowledge:
// the top level, the only place that catches an Error, stamps the stage it
// was in on one that does not carry one yet.
struct Error : std::runtime_error {
    explicit Error(const std::string& message, ErrorKind error_kind = ErrorKind::internal)
        : std::runtime_error(message), kind(error_kind) {}
    ErrorKind kind;
    std::optional<Stage> stage;
};

}  // namespace torvane
