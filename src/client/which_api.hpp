#pragma once

#include <string>

namespace torvane {

// Which interface of the BMC a run speaks: the iLO's own JSON interface, or
// DMTF Redfish.
enum class Api { json, redfish };

// The interface a run is to speak, and on Redfish the Id of the computer
// system to act on ("" when the service lists only one).
struct InterfaceChoice {
    Api api = Api::json;
    std::string system;
};

}  // namespace torvane
