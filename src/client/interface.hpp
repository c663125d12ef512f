#pragma once

// What an interface of the BMC does for iloApi, which drives it: log in,
// read the boot order (with everything its own plan needs), plan a change,
// send it, read it back, read the power state, press, log out; and what it
// can observe. Each interface is one implementation in a file of its own
// (client/json_api.*, client/redfish/redfish_api.*); nothing above iloApi
// learns which one answers, only what it can do (`Abilities`).

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client/boot_order.hpp"
#include "client/which_api.hpp"
#include "https_session.hpp"

namespace torvane {

// What an interface can observe and do beyond the listing, the two boot
// changes and the momentary press; known before the login, so that an
// option that needs one of them is refused before anything is sent.
struct Abilities {
    std::string_view name{};        // what the --json documents call it ("api"); "" for the JSON interface
    bool power_state = false;       // reads the power state: --power-state, --hold, --check and --verify of a press
    bool hold = false;              // presses and holds the button
    bool override_read = false;     // reads a one-time boot back
    bool standard_targets = false;  // boots once into a standard target (--target)
    // For a message that an option needs what this interface lacks: what
    // the operator knows it by, and the setting that would serve it.
    std::string_view described{};
    std::string_view alternative{};
};
const Abilities& abilities_of(Api api);

// The user, where that name came from ("ILO_USER", "the default", ...) for
// the message of a refused login, and the password.
struct Credentials {
    std::string user;
    std::string user_source;
    std::string password;
};

// The login request, which an interface sends through iloApi: a login cut
// short by a signal gets time to finish, so that the session it opens can
// be logged out.
using LoginExchange = std::function<Response(const Request& request)>;

// What became of the change requests of a run: a change may or may not
// have been carried out until its answer is in. Kept by iloApi; an
// interface sends every change request through send().
struct ChangeLedger {
    bool sent = false;      // a change request went out, whatever happened after
    bool in_doubt = false;  // one is out, and its answer has not come whole
    bool accepted = false;  // the BMC answered one with success

    // The answer of `send()`, a change request, with the account kept;
    // `success` says which statuses carry the change out.
    template <typename Send, typename Success>
    Response send(Send&& send, Success&& success) {
        sent = true;
        in_doubt = true;
        Response answer = send();
        in_doubt = false;
        accepted = accepted || success(answer.status);
        return answer;
    }
};

// Where a change lands: on the system at once, or in a settings object
// until an apply time (a reset, a maintenance window).
enum class Landing { applied, pending };

// What an interface's plan of a change tells iloApi; what it sends, where,
// and what its read-back compares is the interface's own (`detail`).
struct ChangePlan {
    bool changes = false;  // sending it changes the boot settings
    Landing lands = Landing::applied;
    // When it takes effect, where the interface can tell: "now", or pending
    // the apply time as the BMC names it, or "next reset"; "" where it cannot.
    std::string applies{};
    // A persistent change: the order it makes, as the positions of the
    // entries read; nullopt where it cannot be told so (or is the entries
    // moved first).
    std::optional<std::vector<std::size_t>> order_after{};
    // A standard target (--target) as the BMC spells it; nullopt for a device.
    std::optional<std::string> target{};
    std::shared_ptr<const Detail> detail{};
};

// What the answer of a change said beyond its success.
struct Sent {
    bool accepted_only = false;  // accepted, to be carried out later (202)
    // Nothing changed: a press refused as the state asked for holds
    // already, or a change found so already when planned again.
    bool already = false;
};

// What reading a change back found: nullopt where the interface cannot
// read it back; else the fields that differ from what was sent (none: it
// holds).
using ReadBack = std::optional<std::vector<std::string>>;

// A press of the button: momentary, or on a BMC that can tell the power
// state, the state asked for, or press and hold.
enum class PressKind { momentary, on, off, hold };

// The power state as read, and what the interface needs to press.
struct PowerRead {
    nlohmann::ordered_json state{};  // as read: "On", "Off", "PoweringOn", "PoweringOff", or anything else
    std::shared_ptr<const Detail> detail{};
};

// A press as planned: the BMC's name for what it sends ("" where it has
// none to tell), and the interface's own rest.
struct PressPlan {
    std::string name{};
    std::shared_ptr<const Detail> detail{};
};

class Interface {
public:
    virtual ~Interface() = default;

    // Opens the session; returns its secret (the session key, or a token as
    // a JSON string).
    virtual nlohmann::ordered_json log_in(const Credentials& credentials, const LoginExchange& send_login) = 0;
    virtual BootOrder read_boot_order() = 0;
    // The change that puts the entries at `positions` of `order` first for
    // good, or boots the first of them once; an Error when the BMC cannot
    // do it (nothing is sent).
    virtual ChangePlan plan_change(const BootOrder& order, const std::vector<std::size_t>& positions,
                                   const ChangeRequest& request) const = 0;
    // Sends it, through `ledger`; an Error for a refusal. Where the BMC
    // answers that nothing was done and the change goes again (planned
    // again from what is there now, or to where the BMC said), `plan`
    // becomes the one that was sent.
    virtual Sent send_change(ChangePlan& plan, ChangeLedger& ledger) = 0;
    virtual ReadBack read_back(const ChangePlan& plan) = 0;
    // Only where the abilities say power_state.
    virtual PowerRead read_power_state() = 0;
    // What a press of `kind` sends, or an Error naming what the BMC offers
    // when it offers nothing for it (nothing is sent).
    virtual PressPlan plan_press(const PowerRead& power, PressKind kind) = 0;
    virtual Sent press(const PressPlan& plan, ChangeLedger& ledger) = 0;
    // Ends the session within `limit_ms`; an Error for a refusal.
    virtual void log_out(long limit_ms) = 0;
};

}  // namespace torvane
