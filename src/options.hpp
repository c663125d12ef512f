#pragma once

#include <optional>
#include <string>
#include <vector>

namespace torvane {

// The parsed command line, handed to every action handler.
struct Options {
    bool persist = false;                 // --persist: change the boot order for good
    std::optional<std::string> action{};  // --action: wins over the menu's choice
    bool power = false;                   // --power: accepted, read by nothing
    bool launcher = false;                // --launcher: interactive extras

    // For scripts and fleets; none of them changes a run that does not use it.
    std::optional<std::string> device{};       // --device: preselects the entry of this name
    std::optional<std::string> device_id{};    // --device-id: preselects the entry of this id
    bool json = false;                         // --json: one JSON document on standard output
    bool check = false;                        // --check: work out the change, send nothing
    bool verify = false;                       // --verify: read a change back, or watch a press (Redfish)
    std::optional<std::string> power_state{};  // --power-state on|off: press only when it is not so (Redfish)
    bool hold = false;                         // --hold: press and hold, only when the server is on (Redfish)
    std::optional<int> wait_seconds{};         // --wait: how long --verify watches a press (30 s when not given)

    // For many iLOs.
    std::optional<std::string> ilo{};     // --ilo: the settings file's [ilo.NAME] table
    std::vector<std::string> order{};     // --order: the ids that go first in the persistent order, in this order
    std::optional<std::string> target{};  // --target: a standard target booted once, in place of a device (Redfish)
    bool forget_key = false;              // --forget-key: the iLO's known_ilos lines go; no login
    // The fleet run (src/fleet/): --ilo selecting more than one iLO.
    std::optional<std::string> list_ilos{};  // --list-ilos [SELECTION]: "" for every iLO
    int jobs = 16;                           // --jobs: runs at once
};

}  // namespace torvane
