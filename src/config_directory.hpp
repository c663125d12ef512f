#pragma once

#include <functional>
#include <optional>
#include <string>

namespace torvane {

// The directory of the user's own torvane files (the settings file, the
// known iLOs): $XDG_CONFIG_HOME/torvane, else ~/.config/torvane (from
// HOME); "" when neither variable gives an absolute directory. Relative
// values are ignored, as the XDG base directory rules say.
inline std::string config_directory(const std::function<std::optional<std::string>(const std::string&)>& lookup) {
    if (const auto config = lookup("XDG_CONFIG_HOME"); config && config->starts_with('/')) {
        return *config + "/torvane";
    }
    if (const auto home = lookup("HOME"); home && home->starts_with('/')) {
        return *home + "/.config/torvane";
    }
    return "";
}

}  // namespace torvane
