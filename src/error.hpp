#pragma once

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
    answer,         // an answer that cannot be read or used
    usage,          // a malformed command line
    not_confirmed,  // a change that the menu or the device dialog did not confirm
    interrupted,    // a signal ended the run
    internal,       // anything else: a fault of torvane or of its system
};

// The one error type: it carries the message the operator reads, and its
// kind. Only the top level of the program catches it.
struct Error : std::runtime_error {
    explicit Error(const std::string& message, ErrorKind error_kind = ErrorKind::internal)
        : std::runtime_error(message), kind(error_kind) {}
    ErrorKind kind;
};

}  // namespace torvane
