#pragma once

// iloApi: the BMC over one HTTPS session, through the interface that the
// settings chose (client/interface.hpp). What is the same for every
// interface is here: the login that gets time to finish after a signal,
// read, show, choose, the one rule that sends a change only when it is not
// so already, the change ledger, the verify wrapper, the press's rule and
// the watch of its power state.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "client/boot_order.hpp"
#include "client/interface.hpp"
#include "https_session.hpp"

namespace torvane {

// Asks the user for one of the boot devices, opening on `preselected`;
// nullopt when none was chosen.
using DeviceDialog =
    std::function<std::optional<BootChoice>(const std::vector<BootChoice>&, std::optional<std::size_t> preselected)>;
// Shows the boot-order document that was read.
using OrderView = std::function<void(const BootOrder& current_order)>;

// Where a change that was sent stands.
enum class ChangeOutcome {
    applied,        // the system shows it (or its interface applies what it accepts at once)
    pending,        // a settings object holds it until its apply time
    did_not_stick,  // read back, it differs from what was sent
};

// What a boot-order change did, or would do under --check.
struct BootChange {
    BootOrder before;                   // as read
    BootChoice chosen;                  // under --order, the first entry it lists; none with a target
    std::optional<std::string> target;  // --target: the standard target booted once (as the BMC spells it)
    // Under --order, the positions of the entries it lists, in its order;
    // empty otherwise, when the chosen entry alone goes first.
    std::vector<std::size_t> order;
    bool persistent = false;
    // A persistent change: the order it makes, as the positions of the
    // entries read, where that is not the entries moved first (an order
    // pending on the BMC that it was planned from).
    std::optional<std::vector<std::size_t>> order_after;
    bool changes = false;  // the change worked out changes the boot settings
    bool checked = false;  // --check: worked out, not sent
    bool sent = false;     // sent, and the BMC accepted it
    // Once sent: where it stands; under --verify, read back.
    std::optional<ChangeOutcome> outcome;
    std::string applies;               // pending: the apply time
    std::vector<std::string> differs;  // did_not_stick: the fields read back that differ
    // Under --verify: whether what was read back is what was sent; nullopt
    // where it was not read back.
    std::optional<bool> verified;
    bool accepted_only = false;  // answered 202, accepted to be carried out
};

// What a press of the power button is asked for.
struct PressRequest {
    std::optional<std::string> power_state{};  // "On" or "Off": press only when it is not so already
    bool hold = false;                         // press and hold: only when on
    bool check = false;                        // tell whether a press is needed; send none
    bool verify = false;                       // wait until the power state changes
    int wait_seconds = 30;                     // how long --verify waits
};

// What a press did. Where the power state cannot be read only `pressed`
// is known.
struct PressOutcome {
    bool pressed = false;
    bool checked = false;            // --check: nothing was sent
    bool needed = false;             // --check: a press would be sent
    bool accepted_only = false;      // answered 202
    bool power_state_read = false;   // the power state was read before
    json before{};                   // the power state before the press, as read
    json after{};                    // under --verify: the power state at the end of the wait
    std::optional<bool> verified{};  // under --verify: the state changed (or is the one asked for) in time
    int waited_seconds = 0;          // how long --verify waited
    std::string reset_type{};        // what the press sends (or would), by the BMC's name; "" where it has none
    bool held = false;               // --hold: a press and hold was asked for
};

// The one rule of a press, before anything is sent: which press, if any,
// the request asks for at the power state read (`state`; null where it
// could not be read). Nothing when the state asked for holds already; an
// Error (nothing sent) for a state that torvane does not know, or one on
// its way to the other.
std::optional<PressKind> press_needed(const PressRequest& request, const json& state);

// Whether `state` is one of On, Off, PoweringOn, PoweringOff.
bool known_power_state(const json& state);

// Everything iloApi needs to open its session, as one value.
struct Connection {
    std::string url;  // https://host[:port]
    Credentials credentials;
    PeerTrust trust;
    Proxy proxy;
    WaitReport waits;  // hears of exchanges that keep the run waiting, the login's included
    InterfaceChoice interface;
};

// The BMC over one HTTPS session. Constructing it logs in; only logout()
// ends the BMC's session (destroying the object sends nothing).
class iloApi {
public:
    explicit iloApi(const Connection& connection);
    ~iloApi();
    iloApi(const iloApi&) = delete;
    iloApi& operator=(const iloApi&) = delete;

    // The boot-order document, decoded whole, and its entries as read.
    BootOrder get_boot_order();

    // Reads the order, hands it to `show_order`, lets `choose_device` pick a
    // device (opening on the one the request names), then sends the change
    // unless it is so already. Under request.verify it reads the change
    // back where the interface can.
    BootChange set_boot_order(const ChangeRequest& request, const OrderView& show_order,
                              const DeviceDialog& choose_device);

    // One press of the power button; where the power state can be read,
    // only when it is not the one asked for, and watched under --verify.
    PressOutcome press_momentary(const PressRequest& request = {});

    const Abilities& abilities() const { return abilities_of(api_); }

    // Ends the BMC's session and closes the HTTPS session.
    void logout();

    // The logout of a run that ends any other way (an error, the parser's
    // endings, a signal): at most once, within its own short limit, and
    // silent, since the error that ended the run is the one that matters.
    // Nothing when a logout was already sent.
    void logout_quietly() noexcept;

    bool logout_begun() const { return logout_begun_; }
    // True while a change (boot order, power button) is sent and its answer
    // has not come: a run abandoned then cannot know whether the BMC acted.
    bool change_in_doubt() const { return changes.in_doubt; }
    // True once a change request went out, whatever happened after.
    bool change_sent() const { return changes.sent; }
    // True once the BMC answered a change request with success, whatever
    // failed after (a read-back, the logout).
    bool change_accepted() const { return changes.accepted; }
    bool session_open() const { return session.is_open(); }
    // The secret that proves the session: the JSON interface's session key,
    // or Redfish's X-Auth-Token (as a JSON string).
    const json& session_key() const { return token; }

private:
    Response send_login(const Request& request);
    BootChoice chosen_device(BootChange& change, const ChangeRequest& request, const DeviceDialog& choose_device);
    void send_and_verify(BootChange& change, ChangePlan& plan, const ChangeRequest& request);
    void watch_power_state(const PressRequest& request, PressOutcome& outcome);

    Api api_;
    HttpsSession session;
    std::unique_ptr<Interface> interface_;
    json token;  // null when the login answer carried no "session_key"
    bool logout_begun_ = false;
    ChangeLedger changes;
};

// The limit of the quiet logout: a dead BMC must not double the wait. A
// login whose answer is on its way when a signal arrives gets as long to
// finish, so that its session can be logged out.
inline constexpr long quiet_logout_limit_ms = 3'000;

// What goes first under a change: --order's positions, else the chosen entry.
std::vector<std::size_t> first_positions(const BootChange& change);

}  // namespace torvane
