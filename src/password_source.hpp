#pragma once

// The password's sources in the settings file, for a run whose ILO_PASSWORD
// is unset: a command that prints it (a password manager), or a file only
// its owner can read. Never the command line, never the screen. Each is
// bounded in size and in time as every read is, and what it gives is a
// secret (output::add_secret) from the moment it is read. Their refusals
// are settings errors that name the command or the file, and never quote
// what either holds.

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "limits.hpp"
#include "settings.hpp"

namespace torvane::password_source {

// Asks for the password on the terminal; nullopt when there is none.
using Prompt = std::function<std::optional<std::string>(const std::string& prompt)>;

// The password of a run whose ILO_PASSWORD is unset (password_to_ask),
// once the iLO's trust is settled: from the settings file's command, else
// its file, else typed at `prompt` (an Error when there is no terminal).
// Checked as UTF-8, and a secret (output::add_secret) from then on.
void take(Settings& settings, const Prompt& prompt);

// The first line that `argv` prints on standard output, without its line
// feed (or CR LF). It runs as command::run runs a program (no shell, the
// terminal as its standard input where there is one, its standard error
// this run's), with this process's environment and TORVANE_ILO=`ilo`
// (unset when "") and TORVANE_URL=`url`. A status other than 0, an empty first line, more
// than 1 MiB or more than `patience` is an Error; `source` names the
// setting in it ("password_command (PATH line 5)").
std::string from_command(const std::vector<std::string>& argv, const std::string& source, const std::string& ilo,
                         const std::string& url,
                         std::chrono::milliseconds patience = limits::password_command_time_limit);

// The first line of the file at `path`, without its line feed (or CR LF).
// The file must be one that only this user could have written, as the
// known iLOs' file and the settings file must (private_file.hpp), and, as
// ssh wants of a private key, open to nobody else; otherwise, or when its
// first line is empty, an Error names the fix.
std::string from_file(const std::string& path, const std::string& source);

}  // namespace torvane::password_source
