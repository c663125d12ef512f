#pragma once

#include <string>

namespace torvane {

// Which interface of the iLO a client speaks: its own JSON interface, or
// DMTF Redfish.
enum class Api { json, redfish };

// The interface, and on Redfish the Id of the computer system to act on
// ("" when the service lists only one).
struct Interface {
    Api api = Api::json;
    std::string system;
};

}  // namespace torvane
