#pragma once

#include <chrono>
#include <cstddef>
#include <string_view>

// The bounds a run keeps to, each with the words its messages use for it.
namespace torvane::limits {

// The most text an answer of the iLO, a CA bundle, the known iLOs' file, the
// settings file, a password file or a password command's output may hold:
// far beyond any real one, it bounds the memory that a wrong server or a
// wrong path can cost.
inline constexpr std::size_t max_text_bytes = 1 << 20;
inline constexpr std::string_view max_text_shown = "1 MiB";

// How long one exchange with the iLO, or the reading of a file, may take.
inline constexpr std::chrono::seconds time_limit{10};
inline constexpr std::string_view time_limit_shown = "10 seconds";

// How long a settings file's password_command may take to print the
// password: long enough for the operator to answer a password manager's own
// question on the terminal.
inline constexpr std::chrono::seconds password_command_time_limit{60};

// Redfish: the most members one collection may list, all its pages
// together; far beyond any server's boot options or systems, it bounds the
// requests that a listing of bare links costs.
inline constexpr std::size_t max_collection_members = 1024;
inline constexpr std::string_view max_collection_members_shown = "1,024";

// Redfish: the most bytes of resources a run keeps, each member of a
// collection cut to the fields the run uses: what a flood of members costs
// in memory, whatever each answer holds up to max_text_bytes.
inline constexpr std::size_t max_kept_bytes = 8 << 20;
inline constexpr std::string_view max_kept_shown = "8 MiB";

// Redfish: how long a run's exchanges may take all together, from the
// service root to the logout: the time the operator spends at a menu, a
// dialog or a prompt and the --wait of --verify come on top.
inline constexpr std::chrono::seconds run_time_limit{180};
inline constexpr std::string_view run_time_limit_shown = "3 minutes";

// Redfish: a busy BMC's answer (503) to a read or the login is tried again
// after the wait it asks for, each wait at most max_retry_wait, all of a
// run's waits together at most retry_budget, and one request at most
// max_tries times.
inline constexpr std::chrono::seconds max_retry_wait{10};
inline constexpr std::chrono::seconds retry_budget{30};
inline constexpr int max_tries = 4;

}  // namespace torvane::limits
