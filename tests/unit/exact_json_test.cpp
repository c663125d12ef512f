#include "client/exact_json.hpp"

#include <gtest/gtest.h>
#include <string>

#include "error.hpp"

using torvane::boot_devices_exactness;
using torvane::Exactness;

namespace torvane {
void PrintTo(const Exactness& e, std::ostream* out) {
    *out << "{entry " << e.entry << ", device " << e.device << ", id " << e.id << "}";
}
}  // namespace torvane

namespace {

constexpr Exactness exact{};
constexpr Exactness elsewhere{false, true, true};
constexpr Exactness in_device{false, false, true};
constexpr Exactness in_id{false, true, false};

TEST(Exactness, NumbersThatTheWriterWouldWriteDifferently) {
    const struct {
        const char* text;
        bool exact;
    } cases[] = {
        {"12", true},
        {"-5", true},
        {"1.5", true},
        {"0", true},
        {"-0.0", true},
        {"1.0", true},
        {"18446744073709551615", true},  // the largest unsigned integer
        {"-9223372036854775808", true},  // the smallest signed integer
        {"12345678901234567890123", false},
        {"18446744073709551616", false},  // one past the unsigned range
        {"-9223372036854775809", false},
        {"1E2", false},
        {"1e2", false},
        {"-0", false},
        {"1e-400", false},
        {"2.50", false},
        {"0.1e1", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const std::string text = c.text;
        const auto as_id = boot_devices_exactness(R"({"boot_devices":[{"device":"A","id":)" + text + "}]}");
        ASSERT_EQ(as_id.size(), 1u);
        EXPECT_EQ(as_id[0], c.exact ? exact : in_id);
        const auto deep = boot_devices_exactness(R"({"boot_devices":[{"device":"A","id":1,"x":{"y":[)" + text +
                                                 "]}}]}");
        EXPECT_EQ(deep[0], c.exact ? exact : elsewhere);
        const auto outside = boot_devices_exactness(R"({"n":)" + text + R"(,"boot_devices":[{"device":"A","id":1}]})");
        EXPECT_EQ(outside[0], exact) << "what is not sent back does not count";
    }
}

TEST(Exactness, RepeatedMemberNamesAtAnyDepthAndPerEntry) {
    const struct {
        const char* body;
        std::vector<Exactness> entries;
    } cases[] = {
        {R"({"boot_devices":[{"device":"A","id":1,"device":"B"}]})", {in_device}},
        {R"({"boot_devices":[{"device":"A","id":1,"id":2}]})", {in_id}},
        {R"({"boot_devices":[{"device":{"n":1,"n":1},"id":1}]})", {in_device}},
        {R"({"boot_devices":[{"device":"A","id":1,"x":[{"a":{"b":1,"b":2}}]}]})", {elsewhere}},
        {R"({"boot_devices":[{"device":"A","id":1,"x":{"a":1},"y":{"a":1}}]})", {exact}},  // one name per object
        {R"({"boot_devices":[{"device":"A","id":1},{"device":"B","id":1E2},{"device":"C","id":3}]})",
         {exact, in_id, exact}},
        {R"({"boot_devices":[{"device":"A","id":1,"x":1},{"device":"B","id":2}],"boot_devices":[{"device":"C","id":-0}]})",
         {in_id}},  // the reader keeps the last list, and so does this
        {R"({"a":1,"a":2,"boot_devices":[{"device":"A","id":1}]})", {exact}},
        {R"({"boot_devices":[1E2,"x"]})", {elsewhere, exact}},
        {R"({"boot_devices":[]})", {}},
        {R"({"boot_devices":{"device":"A","id":1E2}})", {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(boot_devices_exactness(c.body), c.entries) << c.body;
    }
    EXPECT_THROW(boot_devices_exactness("{\"boot_devices\":[1,"), torvane::Error);
}

}  // namespace
