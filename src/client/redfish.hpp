#pragma once

// DMTF Redfish, the standard interface of current iLOs and of other
// servers' management processors (BMCs): the same operations as the JSON
// interface's, over the same HTTPS session (its trust, limits and status
// line). A session token (X-Auth-Token) instead of a session key; the boot
// order is the system's Boot.BootOrder, each reference shown by its boot
// option's DisplayName; changes are PATCHed where the system says (its
// settings object, if it names one), guarded by the ETag read before; the
// power button is the system's Reset action, and the power state before and
// after a press can be read.

#include <optional>
#include <string>
#include <vector>

#include "client/api2.hpp"

namespace torvane::redfish {

// What a change is planned from: the system's boot settings as read.
struct BootState {
    std::vector<std::string> order;  // Boot.BootOrder, each reference as read
    std::vector<std::string> paths;  // each reference's UefiDevicePath, in the same order; "" when unknown
    // Boot.BootSourceOverrideTarget@Redfish.AllowableValues; nullopt when
    // the system gives no such list.
    std::optional<std::vector<std::string>> targets;
};

// What a change sends: a body for PATCH, whether it changes anything, and
// whether it goes out at all (as on the JSON interface: not under --check,
// nor for a device named on the command line that is first already).
struct Plan {
    json body;
    bool changes = false;
    bool send = false;
};

// The planning step of a change: the references at `positions` moved to
// the front of BootOrder in that order (the one chosen, or --order's), the
// others in order, each as read; or, for one boot of the first of them,
// the override by UefiBootNext where the system allows it (or gives no
// list), else by UefiTarget and the option's UefiDevicePath. An Error when
// the system allows neither: nothing is sent.
Plan plan_change(const BootState& state, const std::vector<std::size_t>& positions, const ChangeRequest& request);

// The statuses that carry a request out: 200, 201, 204, and 202, which
// accepts it to be carried out.
bool success(long status);

// What an answer of a refused request says, in one line: the status and
// each "MessageId: Message" of its Redfish error, or the start of its body
// when it holds none. For a message, to be quoted.
std::string refusal(const Response& answer);

// The path of a link the BMC gave (an "@odata.id", a Location header, a
// nextLink): absolute URLs are reduced to their path, so that the token
// only ever goes to the iLO that the settings name. An Error for anything
// that is not a plain absolute path.
std::string link_path(const std::string& link);

// The logged-in Redfish session of one run.
class Client {
public:
    Client(HttpsSession& session, ChangeLedger& changes, std::string url, std::string system_id);

    // Reads the service root (what it supports), then opens a session.
    // Throws Error: auth for a wrong user or password, session_limit when
    // the BMC has no session free.
    void log_in(const std::string& user, const std::string& password);
    const std::string& token() const { return token_; }

    // The system's boot order, with its power state and one-time override.
    BootOrder boot_order();

    // After the device is chosen (change.chosen, from the last boot_order()):
    // plans, sends and, under request.verify, reads back.
    void change(BootChange& change, const ChangeRequest& request);

    PressOutcome press(const PressRequest& request);

    // DELETEs the session, within `limit_ms`: the answer, whatever it says.
    Response log_out(long limit_ms);

private:
    struct Read {
        json resource;
        std::string etag;  // its ETag header, else its "@odata.etag"; "" when it has neither
    };
    Response send(Method method, const std::string& path, Exchange exchange, const json* body = nullptr,
                  const std::string& etag = "", long limit_ms = HttpsSession::time_limit_ms,
                  long finish_after_signal_ms = 0);
    Read read(const std::string& path, Exchange exchange);
    json read_members(const std::string& path, Exchange exchange);
    const std::string& system_path();
    void read_system(Exchange exchange);
    std::string reset_target();
    void wait_for_power_state(const PressRequest& request, PressOutcome& outcome);

    HttpsSession& session_;
    ChangeLedger& changes_;
    std::string url_;
    std::string system_id_;
    std::string token_;
    std::string session_path_;
    bool expand_ = false;  // the service root allows $expand
    std::string system_path_;
    Read system_;     // the last read of the system
    BootState boot_;  // what the last boot_order() read
};

}  // namespace torvane::redfish
