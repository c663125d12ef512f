// What a Redfish run keeps to whatever a BMC lists: members per collection,
// bytes kept, the time of its exchanges.

#include "client/redfish/bounds.hpp"

#include <gtest/gtest.h>

#include "limits.hpp"
#include "support/bmc_mockups.hpp"
#include "support/error_of.hpp"

using namespace torvane;
using namespace torvane::redfish;
using json = nlohmann::ordered_json;
using testing_support::error_of;

namespace {

// A member is kept with the fields the run uses, as read and in order:
// a captured option with its settings object, alias and the rest.
TEST(RedfishBounds, AnOptionKeepsOnlyWhatIsUsed) {
    // The test needs the captured tree on disk; where that is absent it skips rather than fails.
    const std::string tree = "bmc-c";
    if (const auto missing = testing_support::mockup_missing(tree)) {
        GTEST_SKIP() << *missing;
    }
    const json option = testing_support::mockup_resource(tree, "/redfish/v1/Systems/Host/BootOptions/0003");
    // The option must carry a settings object to begin with, or its absence from the kept copy
    // would prove nothing.
    ASSERT_TRUE(option.contains("@Redfish.Settings"));
    const json kept = kept_option(option);
    // Comparing the dumped text makes the order of the fields count as well as their choice.
    // UefiDevicePath is taken from the option itself, so the expected value follows the capture.
    EXPECT_EQ(kept.dump(), (json{{"@odata.id", "/redfish/v1/Systems/Host/BootOptions/0003"},
                                 {"BootOptionReference", "Boot0003"},
                                 {"DisplayName", "UEFI: PXE IPv4 Maker Ethernet Controller NIC-B"},
                                 {"Id", "0003"},
                                 {"UefiDevicePath", option["UefiDevicePath"]}})
                               .dump());
    // Something other than an object, or an object with none of the used fields, gives an empty
    // object and no error.
    EXPECT_EQ(kept_option(json::array()), json::object());
    EXPECT_EQ(kept_option({{"Name", "x"}}), json::object());
}

// A flood of members: too many links are refused before one is read; many
// large members cost only what is kept of them, unless that too is a
// flood.
TEST(RedfishBounds, AFloodOfMembersIsRefused) {
    // The limit itself still passes and one more is refused. The count is enough for this check,
    // so it can run before a member is fetched.
    EXPECT_EQ(error_of([] { check_members("/redfish/v1/Systems/1/BootOptions", limits::max_collection_members); }),
              "(no error)");
    EXPECT_NE(error_of([] {
                  check_members("/redfish/v1/Systems/1/BootOptions", limits::max_collection_members + 1);
              }).find("lists more than 1,024 members"),
              std::string::npos);

    // A description of this size is dropped, leaving about 34 bytes a member, or 34,000 for 1,000.
    // As a DisplayName it is kept: nine members come to about 8.1 million bytes, and the tenth
    // passes 8 MiB (8,388,608).
    const std::string large(900'000, 'x');
    const struct {
        const char* name;
        json member;
        std::size_t members;
        bool refused;
    } cases[] = {
        {"large members, small kept", {{"BootOptionReference", "Boot0001"}, {"Description", large}}, 1000, false},
        {"large members kept", {{"BootOptionReference", "Boot0001"}, {"DisplayName", large}}, 1000, true},
        {"members as captured", {{"BootOptionReference", "Boot0001"}, {"DisplayName", "Network"}}, 1024, false},
    };
    for (const auto& c : cases) {
        // The kept bytes add up over a run, so each case starts with its own bounds.
        RunBounds bounds = bounds_from(std::chrono::steady_clock::now());
        // The whole loop runs inside the call, so the first refusal ends it and leaves the count
        // as it stood then.
        const std::string message = error_of([&] {
            for (std::size_t i = 0; i < c.members; ++i) {
                count_kept(bounds, kept_option(c.member), "/redfish/v1/Systems/1/BootOptions");
            }
        });
        EXPECT_EQ(message.find("more than 8 MiB") != std::string::npos, c.refused) << c.name << ": " << message;
        // The count may pass the limit by no more than the one member that caused the refusal.
        EXPECT_LE(bounds.kept_bytes, limits::max_kept_bytes + kept_option(c.member).dump().size()) << c.name;
    }
}

TEST(RedfishBounds, TheRunsTimeBoundsEachExchangeAndTheWaits) {
    // A made-up start time keeps the test free of the real clock; the moment of each exchange is
    // passed in as an offset from it.
    const auto start = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
    RunBounds bounds = bounds_from(start);
    using std::chrono::seconds;
    const struct {
        seconds since_start;
        long limit_ms;  // 0: refused
    } cases[] = {
        {seconds(0), 10'000},
        {limits::run_time_limit - seconds(10), 10'000},
        {limits::run_time_limit - seconds(4), 4'000},
        {limits::run_time_limit, 0},
        {limits::run_time_limit + seconds(60), 0},
    };
    // An exchange gets 10 seconds or what is left of the run, whichever is less: 4 seconds before
    // the end it gets 4,000 ms. With nothing left it is refused, not given a limit of zero.
    for (const auto& c : cases) {
        if (c.limit_ms == 0) {
            EXPECT_NE(error_of([&] { exchange_limit_ms(bounds, start + c.since_start); }).find("longer than 3 minutes"),
                      std::string::npos)
                << c.since_start.count();
        } else {
            EXPECT_EQ(exchange_limit_ms(bounds, start + c.since_start), c.limit_ms) << c.since_start.count();
        }
    }
    // A fresh run has the whole budget of 30 seconds. After 25 seconds of waits 5 are left; after
    // 40 the answer stops at zero and does not become -10.
    EXPECT_EQ(retry_budget_left(bounds), limits::retry_budget);
    bounds.waited = seconds(25);
    EXPECT_EQ(retry_budget_left(bounds), seconds(5));
    bounds.waited = seconds(40);
    EXPECT_EQ(retry_budget_left(bounds), seconds(0));
}

}  // namespace
