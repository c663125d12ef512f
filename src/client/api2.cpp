#include "client/api2.hpp"

#include <chrono>
#include <utility>

#include "client/json_api.hpp"
#include "client/redfish/redfish_api.hpp"
#include "error.hpp"
#include "interrupt.hpp"
#include "output.hpp"
#include "secrets.hpp"

namespace torvane {
namespace {

using namespace std::chrono_literals;

std::unique_ptr<Interface> interface_for(HttpsSession& session, const Connection& connection) {
    if (connection.interface.api == Api::redfish) {
        return std::make_unique<redfish::RedfishApi>(session, connection.url, connection.interface.system);
    }
    return std::make_unique<JsonApi>(session, connection.url);
}

// One line on standard error: a login given up after its wait may have
// left a session open on the BMC.
void tell_login_given_up() {
    output::notice("the login was given up " + std::to_string(quiet_logout_limit_ms / 1000) +
                   " seconds after the signal, with no answer from the iLO yet; a session may be left open on the "
                   "iLO until its idle timeout ends it");
}

// A refused login says whom it tried, never with what.
Error with_user(const Error& refused, const Credentials& credentials) {
    const std::string source = credentials.user_source.empty() ? "" : ", from " + credentials.user_source;
    Error error(std::string(refused.what()) + " (tried as user \"" + credentials.user + "\"" + source + ")",
                refused.kind);
    error.stage = refused.stage;
    return error;
}

bool passing(const json& state) { return state == "PoweringOn" || state == "PoweringOff"; }

std::string state_text(const json& state) { return state.is_string() ? state.get<std::string>() : state.dump(); }

// A power state torvane does not know, for a message: its JSON text, so
// that its type shows too ("off", 0, null where the system shows none).
std::string quoted_state(const json& state) {
    return secrets::quoted(state.dump(-1, ' ', false, json::error_handler_t::replace));
}

// A wait of about `time`, cut short by a signal.
void pause_for(std::chrono::milliseconds time) {
    interrupt::wait_readable(-1, std::chrono::steady_clock::now() + time);
    interrupt::check();
}

}  // namespace

const Abilities& abilities_of(Api api) {
    static const Abilities json_interface{.described = "the iLO's JSON interface", .alternative = "ILO_API=redfish"};
    static const Abilities redfish{.name = "redfish",
                                   .power_state = true,
                                   .hold = true,
                                   .override_read = true,
                                   .standard_targets = true,
                                   .described = "Redfish"};
    return api == Api::redfish ? redfish : json_interface;
}

iloApi::iloApi(const Connection& connection)
    : api_(connection.interface.api), session(connection.trust, connection.proxy) {
    session.report_waits(connection.waits);
    interface_ = interface_for(session, connection);
    try {
        token = interface_->log_in(connection.credentials,
                                   [this](const Request& request) { return send_login(request); });
    } catch (const Error& refused) {
        if (refused.kind == ErrorKind::auth) {
            throw with_user(refused, connection.credentials);
        }
        throw;
    }
}

iloApi::~iloApi() = default;

// A login cut short by a signal would leave its session open: it gets time
// to finish, and the run's way out logs that session out. Still unanswered
// then, it is abandoned, and the operator is told.
Response iloApi::send_login(const Request& request) {
    interrupt::check();  // not sent yet: nothing is left open
    try {
        return session.send(request, Exchange::login, HttpsSession::time_limit_ms, quiet_logout_limit_ms);
    } catch (const interrupt::Interrupted&) {
        tell_login_given_up();
        throw;
    }
}

BootOrder iloApi::get_boot_order() { return interface_->read_boot_order(); }

BootChange iloApi::set_boot_order(const ChangeRequest& request, const OrderView& show_order,
                                  const DeviceDialog& choose_device) {
    check_change_request(request);
    BootChange change;
    change.before = get_boot_order();
    change.persistent = request.persistent;
    change.checked = request.check;
    change.target = request.target;
    show_order(change.before);
    if (!request.target) {
        change.chosen = chosen_device(change, request, choose_device);
    }
    ChangePlan plan = interface_->plan_change(change.before,
                                              request.target ? std::vector<std::size_t>{} : first_positions(change),
                                              request);
    change.changes = plan.changes;
    change.order_after = plan.order_after;
    change.target = plan.target ? plan.target : change.target;
    if (change_to_send(request, plan.changes)) {
        send_and_verify(change, plan, request);
    }
    return change;
}

// The device the change is for: the first of --order's, else the one the
// dialog answers, opening on the one the options name.
BootChoice iloApi::chosen_device(BootChange& change, const ChangeRequest& request, const DeviceDialog& choose_device) {
    const std::vector<BootChoice> tuples = boot_tuples(change.before.document);
    if (tuples.empty()) {
        throw Error("the iLO lists no boot devices; nothing was changed", ErrorKind::answer);
    }
    // --order names every entry it moves: no dialog.
    change.order = order_positions(tuples, request.order);
    const std::optional<BootChoice> chosen = !change.order.empty()
                                                 ? std::optional(tuples.at(change.order.front()))
                                                 : choose_device(tuples, preselected_device(tuples, request.device,
                                                                                            request.device_id));
    if (!chosen) {
        throw Error("no boot device chosen; nothing was changed", ErrorKind::not_confirmed);
    }
    return *chosen;
}

void iloApi::send_and_verify(BootChange& change, ChangePlan& plan, const ChangeRequest& request) {
    const Sent sent = interface_->send_change(plan, changes);
    change.changes = plan.changes;
    change.order_after = plan.order_after;
    if (sent.already) {
        return;  // planned again from what is there now, it is so already
    }
    change.sent = true;
    change.accepted_only = sent.accepted_only;
    change.outcome = plan.lands == Landing::pending ? ChangeOutcome::pending : ChangeOutcome::applied;
    change.applies = plan.applies;
    if (!request.verify) {
        return;
    }
    ReadBack read_back;
    try {
        read_back = interface_->read_back(plan);
    } catch (const Error& error) {
        throw Error(std::string("the iLO accepted the change, but it could not be verified: ") + error.what(),
                    error.kind);
    }
    if (read_back) {
        change.verified = read_back->empty();
        change.differs = *read_back;
        if (!read_back->empty()) {
            change.outcome = ChangeOutcome::did_not_stick;
        }
    }
}

bool known_power_state(const json& state) {
    return state == "On" || state == "Off" || state == "PoweringOn" || state == "PoweringOff";
}

std::optional<PressKind> press_needed(const PressRequest& request, const json& state) {
    if (!request.power_state && !request.hold) {
        return PressKind::momentary;
    }
    if (!known_power_state(state)) {
        throw Error("the power state reads " + quoted_state(state) +
                        ", which is none of On, Off, PoweringOn and PoweringOff, so torvane cannot tell what a "
                        "press would do; nothing was sent",
                    ErrorKind::answer);
    }
    const bool on = state == "On" || state == "PoweringOn";
    if (request.hold) {
        return on ? std::optional(PressKind::hold) : std::nullopt;
    }
    const bool want_on = *request.power_state == "On";
    if (on == want_on) {
        return std::nullopt;
    }
    if (passing(state)) {
        throw Error("the server is " + state_text(state) + ", so a press now could undo that; nothing was sent: run " +
                        "torvane again once it is " + (want_on ? "Off" : "On"),
                    ErrorKind::answer);
    }
    return want_on ? PressKind::on : PressKind::off;
}

PressOutcome iloApi::press_momentary(const PressRequest& request) {
    PressOutcome outcome{.checked = request.check, .held = request.hold};
    PowerRead power;
    if (abilities().power_state) {
        power = interface_->read_power_state();
        outcome.before = power.state;
        outcome.power_state_read = true;
    }
    const std::optional<PressKind> kind = press_needed(request, power.state);
    if (!kind) {
        if (request.verify && !request.check) {
            watch_power_state(request, outcome);
        }
        return outcome;
    }
    const PressPlan plan = interface_->plan_press(power, *kind);
    outcome.reset_type = plan.name;
    if (request.check) {
        outcome.needed = true;
        return outcome;
    }
    const Sent sent = interface_->press(plan, changes);
    outcome.pressed = !sent.already;
    outcome.accepted_only = sent.accepted_only;
    if (request.verify && abilities().power_state) {
        watch_power_state(request, outcome);
    }
    return outcome;
}

// Done when the state is the one asked for, or else has left the one
// before; a passing state, or one torvane does not know, is never the end,
// and a press is observed only from a known state before.
void iloApi::watch_power_state(const PressRequest& request, PressOutcome& outcome) {
    const auto reached = [&](const json& state) {
        if (!known_power_state(state) || passing(state)) {
            return false;
        }
        return request.power_state ? state == *request.power_state : state != outcome.before;
    };
    if (!known_power_state(outcome.before)) {
        return;  // nothing to observe a change from: not verified
    }
    const auto start = std::chrono::steady_clock::now();
    const auto deadline = start + std::chrono::seconds(request.wait_seconds);
    json state = outcome.before;
    while (!reached(state) && std::chrono::steady_clock::now() < deadline) {
        pause_for(std::min<std::chrono::milliseconds>(1s, std::chrono::duration_cast<std::chrono::milliseconds>(
                                                              deadline - std::chrono::steady_clock::now())));
        state = interface_->read_power_state().state;
    }
    outcome.after = state;
    outcome.verified = reached(state);
    outcome.waited_seconds = static_cast<int>(
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start).count());
}

void iloApi::logout() {
    // An interrupt that arrives before the logout is sent gets a logout of
    // its own; once it is on its way, none is sent a second time.
    interrupt::check();
    logout_begun_ = true;
    interface_->log_out(HttpsSession::time_limit_ms);
}

void iloApi::logout_quietly() noexcept {
    if (logout_begun_ || !session.is_open()) {
        return;
    }
    logout_begun_ = true;
    try {
        interface_->log_out(quiet_logout_limit_ms);
    } catch (...) {
        // Silent and never retried: the way the run ended is what is reported.
    }
    session.close();
}

std::vector<std::size_t> first_positions(const BootChange& change) {
    return change.order.empty() ? std::vector<std::size_t>{change.chosen.position} : change.order;
}

}  // namespace torvane
