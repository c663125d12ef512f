#pragma once

// The iLO's own JSON interface: six exchanges (login, logout, the boot
// order's read, its persistent and one-time changes, the power button), a
// session key in every write and the session's cookies for the read.

#include <string>
#include <vector>

#include "client/interface.hpp"

namespace torvane {

class JsonApi final : public Interface {
public:
    JsonApi(HttpsSession& session, std::string url);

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
    Response post(const std::string& path, const std::string& body, Exchange exchange,
                  long limit_ms = HttpsSession::time_limit_ms);

    HttpsSession& session_;
    std::string url_;
    json token_;  // null when the login answer carried no "session_key"
};

// The planning step of a change, before anything is sent: the entries at
// `positions` go to the top for good, in that order (request.persistent),
// or the entry at the first becomes the next boot's UEFI target.
struct BootPlan {
    std::string body;  // what goes to the iLO, every entry exactly as read
    bool changes;      // sending `body` changes the boot settings
    bool persistent;
    // Persistent: the decoded order expected after it, for the read-back.
    json expected;
};
BootPlan plan_boot_change(const BootOrder& order, const std::vector<std::size_t>& positions,
                          const ChangeRequest& request, const json& token);

json login_body(const std::string& user, const std::string& password);
json logout_body(const json& token);
// The bodies of a change, which carry entries, or their "device" and "id",
// exactly as read.
std::string persistent_boot_body(const std::vector<ExactEntry>& devices, const json& token);
std::string one_time_boot_body(const ExactEntry& first, const json& token);
std::string power_button_body(const json& token);

// A request body as JSON text; an Error, not the library's message (which
// quotes the offending byte, perhaps of the password), for text that is not
// UTF-8.
std::string json_text(const json& body);

}  // namespace torvane
