#pragma once

// What a run tells on standard output: the human lines as the run goes, or,
// under --json, exactly one JSON document once the session has ended: the
// action's, or on failure an error document (kind, message, whether a
// change went out). The handlers hand it facts and never print themselves;
// what it hands back, the Outcome, carries the action's status and document
// to the end of the run.

#include <string>
#include <string_view>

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

// What an action did: the run's status, and under --json the document that
// the run writes once the session has ended.
struct Outcome {
    Status status = Status::done;
    std::string document;
};

void use_json(bool json) noexcept;
bool json_mode() noexcept;

// The lines of the run as it goes; an action's last ones return its
// Outcome.
void header();                                    // "Current Boot Settings:"
Outcome listing(const BootOrder& current_order);  // the numbered boot devices
void order_dump(const BootOrder& current_order);
Outcome change(const BootChange& change);  // --check's lines, or the confirmation; the status
Outcome pressed();
void launcher_prompt();                  // "Press Enter to continue..."
void version(std::string_view version);  // --version under --json

// On a terminal's standard error only: while an exchange with the iLO at
// `host` keeps the run waiting, one status line that says what for
// ("Reading the boot order…"), erased when the exchange ends.
void still_waiting(std::string_view host, std::string_view exchange);
void done_waiting() noexcept;

// Lines of the way out that are not the action's own. An unsupported
// action is a failure of `kind`.
void unsupported_action(ErrorKind kind);
void terminated_by_user();

// After the logout: writes the action's JSON document under --json.
// Returns the run's status.
Status finish(const Outcome& outcome);

// How the run failed, kept for the error document.
void failed(ErrorKind kind, std::string_view message);
// Once the session has ended: under --json, the error document of the
// failure kept, if any. A document that cannot be written is dropped: the
// message on standard error said it all.
void failure_document(bool change_sent) noexcept;

// The documents of --json, one shape per action, and the error document.
std::string listing_document(const BootOrder& current_order);
std::string change_document(const BootChange& change);
std::string press_document();
std::string error_document(ErrorKind kind, std::string_view message, bool change_sent);
const char* kind_name(ErrorKind kind);

}  // namespace torvane::report
