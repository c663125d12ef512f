#pragma once

// DMTF Redfish, the standard interface of current iLOs and of other
// servers' management processors (BMCs): the same jobs as the JSON
// interface's, over the same HTTPS session (its trust, limits and status
// line). A session token (X-Auth-Token) instead of a session key; the
// collections found from the service root's links; the boot order is the
// system's Boot.BootOrder, each reference shown by its boot option's
// DisplayName; a change goes where that BMC takes it (plan.*), guarded by
// the ETag read before, and is read back where it went (outcome.*); the
// power button is the system's Reset action, and the power state can be
// read. Every request keeps to the run's bounds (bounds.*), follows only
// same-origin links and redirects (links.*), and is sent again only as
// retry.* allows.

#include <optional>
#include <string>
#include <vector>

#include "client/interface.hpp"
#include "client/redfish/bounds.hpp"
#include "client/redfish/plan.hpp"
#include "client/redfish/retry.hpp"

namespace torvane::redfish {

// A resource as read: its body, and its ETag header, else its
// "@odata.etag"; "" when it has neither.
struct Read {
    json resource;
    std::string etag;
};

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

// Whether a refused reset says the system is in the state asked for
// already: a 409, or a 400 whose messages say "already".
bool already_so(const Response& answer);

struct BootDetail;

// The logged-in Redfish session of one run.
class RedfishApi final : public Interface {
public:
    RedfishApi(HttpsSession& session, std::string url, std::string system_id);

    // Reads the service root (what it supports, where its collections
    // are), then opens a session. Throws Error: auth for a wrong user or
    // password, session_limit when the BMC has no session free.
    json log_in(const Credentials& credentials, const LoginExchange& send_login) override;
    BootOrder read_boot_order() override;
    ChangePlan plan_change(const BootOrder& order, const std::vector<std::size_t>& positions,
                           const ChangeRequest& request) const override;
    Sent send_change(ChangePlan& plan, ChangeLedger& ledger) override;
    ReadBack read_back(const ChangePlan& plan) override;
    PowerRead read_power_state() override;
    PressPlan plan_press(const PowerRead& power, PressKind kind) override;
    Sent press(const PressPlan& plan, ChangeLedger& ledger) override;
    void log_out(long limit_ms) override;

private:
    // An answer, what follows it, and the path that gave it (redirects
    // followed).
    struct Answered {
        Response answer;
        Decision decision;
        std::string path;
    };
    using Transmit = std::function<Response(const Request& request, long limit_ms)>;

    Answered exchange(Sending sending, Method method, std::string path, Exchange exchange,
                      const std::string* body = nullptr, const std::string& etag = "",
                      const Transmit& transmit = nullptr);
    Request request(Method method, const std::string& path, const std::string* body,
                    const std::string& etag = "") const;
    Read read(const std::string& path, Exchange exchange);
    Read read_answer(const Answered& answered, Exchange exchange) const;
    json read_options(const std::string& path);
    Read read_system(Exchange exchange);
    std::optional<std::string> find_system(std::vector<std::string> links, std::optional<Read>& found);
    std::optional<std::vector<std::string>> reset_types(const json& reset);
    std::string link(const std::string& from, const std::string& reference) const;
    ChangePlan plan_on(std::shared_ptr<const BootDetail> boot, const std::vector<std::size_t>& positions,
                       const BootRequest& request) const;
    ChangePlan planned_again(const ChangePlan& plan);
    ChangePlan planned_where_named(const ChangePlan& plan, const std::string& settings_object);

    HttpsSession& session_;
    std::string url_;
    std::string system_id_;
    std::string token_;
    std::string systems_path_;
    std::string sessions_path_;
    std::optional<std::string> session_path_;  // nullopt: none that torvane can log out of
    bool expand_ = false;                      // the service root allows $expand
    std::string system_path_;
    RunBounds bounds_;
};

}  // namespace torvane::redfish
