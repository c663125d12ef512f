#pragma once

// What a run tells on standard output: the human lines as the run goes, or,
// under --json, exactly one JSON document once the session has ended (a run
// that fails prints none, so a caller can tell by the status alone). The
// handlers hand it facts and never print themselves.

#include "client/api2.hpp"

namespace torvane::report {

// Exit statuses beyond 0 (done, or nothing to do), 1 (error), 2 (usage).
inline constexpr int change_found = 3;  // --check: a change would be made
inline constexpr int not_applied = 4;   // --verify: accepted but not applied

void use_json(bool json) noexcept;
bool json_mode() noexcept;

void header();                            // "Current Boot Settings:"
void listing(const json& current_order);  // the numbered boot devices
void order_dump(const json& current_order);
void change(const BootChange& change);
void pressed();
void launcher_prompt();  // "Press Enter to continue..."

// On a terminal's standard error only: while an exchange with the iLO at
// `host` keeps the run waiting, one status line that says what for
// ("Reading the boot order…"), erased when the exchange ends.
void still_waiting(std::string_view host, std::string_view exchange);
void done_waiting() noexcept;

// Lines of the way out that are not the action's own.
void unsupported_action();
void terminated_by_user();

// After the logout: writes the JSON document under --json. Returns the
// run's status: 0, change_found or not_applied.
int finish();

// The documents of --json, one shape per action.
json listing_document(const json& current_order);
json change_document(const BootChange& change);
json press_document();

}  // namespace torvane::report
