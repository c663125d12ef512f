#pragma once

// What a run tells on standard output: the human lines as the run goes, or,
// under --json, exactly one JSON document once the session has ended: the
// action's, or on failure an error document (kind, stage, message, whether
// a change went out, and the action's own document when only the logout
// failed after it). The handlers hand it facts and never print themselves;
// what it hands back, the Outcome, carries the action's status and document
// into the run's result. It keeps no state: the run says what it wants.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client/api2.hpp"
#include "error.hpp"

namespace torvane::report {

// The exit statuses of a run.
enum class Status {
    done = 0,           // done, or nothing to do
    error = 1,          // one line on standard error
    usage = 2,          // a malformed command line, or an option that does not apply
    change_found = 3,   // --check: a change would be made
    not_applied = 4,    // --verify: accepted but not applied
    interrupted = 130,  // Ctrl-C under --json, as a shell reports it
};

// What an action did: its status, and under --json its document.
struct Outcome {
    Status status = Status::done;
    std::string document;
};

// The run's first failure: later ones (a logout that fails after an error)
// are told on standard error only.
struct Failure {
    ErrorKind kind;
    Stage stage;
    std::string message;
};

// How a run ended, the one value that the run hands back to main(): the
// status, the signal to end by (0: none), the action's --json document once
// the action completed, the first failure, whether a change was sent and
// whether the iLO answered it with success.
struct RunResult {
    Status status = Status::done;
    int signal = 0;
    std::string document;
    std::optional<Failure> failure;
    bool change_sent = false;
    bool change_accepted = false;
    std::string api;  // "redfish" where the run spoke Redfish: every document says so; "" otherwise
    // The settings file's [ilo.NAME] that the run was asked for or used:
    // every --json document of the run names it ("ilo"); "" for none.
    std::string ilo;
};

// The lines of the run as it goes, or under --json (`json`) nothing on
// standard output until finish(); an action's last ones return its Outcome.
void header(bool json);                                      // "Current Boot Settings:"
Outcome listing(const BootOrder& current_order, bool json);  // the numbered boot devices
void order_dump(const BootOrder& current_order, bool json);
Outcome change(const BootChange& change, bool json);  // --check's lines, or the confirmation; the status
Outcome pressed(const PressOutcome& press, const PressRequest& request, bool json);
// --forget-key: the lines (numbered as they were) removed from the known
// iLOs' file `file` for `host_port`, one line each, or that none was.
Outcome forgotten(const std::string& file, const std::string& host_port, const std::vector<int>& lines, bool json);
void launcher_prompt(bool json);                         // "Press Enter to continue..."
std::string version_document(std::string_view version);  // --version under --json

// On a terminal's standard error only: while an exchange with the iLO at
// `host` keeps the run waiting, one status line that says what for
// ("Reading the boot order…"), erased when the exchange ends.
void still_waiting(std::string_view host, Exchange exchange);
void done_waiting() noexcept;

// Lines of the way out that are not the action's own.
void unsupported_action(bool json);  // "Unsupported action"
void terminated_by_user(bool json);

// Once the session has ended: under --json, the run's one document (the
// action's, or the error document of its failure), ending with "api" and
// "ilo" where the run has them. Returns the run's status. A document that
// cannot be written is dropped: the message on standard error said it all.
Status finish(const RunResult& result, bool json) noexcept;

// The documents of --json, one shape per action, and the error document of
// a run that failed, which carries the action's document under "completed"
// when the action was done before the failure (a logout that failed after
// it).
std::string listing_document(const BootOrder& current_order);
std::string change_document(const BootChange& change);
std::string press_document(const PressOutcome& press);
std::string forget_document(const std::string& file, const std::string& host_port, const std::vector<int>& lines);
std::string error_document(const RunResult& failed_run);
const char* kind_name(ErrorKind kind);
const char* stage_name(Stage stage);

}  // namespace torvane::report
