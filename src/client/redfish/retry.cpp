/*
 * Turns the answer to a Redfish request into the next step, sending nothing and waiting for
 * nothing itself. A 2xx stands with its body unread; for other answers the error body becomes a
 * Said, and the kind of request picks the branch: a change has its own strict path, a login is
 * checked for used-up sessions first, and a busy answer to a read or login gets a bounded wait. No
 * state is kept between calls, so the caller has to pass the true attempt number and the budget
 * still left.
 */
#include "client/redfish/retry.hpp"

#include <algorithm>
#include <cctype>
#include <curl/curl.h>
#include <vector>

#include "client/boot_order.hpp"
#include "client/redfish/members.hpp"
#include "limits.hpp"

namespace torvane::redfish {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// What a Redfish error body says, for a program: each MessageId (and the
// error's code), each message for people, and the MessageArgs of each
// message that says to retry.
struct Said {
    std::vector<std::string> ids;
    std::vector<std::string> messages;
    std::vector<json> retry_args;
};

std::string lower(std::string_view text) {
    std::string out(text);
    std::ranges::transform(out, out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

std::string text_of(const json& object, const char* name) { return text_member(object, name).value_or(""); }

// Looks only at what follows the last dot, in lower case: "Base.1.8.ServiceTemporarilyUnavailable"
// becomes "servicetemporarilyunavailable". Without a dot, rfind gives npos, and npos + 1 is 0, so
// the whole id is taken.
bool says_retry(const std::string& id) {
    const std::string name = lower(id.substr(id.rfind('.') + 1));
    return name.find("retry") != std::string::npos || name == "servicetemporarilyunavailable";
}

void read_messages(const json& holder, Said& said) {
    const auto extended = holder.is_object() ? holder.find("@Message.ExtendedInfo") : holder.end();
    if (extended == holder.end() || !extended->is_array()) {
        return;
    }
    for (const json& info : *extended) {
        const std::string id = text_of(info, "MessageId");
        said.ids.push_back(id);
        said.messages.push_back(text_of(info, "Message"));
        // Arguments are kept only for a message that says to retry: a number in another message is
        // not a wait.
        if (const auto args = info.is_object() ? info.find("MessageArgs") : info.end();
            says_retry(id) && args != info.end() && args->is_array()) {
            said.retry_args.push_back(*args);
        }
    }
}

// A body that does not decode gives an empty Said, so the decision then rests on the status alone.
// Messages are taken from inside "error" first, then from the top level.
Said said_by(const Response& answer) {
    Said said;
    json body;
    try {
        body = decode_object(answer.body, "answer");
    } catch (const Error&) {
        return said;
    }
    const auto error = body.find("error");
    if (error != body.end() && error->is_object()) {
        said.ids.push_back(text_of(*error, "code"));
        said.messages.push_back(text_of(*error, "message"));
        read_messages(*error, said);
    }
    read_messages(body, said);
    return said;
}

// Matching the ending leaves the registry prefix and version open; unlike says_retry, it minds
// upper and lower case.
bool any_id(const Said& said, std::string_view ending) {
    return std::ranges::any_of(said.ids, [ending](const std::string& id) { return id.ends_with(ending); });
}

bool busy(const Response& answer, const Said& said) {
    return answer.status == 503 || (answer.status >= 400 && std::ranges::any_of(said.ids, says_retry));
}

// A 503 to the login whose words say the sessions are used up.
bool sessions_used_up(const Response& answer, const Said& said) {
    if (answer.status != 503) {
        return false;
    }
    // One message must hold both "session" and a word of exhaustion: "maximum number of sessions
    // reached" counts, "session service starting" does not.
    return std::ranges::any_of(said.messages, [](const std::string& message) {
        const std::string words = lower(message);
        return words.find("session") != std::string::npos &&
               std::ranges::any_of(std::vector<std::string_view>{"limit", "maximum", "exceed", "too many", "no more"},
                                   [&words](std::string_view word) { return words.find(word) != std::string::npos; });
    });
}

// Takes an unsigned number or a string of digits alone; negatives, fractions and "5s" give
// nullopt.
std::optional<seconds> whole_seconds(const json& value) {
    if (value.is_number_unsigned()) {
        // The cap keeps a huge number from wrapping when it becomes signed seconds, and later
        // milliseconds.
        return seconds(std::min<std::uint64_t>(value.get<std::uint64_t>(), 1'000'000));
    }
    const std::string text = value.is_string() ? value.get<std::string>() : "";
    // Nine digits, at most 999999999, fit even a 32-bit long, so stol cannot throw here.
    if (text.empty() || text.size() > 9 ||
        !std::ranges::all_of(text, [](unsigned char c) { return std::isdigit(c); })) {
        return std::nullopt;
    }
    return seconds(std::stol(text));
}

Decision busy_read(const Response& answer, int attempt, milliseconds budget_left,
                   std::chrono::system_clock::time_point now) {
    // The wait is capped before it is held against the budget, so a very long Retry-After alone
    // does not end the tries.
    const milliseconds wait = std::min<milliseconds>(wait_asked(answer, now).value_or(seconds(1)),
                                                     limits::max_retry_wait);
    const std::string status = "status " + std::to_string(answer.status);
    if (attempt >= limits::max_tries) {
        return {Next::stands,
                {},
                "the BMC was still busy (" + status + ") after " + std::to_string(attempt) + " tries"};
    }
    if (wait > budget_left) {
        return {Next::stands,
                {},
                "the BMC was busy (" + status + ") and the run has no time left to wait for it (" +
                    std::to_string(std::chrono::duration_cast<seconds>(limits::retry_budget).count()) + " s in all)"};
    }
    return {Next::again, wait};
}

Decision after_change(const Response& answer, const Said& said, int attempt) {
    const bool missing = answer.status == 428 || any_id(said, "PreconditionHeaderMissing");
    const bool stale = answer.status == 412 || any_id(said, "PreconditionFailed");
    // A missing precondition goes before a stale one when an answer shows both. Only the first
    // sending earns another, which keeps a change to two.
    if ((missing || stale) && attempt == 1) {
        return {missing ? Next::read_and_resend : Next::plan_again};
    }
    if (missing || stale) {
        return {Next::stands, {}, "the change was sent twice already, and is not sent a third time"};
    }
    if (busy(answer, said)) {
        return {Next::stands,
                {},
                "a change is sent again only when the answer says nothing was done, which a busy answer does not"};
    }
    return {};
}

}  // namespace

std::optional<seconds> wait_asked(const Response& answer, std::chrono::system_clock::time_point now) {
    const std::string retry_after = answer.header("Retry-After");
    // Wrapped as a JSON string so that header and MessageArgs share one parser: "120" gives 120 s.
    if (const auto delay = whole_seconds(json(retry_after))) {
        return delay;
    }
    if (!retry_after.empty() && retry_after.size() < 64) {
        if (const time_t date = curl_getdate(retry_after.c_str(), nullptr); date != -1) {
            // A date already past gives 0, not a negative wait.
            return std::max(seconds(0), seconds(date - std::chrono::system_clock::to_time_t(now)));
        }
    }
    for (const json& args : said_by(answer).retry_args) {
        for (const json& arg : args) {
            if (const auto delay = whole_seconds(arg)) {
                return delay;
            }
        }
    }
    return std::nullopt;
}

Decision after(Sending sending, const Response& answer, int attempt, milliseconds budget_left,
               std::chrono::system_clock::time_point now) {
    if (answer.status >= 200 && answer.status < 300) {
        return {};
    }
    const Said said = said_by(answer);
    if (sending == Sending::change) {
        return after_change(answer, said, attempt);
    }
    // Must come before the busy test: a 503 for used-up sessions would otherwise be tried again as
    // a passing load.
    if (sending == Sending::login && (any_id(said, "SessionLimitExceeded") || sessions_used_up(answer, said))) {
        return {Next::session_limit, {}, "the BMC has no session free"};
    }
    if (busy(answer, said)) {
        return busy_read(answer, attempt, budget_left, now);
    }
    // Reached only when the answer is not busy, so a busy BMC is asked again with $expand kept. A
    // 401 or 403 is about the caller's rights, which dropping $expand does not change.
    if (sending == Sending::expanded_read && answer.status >= 400 && answer.status != 401 && answer.status != 403) {
        return {Next::without_expand};
    }
    return {};
}

std::string if_match_after(std::string_view etag_read) { return etag_read.empty() ? "*" : std::string(etag_read); }

}  // namespace torvane::redfish
