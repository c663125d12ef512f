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

}  // namespace torvane::limits
