// The Redfish client's pure steps: the plan of a change, the links it
// follows and the one line it makes of a refusal.

#include "client/redfish/redfish_api.hpp"

#include <gtest/gtest.h>

#include "support/error_of.hpp"

using namespace torvane;
using namespace torvane::redfish;
using testing_support::error_of;

namespace {

// What a press sends, by what the reset allows (duplicates and all).
TEST(RedfishPress, ResetTypeByWhatTheResetAllows) {
    using Allowed = std::optional<std::vector<std::string>>;
    const Allowed button = Allowed({"On", "ForceOff", "GracefulShutdown", "PushPowerButton"});
    const Allowed no_button = Allowed({"On", "ForceOff", "GracefulShutdown", "On"});
    const struct {
        PressKind kind;
        Allowed allowed;
        std::string sent;  // "": refused, nothing sent
    } cases[] = {
        {PressKind::momentary, std::nullopt, "PushPowerButton"},
        {PressKind::momentary, button, "PushPowerButton"},
        {PressKind::momentary, no_button, ""},
        {PressKind::on, button, "PushPowerButton"},
        {PressKind::on, no_button, "On"},
        {PressKind::off, no_button, "GracefulShutdown"},
        {PressKind::off, Allowed({"On", "ForceOff"}), ""},
        {PressKind::hold, button, "ForceOff"},
        {PressKind::hold, Allowed({"On", "PushPowerButton"}), ""},
    };
    for (const auto& c : cases) {
        const std::string row = std::to_string(static_cast<int>(c.kind)) + " " +
                                ::testing::PrintToString(c.allowed.value_or(std::vector<std::string>{"(no list)"}));
        if (c.sent.empty()) {
            EXPECT_NE(error_of([&] { reset_type(c.kind, c.allowed); }).find("nothing was sent"), std::string::npos)
                << row;
        } else {
            EXPECT_EQ(reset_type(c.kind, c.allowed), c.sent) << row;
        }
    }
}

// "Already in that state" answers, told apart from other refusals.
TEST(RedfishPress, AlreadySoAnswers) {
    const std::string already = R"({"error":{"code":"Base.1.8.GeneralError","message":"The system is already Off."}})";
    const std::string other = R"({"error":{"code":"Base.1.8.GeneralError","message":"Power supply fault."}})";
    EXPECT_TRUE(already_so({409, "", {}}));
    EXPECT_TRUE(already_so({400, already, {}}));
    EXPECT_FALSE(already_so({400, other, {}}));
    EXPECT_FALSE(already_so({500, already, {}}));
}

// Details are taken from the most specific source present: the extended entries, then the error's
// code and message, then the raw body, and with an empty body the status alone, without a colon.
TEST(RedfishRefusal, OneLineOfWhatTheBmcSaid) {
    // The second entry has no Message, so it shows as its MessageId alone after "; ". The outer
    // GeneralError and "See ExtendedInfo" must not appear in the line.
    const std::string extended =
        R"({"error":{"code":"Base.1.8.GeneralError","message":"See ExtendedInfo","@Message.ExtendedInfo":[)"
        R"({"MessageId":"Base.1.8.PropertyValueNotInList","Message":"The value 'X' is not in the list."},)"
        R"({"MessageId":"Base.1.8.ResourceInUse"}]}})";
    const struct {
        Response answer;
        std::string line;
    } cases[] = {
        {{400, extended, {}},
         "status 400: Base.1.8.PropertyValueNotInList: The value 'X' is not in the list.; Base.1.8.ResourceInUse"},
        {{503, R"({"error":{"code":"Base.1.8.ServiceTemporarilyUnavailable","message":"busy"}})", {}},
         "status 503: Base.1.8.ServiceTemporarilyUnavailable: busy"},
        {{500, "<html>oops</html>", {}}, "status 500: <html>oops</html>"},
        {{401, "", {}}, "status 401"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(refusal(c.answer), c.line);
    }
}

}  // namespace
