#pragma once

// When a Redfish request is sent again, in one place: a read or the login
// after a busy answer, once the wait it asks for has passed; a change or a
// press only after an answer whose meaning is that nothing was done (412,
// 428), and never a third time. Pure: the answer in, the next step out.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "https_session.hpp"

namespace torvane::redfish {

// What a request is, for whether it may go again.
enum class Sending {
    read,           // a GET: sending it again changes nothing
    expanded_read,  // a GET of a collection with $expand
    login,          // the POST that opens the session
    change,         // a PATCH of the boot settings, or the POST of a press
};

// What follows an answer.
enum class Next {
    stands,           // the answer is the one to act on: a success, a refusal, a busy answer not tried again
    again,            // the same request again, after `wait`
    without_expand,   // the same collection again without $expand, its members one by one
    read_and_resend,  // read the resource again, send once more with If-Match (if_match_after)
    plan_again,       // read again, plan again from what is there now, and send once more if still needed
    session_limit,    // the BMC has no session free: never tried again
};

struct Decision {
    Next next = Next::stands;
    std::chrono::milliseconds wait{0};  // with `again`
    // With `stands` after a busy answer, or with session_limit: why it is
    // not tried again, in words for the message that reports the answer.
    std::string why{};
};

// The next step after `answer`, the `attempt`th (from 1) sending of a
// request of kind `sending`, with `budget_left` of the run's time for
// waiting (limits::retry_budget, less what earlier waits took), at `now`
// (for a Retry-After that is a date).
//
// A busy answer is a 503, or an error whose MessageId says to retry (one
// that names a retry, or ServiceTemporarilyUnavailable). A read or the
// login gets `again` after the wait it asks for: its Retry-After (seconds,
// or an HTTP date), else the seconds in its retry message's MessageArgs,
// else a second; each wait at most limits::max_retry_wait, while the budget
// lasts and up to limits::max_tries sendings. A login refused because the
// BMC has no session free (a MessageId ending in SessionLimitExceeded, or a
// 503 whose message says the sessions are used up) is session_limit. A
// change gets read_and_resend after a 428 or a PreconditionHeaderMissing,
// plan_again after a 412, once: those answers say nothing was done; after
// any other answer, a busy one included, it stands, since it may have been
// carried out. An expanded read refused (an error other than 401, 403 and
// busy) is read again without_expand. A transport failure is no answer,
// and nothing here sends again after one.
Decision after(Sending sending, const Response& answer, int attempt, std::chrono::milliseconds budget_left,
               std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

// The If-Match of the sending that follows read_and_resend: the ETag of
// the new read exactly as read, or "*" (any version) when it has none.
std::string if_match_after(std::string_view etag_read);

// The wait a busy answer asks for, at `now`: its Retry-After (whole
// seconds, or an HTTP date, from now), else the first whole number of
// seconds in the MessageArgs of a message that says to retry; nullopt when
// it names none. Not yet bounded.
std::optional<std::chrono::seconds> wait_asked(const Response& answer, std::chrono::system_clock::time_point now);

}  // namespace torvane::redfish
