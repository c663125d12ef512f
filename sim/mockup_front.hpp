// ilo-sim --mockup DIR (Config::mockup_dir): a tree of Redfish resources
// captured from a BMC, served with the state a BMC keeps. What it does is
// documented on Config::mockup_dir, in sim_server.hpp.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "sim/sim_server.hpp"
#include "sim/sim_state.hpp"

namespace ilosim::mockup_front {

struct Tree;  // the resources and what a BMC keeps beside them

class Mockup {
public:
    // Reads the tree of `config.mockup_dir`; throws std::runtime_error
    // naming the file or what is missing.
    explicit Mockup(const Config& config);
    ~Mockup();
    Mockup(const Mockup&) = delete;
    Mockup& operator=(const Mockup&) = delete;

    // One of exchange_names or redfish_exchange_names, or "unknown".
    std::string exchange_name(const httplib::Request&, const nlohmann::ordered_json& body);
    // The answer; returns its status. Called with the server's lock held.
    int answer(const httplib::Request&, const nlohmann::ordered_json& body, httplib::Response&, Clock::time_point now);

    // /sim/state's members for the tree, at `now`: the first system's
    // power_state, boot_order, boot_override and pending_settings, each
    // system as "systems", and redfish_sessions.
    nlohmann::ordered_json state(Clock::time_point now);
    // The system of this Id as its GET shows it; null when there is none.
    nlohmann::ordered_json system(const std::string& id, Clock::time_point now);
    bool power_on(Clock::time_point now);  // the first system's PowerState is On
    std::vector<std::string> tokens() const;

private:
    std::unique_ptr<Tree> tree_;
};

}  // namespace ilosim::mockup_front
