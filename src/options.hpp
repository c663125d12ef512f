#pragma once

#include <optional>
#include <string>

namespace torvane {

// The parsed command line, handed to every action handler.
struct Options {
    bool persist = false;               // --persist: change the boot order for good
    std::optional<std::string> action;  // --action: wins over the menu's choice
    bool power = false;                 // --power: accepted, read by nothing
    bool launcher = false;              // --launcher: interactive extras
};

}  // namespace torvane
