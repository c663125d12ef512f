#pragma once

// The settings file: one place per iLO for its address, user, trust and
// password source, read as TOML (toml++).
//
//   [defaults]              # optional, for every iLO
//   user = "ops"
//   [ilo.web01]             # one table per iLO, by NAME
//   url = "https://ilo-web01.example"
//   password_command = ["pass", "show", "ilo/web01"]
//   [groups]                # optional: names for sets of iLOs (--ilo @web)
//   web = ["web*", "db01"]
//
// Its keys are the settings' names without ILO_, in lower case (url, user,
// api, system, ca_file, pinned_key, tls_legacy), and password_command and
// password_file. A run uses the table that --ilo NAME names, or the one
// that ILO_URL names (as ssh takes a Host alias where a host name goes).
// An environment variable that is set (and not empty) wins over the iLO's
// table, which wins over [defaults], which wins over the built-in default.
// The password sources are one setting: the iLO's table's own
// password_command or password_file, else those of [defaults]; the command
// before the file; any only while ILO_PASSWORD is unset (which --ilo
// refuses beside a table's own).
//
// The file is read only where nobody else could have written it
// (private_file.hpp); an unknown key, a wrong type, an unknown NAME, a
// syntax error or keys nested far deeper than the file's own is a settings
// Error naming the file, the line and the key. Nothing the file holds is
// ever shown but names and paths.

#include <optional>
#include <string>
#include <vector>

#include "settings.hpp"

namespace torvane {

// $XDG_CONFIG_HOME/torvane/config, else ~/.config/torvane/config (from
// HOME); "" when neither names a directory.
std::string settings_file_path(const Lookup& lookup);

// The settings of a run: the environment (`environment`) over the settings
// file at `path`, where it exists: its [defaults], and the table of `ilo`
// (--ilo NAME), else the one that ILO_URL names, if any. Without the file
// and without `ilo`, take_settings(environment). A path in the file that
// starts with ~ is in the home directory (HOME); a relative one is relative
// to the file's directory; so is password_command's program where its name
// holds a slash (else PATH finds it). `ilo` with an ILO_URL that names
// another iLO is refused, and so is `ilo` whose table names its own
// password source with ILO_PASSWORD set. Throws Error.
Settings take_settings(const Lookup& environment, const std::optional<std::string>& ilo, const std::string& path);

// ---- For --list-ilos and the fleet run (src/fleet/) ----

// An [ilo.NAME] table as a run over many iLOs sees it before any of them
// runs: nothing it holds but its url, and whether a password source is named.
struct IloTable {
    std::string name;
    std::string url;                   // as the table writes it; "" when it has none
    std::string api;                   // its api, else [defaults]'; "" when neither names one
    bool own_password_source = false;  // the table names password_command or password_file
    bool password_source = false;      // it or [defaults] names one
};

// A group of [groups]: its members as written, NAMEs or shell patterns
// over them ("web*", "db0[1-4]").
struct IloGroup {
    std::string name;
    std::vector<std::string> members;
};

struct IloTables {
    std::string path;              // the settings file
    std::vector<IloTable> ilos;    // in NAME order
    std::vector<IloGroup> groups;  // in name order
};

// The iLOs and groups of the settings file at `path`, read and checked
// whole as take_settings() reads it; nullopt when there is no file.
// Throws Error.
std::optional<IloTables> ilo_tables(const Lookup& environment, const std::string& path);

}  // namespace torvane
