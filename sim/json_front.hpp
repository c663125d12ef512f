// The iLO's own JSON interface (/json/...): the six exchanges over the
// shared state.
#pragma once

#include <string>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "sim/sim_server.hpp"
#include "sim/sim_state.hpp"

namespace ilosim::json_front {

// One of exchange_names, or "unknown".
std::string exchange_name(const httplib::Request&, const nlohmann::ordered_json& body);

// The normal answer of a real iLO; returns its status. Called with the
// server's lock held.
int answer(State&, const Config&, const std::string& name, const httplib::Request&, const nlohmann::ordered_json& body,
           httplib::Response&);

}  // namespace ilosim::json_front
