// The DMTF Redfish interface (/redfish/...) over the shared state: the
// service root, sessions, the systems, their boot options, settings object
// and reset action.
#pragma once

#include <string>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "sim/sim_server.hpp"
#include "sim/sim_state.hpp"

namespace ilosim::redfish_front {

bool is_redfish_path(const std::string& path);

// One of exchange_names or redfish_exchange_names, or "unknown".
std::string exchange_name(const httplib::Request&, const nlohmann::ordered_json& body, const RedfishConfig&);

// The normal answer; returns its status. Called with the server's lock held,
// the power settled at `now`.
int answer(State&, const Config&, const httplib::Request&, const nlohmann::ordered_json& body, httplib::Response&,
           Clock::time_point now);

// The ComputerSystem as its GET shows it.
nlohmann::ordered_json system_resource(const SystemState&, const RedfishConfig&);

}  // namespace ilosim::redfish_front
