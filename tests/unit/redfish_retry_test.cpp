// When a Redfish request goes again: a read or the login after a busy
// answer, when and how long after; a change only after an answer that says
// nothing was done, once.

#include "client/redfish/retry.hpp"

#include <gtest/gtest.h>

#include "limits.hpp"

using namespace torvane;
using namespace torvane::redfish;
using std::chrono::milliseconds;

namespace {

// 2023-11-14 22:13:20 UTC.
const auto now = std::chrono::system_clock::from_time_t(1'700'000'000);

// Builds the answer the retry decision looks at. An empty `retry_after` adds no header at all, so
// a row that leaves it out tests an answer without Retry-After, not one with an empty value.
Response answer(long status, std::string body = "", std::string retry_after = "") {
    Response response{status, std::move(body), {}};
    if (!retry_after.empty()) {
        response.headers.emplace_back("Retry-After", std::move(retry_after));
    }
    return response;
}

// `args` is spliced in as raw JSON, so a row can choose the type of the delay: `["5"]` gives a
// string argument and `[4]` a number. `id` and `message` are put between quotes unescaped and must
// hold no quote or backslash.
std::string error_body(const std::string& id, const std::string& args = "[]", const std::string& message = "") {
    return R"({"error":{"code":"Base.1.8.GeneralError","message":"See ExtendedInfo","@Message.ExtendedInfo":[)"
           R"({"MessageId":")" +
           id + R"(","MessageArgs":)" + args + R"(,"Message":")" + message + R"("}]}})";
}

