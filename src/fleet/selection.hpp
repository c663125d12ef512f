#pragma once

// Which iLOs of the settings file a selection names: --ilo's text, or
// --list-ilos'. A selection is a comma-separated list of parts, each a
// NAME of an [ilo.NAME] table, a shell pattern over the NAMEs (web*,
// db0[1-4]) or @GROUP, a group of the file's [groups]. A part that is
// exactly a NAME is that NAME, whatever characters it holds.

#include <string>
#include <string_view>
#include <vector>

#include "settings_file.hpp"

namespace torvane::fleet {

// Whether `text` needs the settings file to say which iLOs it names: more
// than one part, a pattern or a group. A plain NAME does not: its run is a
// single run, exactly as it always was.
bool is_selection(std::string_view text);

// The iLOs that `selection` names, each once, in the order its parts name
// them (a pattern's or group's in NAME order); "" names them all. A part
// that names nothing (an unknown NAME or group, a pattern or group that
// matches no NAME, an empty part) is a settings Error naming it, which
// `option` ("--ilo") begins.
std::vector<const IloTable*> select(const IloTables& tables, std::string_view selection, std::string_view option);

// The groups that name the iLO `name`, in name order.
std::vector<std::string> groups_of(const IloTables& tables, const std::string& name);

}  // namespace torvane::fleet
