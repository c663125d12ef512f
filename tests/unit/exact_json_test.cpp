/*
 * Holds the boot device list reader to the exact text of its input. Each case feeds a JSON body to
 * exact_boot_devices and compares the entries that come back, each with its own text and the texts
 * of its "device" and "id", with strings written out by hand. The last test goes the other way:
 * array_text joins such entries, and ObjectText puts the result into a new object beside values
 * that it encodes itself.
 */
#include "client/exact_json.hpp"

#include <gtest/gtest.h>
#include <string>

#include "error.hpp"

using torvane::exact_boot_devices;
using torvane::ExactEntry;

namespace torvane {
// GoogleTest finds this by argument-dependent lookup, so it has to stand in the namespace of
// ExactEntry; inside the unnamed namespace below it would not be used, and a failed comparison
// would print less readably.
void PrintTo(const ExactEntry& e, std::ostream* out) {
    *out << "{text " << e.text << ", device " << e.device << ", id " << e.id << "}";
}
}  // namespace torvane

namespace {

// Every number keeps its own text, as entry, as "id" and deep inside an
// entry, whatever the JSON writer would make of it.
TEST(ExactEntries, NumbersKeepTheirText) {
    for (const char* number : {"12", "-5", "1.5", "0", "-0", "-0.0", "1.0", "18446744073709551615",
                               "-9223372036854775808", "12345678901234567890123", "18446744073709551616",
                               "-9223372036854775809", "1E2", "1e2", "1e-400", "2.50", "0.1e1", "2.5e-3"}) {
        SCOPED_TRACE(number);
        const std::string text = number;
        const auto as_id = exact_boot_devices(R"({"boot_devices":[{"device":"A","id":)" + text + "}]}");
        // An assertion that ends the test, since the next line indexes the first entry.
        ASSERT_EQ(as_id.size(), 1u);
        EXPECT_EQ(as_id[0], (ExactEntry{R"({"device":"A","id":)" + text + "}", R"("A")", text}));
        const auto deep = exact_boot_devices(R"({"boot_devices":[{"device":"A","id":1,"x":{"y":[)" + text + "," + text +
                                             "]}}]}");
        EXPECT_EQ(deep[0].text, R"({"device":"A","id":1,"x":{"y":[)" + text + "," + text + "]}}");
        // Here the number is itself the entry, so it has no members and its text is all there is
        // to compare.
        EXPECT_EQ(exact_boot_devices("{\"boot_devices\":[" + text + "]}")[0].text, text);
    }
}

TEST(ExactEntries, EveryMemberInOrderAndTheLastListAsTheReaderKeepsIt) {
    const struct {
        const char* body;
        std::vector<ExactEntry> entries;
    } cases[] = {
        // Members given twice stay, in order; "device" and "id" are the last
        // of their name, as decoded.
        {R"({"boot_devices":[{"device":"A","id":1,"device":"B","id":{"n":1,"n":2}}]})",
         {{R"({"device":"A","id":1,"device":"B","id":{"n":1,"n":2}})", R"("B")", R"({"n":1,"n":2})"}}},
        // Blanks go; strings keep their text, written by the JSON writer.
        {"{ \"boot_devices\" : [ { \"device\" : \"\\u0041\\t\\u00e9\" , \"id\" : [ true , null , { } , [ ] ] } ] }",
         {{"{\"device\":\"A\\t\xc3\xa9\",\"id\":[true,null,{},[]]}", "\"A\\t\xc3\xa9\"", "[true,null,{},[]]"}}},
        {R"({"boot_devices":[{"device":"A","id":1,"x":1},{"device":"B"}],"boot_devices":[{"id":-0},"x",[1E2]]})",
         {{R"({"id":-0})", "", "-0"}, {R"("x")", "", ""}, {"[1E2]", "", ""}}},
        {R"({"a":{"boot_devices":[1]},"boot_devices":[],"b":[{"device":"A"}]})", {}},
        {R"({"boot_devices":{"device":"A","id":1E2}})", {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(exact_boot_devices(c.body), c.entries) << c.body;
    }
    // A list cut off in the middle is an error, not a list of the entries read so far.
    EXPECT_THROW(exact_boot_devices("{\"boot_devices\":[1,"), torvane::Error);
}

TEST(ObjectText, DecodedValuesBesideTextsAsRead) {
    const std::vector<ExactEntry> entries = {{R"({"id":1E2})", "", "1E2"}, {"-0", "", ""}};
    // add encodes its value, so b gets quotes and nullptr becomes null, while add_text takes
    // finished JSON as it is: 1E2 and -0 must come out unchanged.
    EXPECT_EQ(torvane::ObjectText()
                  .add("a", "b")
                  .add_text("list", torvane::array_text(entries))
                  .add("n", nullptr)
                  .add_text("empty", torvane::array_text({}))
                  .str(),
              R"({"a":"b","list":[{"id":1E2},-0],"n":null,"empty":[]})");
    EXPECT_EQ(torvane::ObjectText().str(), "{}");
}

}  // namespace