// Each kind of request, each answer, and the step that follows.
const struct RetryRow {
    const char* name;
    // The same answer leads to different steps by kind: a 503 with Retry-After 1 sends a read
    // again after 1000 ms but stands for a change, which may not be repeated on a busy answer.
    Sending sending;
    // The expected delay comes from Retry-After as seconds or as a date, or else from the first
    // message argument. With neither readable, as with "soon" and an HTML body, the row expects
    // 1000 ms. A delay of 600 s is cut to `limits::max_retry_wait`.
    Response answer;
    // Counts from 1 for the first sending. At `limits::max_tries` a busy read stands even with a
    // short Retry-After, and a change that got 412 or 428 already stands at 2.
    int attempt;
    Next next;
    // Compared in every row, so a row that leaves it out demands a wait of zero. "busy, a date
    // gone" rests on this: 22:13:00 is 20 s before `now`, and the read goes again at once.
    milliseconds wait{0};
    // A wait that doesn't fit in what is left ends the tries: 8 s asked with 5000 ms left makes
    // the answer stand, with a wait of zero.
    milliseconds budget_left = limits::retry_budget;
} retry_rows[] = {
    {"read answered", Sending::read, answer(200), 1, Next::stands},
    {"read refused", Sending::read, answer(404), 1, Next::stands},
    {"busy, seconds", Sending::read, answer(503, "", "3"), 1, Next::again, milliseconds(3'000)},
    {"busy, a date", Sending::read, answer(503, "", "Tue, 14 Nov 2023 22:13:27 GMT"), 2, Next::again,
     milliseconds(7'000)},
    {"busy, a date gone", Sending::read, answer(503, "", "Tue, 14 Nov 2023 22:13:00 GMT"), 1, Next::again},
    {"busy, long", Sending::read, answer(503, "", "600"), 1, Next::again, limits::max_retry_wait},
    {"busy, in its message", Sending::read,
     answer(503, error_body("Base.1.8.ServiceTemporarilyUnavailable", R"(["5"])")), 1, Next::again,
     milliseconds(5'000)},
    {"a retry message, a number", Sending::read,
     answer(500, error_body("Base.1.8.ServiceTemporarilyUnavailable", "[4]")), 1, Next::again, milliseconds(4'000)},
    {"a retry message, no delay", Sending::read, answer(500, error_body("Example.1.0.PleaseRetryLater")), 1,
     Next::again, milliseconds(1'000)},
    {"a message of another kind", Sending::read, answer(500, error_body("Base.1.8.InternalError", "[4]")), 1,
     Next::stands},
    {"busy, no word", Sending::read, answer(503), 1, Next::again, milliseconds(1'000)},
    {"busy, unreadable", Sending::read, answer(503, "<html>busy</html>", "soon"), 1, Next::again, milliseconds(1'000)},
    {"busy, last try", Sending::read, answer(503, "", "1"), limits::max_tries, Next::stands},
    {"busy, budget spent", Sending::read, answer(503, "", "8"), 1, Next::stands, {}, milliseconds(5'000)},
    {"login, table full", Sending::login, answer(503, error_body("Base.1.8.SessionLimitExceeded")), 1,
     Next::session_limit},
    {"login, table full 400", Sending::login, answer(400, error_body("Base.1.13.SessionLimitExceeded")), 1,
     Next::session_limit},
    {"login, table full in words", Sending::login,
     answer(503, R"({"error":{"message":"The maximum number of user sessions is reached"}})"), 1, Next::session_limit},
    {"login, busy", Sending::login, answer(503, "", "2"), 1, Next::again, milliseconds(2'000)},
    {"login, wrong password", Sending::login, answer(401), 1, Next::stands},
    {"change, no If-Match", Sending::change, answer(428), 1, Next::read_and_resend},
    {"change, no If-Match 400", Sending::change, answer(400, error_body("Base.1.8.PreconditionHeaderMissing")), 1,
     Next::read_and_resend},
    {"change, stale", Sending::change, answer(412), 1, Next::plan_again},
    {"change, stale twice", Sending::change, answer(412), 2, Next::stands},
    {"change, no If-Match twice", Sending::change, answer(428), 2, Next::stands},
    {"change, busy", Sending::change, answer(503, "", "1"), 1, Next::stands},
    {"change, busy message", Sending::change, answer(503, error_body("Base.1.8.ServiceTemporarilyUnavailable", "[1]")),
     1, Next::stands},
    {"change, table full", Sending::change, answer(503, error_body("Base.1.8.SessionLimitExceeded")), 1, Next::stands},
    {"change answered", Sending::change, answer(204), 1, Next::stands},
    {"expand refused", Sending::expanded_read, answer(400, error_body("Base.1.8.QueryNotSupported")), 1,
     Next::without_expand},
    {"expand not built", Sending::expanded_read, answer(501), 1, Next::without_expand},
    {"expand, no session", Sending::expanded_read, answer(401), 1, Next::stands},
    {"expand, busy", Sending::expanded_read, answer(503, "", "1"), 1, Next::again, milliseconds(1'000)},
};

TEST(RedfishRetry, EachAnswerHasOneNextStep) {
    for (const RetryRow& c : retry_rows) {
        // `now` is handed in instead of read from the clock, so the date rows give exact waits:
        // 22:13:27 less 22:13:20 is 7000 ms.
        const Decision decision = after(c.sending, c.answer, c.attempt, c.budget_left, now);
        EXPECT_EQ(decision.next, c.next) << c.name << ": " << decision.why;
        EXPECT_EQ(decision.wait, c.wait) << c.name;
        // A busy answer that stands says why it was not tried again.
        if (c.next == Next::stands && c.answer.status == 503) {
            EXPECT_FALSE(decision.why.empty()) << c.name;
        }
    }
}

// The ETag goes back exactly as it came, with its weak `W/` prefix or without quotes, since the
// server compares it with its own. Without an ETag the result is `*`, which matches any existing
// resource, so the second sending still carries the header.
TEST(RedfishRetry, TheSecondSendingCarriesAnIfMatch) {
    EXPECT_EQ(if_match_after("W/\"a0a7\""), "W/\"a0a7\"");
    EXPECT_EQ(if_match_after("a0a7-gzip"), "a0a7-gzip");
    EXPECT_EQ(if_match_after(""), "*");
}

}  // namespace
