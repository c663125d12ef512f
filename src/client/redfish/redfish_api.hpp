#pragma once

// DMTF Redfish, the standard interface of current iLOs and of other
// servers' management processors (BMCs): the same jobs as the JSON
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

#include "client/interface.hpp"

namespace torvane::redfish {

// A resource as read: its body, and its ETag header, else its
// "@odata.etag"; "" when it has neither.
struct Read {
    json resource;
    std::string etag;
};

// What a change is planned from: the system's boot settings as read.
struct BootState {
    std::vector<std::string> order;  // Boot.BootOrder, each reference as read
    std::vector<std::string> paths;  // each reference's UefiDevicePath, in the same order; "" when unknown
    // Boot.BootSourceOverrideTarget@Redfish.AllowableValues; nullopt when
    // the system gives no such list.
    std::optional<std::vector<std::string>> targets;
};

// What a change sends: a body for PATCH and whether it changes anything.
struct Plan {
    json body;
    bool changes = false;
};

// The planning step of a change: the references at `positions` moved to
// the front of BootOrder in that order (the one chosen, or --order's), the
// others in order, each as read; or, for one boot of the first of them,
// the override by UefiBootNext where the system allows it (or gives no
// list), else by UefiTarget and the option's UefiDevicePath. An Error when
// the system allows neither: nothing is sent.
Plan plan_change(const BootState& state, const std::vector<std::size_t>& positions, const ChangeRequest& request);

// The ResetType that a press of `kind` sends where the reset allows
// `allowed` (nullopt: the BMC gives no list): PushPowerButton where
// offered, else On for on and GracefulShutdown for off; ForceOff to hold.
// An Error naming what is allowed when none of them is.
std::string reset_type(PressKind kind, const std::optional<std::vector<std::string>>& allowed);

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
class RedfishApi final : public Interface {
public:
    RedfishApi(HttpsSession& session, std::string url, std::string system_id);

    // Reads the service root (what it supports), then opens a session.
    // Throws Error: auth for a wrong user or password, session_limit when
    // the BMC has no session free.
    json log_in(const Credentials& credentials, const LoginExchange& send_login) override;
    BootOrder read_boot_order() override;
    ChangePlan plan_change(const BootOrder& order, const std::vector<std::size_t>& positions,
                           const ChangeRequest& request) const override;
    Sent send_change(const ChangePlan& plan, ChangeLedger& ledger) override;
    ReadBack read_back(const ChangePlan& plan) override;
    PowerRead read_power_state() override;
    PressPlan plan_press(const PowerRead& power, PressKind kind) override;
    Sent press(const PressPlan& plan, ChangeLedger& ledger) override;
    void log_out(long limit_ms) override;

private:
    Response send(Method method, const std::string& path, Exchange exchange, const json* body = nullptr,
                  const std::string& etag = "", long limit_ms = HttpsSession::time_limit_ms);
    Request request(Method method, const std::string& path, const std::string* body,
                    const std::string& etag = "") const;
    Read read(const std::string& path, Exchange exchange);
    json read_members(const std::string& path, Exchange exchange);
    Read read_system(Exchange exchange);
    const std::string& system_path(std::optional<Read>& system);
    std::optional<std::vector<std::string>> reset_types(const json& reset);

    HttpsSession& session_;
    std::string url_;
    std::string system_id_;
    std::string token_;
    std::string session_path_;
    bool expand_ = false;  // the service root allows $expand
    std::string system_path_;
};

}  // namespace torvane::redfish
