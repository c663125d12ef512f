// A tree of Redfish resources captured from a BMC, served with the state a
// BMC keeps (ilo-sim --mockup DIR, or Config::mockup_dir).
//
// The tree is in the Mockup Creator's short form: DIR stands for
// /redfish/v1 and each resource is a folder holding its index.json (a folder
// DIR/redfish/v1 is taken in its place when DIR itself has no index.json).
// Every GET shows a resource as the tree has it, but for what the state
// changes. The tree names its own parts, by its links, never by a path's
// shape: Systems and the sessions collection from the service root (its
// Links.Sessions, else the SessionService's Sessions), each system from the
// Systems collection, and from each system its settings object
// (@Redfish.Settings.SettingsObject), its BootOptions collection and its
// reset action (target and @Redfish.ActionInfo). Links to resources the tree
// lacks answer 404, as in the capture. No folder is copied or written.
//
// What it does, beside what sim_server does for every front (TLS, faults,
// the exchange log and counts, /sim/state):
// - Sessions. A POST of {"UserName", "Password"} (the configured user and
//   password) to the sessions collection answers 201 with X-Auth-Token,
//   Location (RedfishConfig::location) and the session. Its Id follows the
//   tree's own session Ids (the next number after those listed, or 32 hex
//   digits), or is the token (session_named_by_token). The collection lists
//   the sessions open now. DELETE of a session ends it. Every request but a
//   GET of /redfish or the service root, and the login, needs a live
//   session's X-Auth-Token: 401 NoValidSession otherwise.
// - ETags. A resource that has @odata.etag keeps it, sent also as an ETag
//   header, and gets a new one of the same form on each change (a quoted
//   decimal counted up, hex digits of the same length new); a tree without
//   any has none (etag_header gives every resource one, as a header only).
//   A reset's PowerState is no change of the ETag. A PATCH's If-Match must
//   name the current ETag (or be *): else 412 PreconditionFailed.
// - PATCH of a system or its settings object takes only {"Boot": {...}} and
//   of Boot only BootOrder, BootNext, BootSourceOverrideEnabled,
//   BootSourceOverrideTarget, BootSourceOverrideMode and
//   UefiTargetBootSourceOverride, each only where the resource shows it:
//   another property it shows is 400 PropertyNotWritable, one it does not
//   show 400 PropertyUnknown. A value outside the property's
//   @Redfish.AllowableValues (the resource's own, else those of the system
//   or its settings object, else the standard values) is 400
//   PropertyValueNotInList, as is a BootOrder that is not a reordering of the
//   system's, a BootNext that no option's BootOptionReference is and a
//   UefiTargetBootSourceOverride that no option's UefiDevicePath is.
// - Settings objects. The Boot properties the settings object shows are
//   changed there only (a PATCH of them on the system is 400
//   PropertyNotWritable, which names the object with name_settings_object);
//   its PATCH answers 200 with a Base ResetRequired message and stays
//   pending until the system next boots. The others are changed on the
//   system itself, at once.
// - ComputerSystem.Reset (a POST to the action's target) takes a ResetType
//   of the action's inline allowable values, else of its ActionInfo's (either
//   may repeat a value), else the standard ones. On, ForceOn,
//   GracefulShutdown, ForceOff and PushPowerButton move PowerState through
//   PoweringOn or PoweringOff to On or Off, after power_delay_ms;
//   GracefulRestart, ForceRestart and PowerCycle through PoweringOn to On;
//   Nmi and the rest change nothing. A reset to the state the system is
//   already in changes nothing (already_status refuses it instead). Each
//   boot (the end of a PoweringOn) first ends a one-time override in effect
//   (BootSourceOverrideEnabled Once becomes Disabled, as a boot uses it),
//   then applies what the settings object holds pending and records it in
//   the system's @Redfish.Settings: Messages (Base Success, with the
//   RelatedProperties applied) and Time.
// - $expand, where the service root advertises ExpandQuery: ".", "*" and
//   "~", up to its MaxLevels, of every resource.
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
