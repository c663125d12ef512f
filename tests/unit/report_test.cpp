// The JSON documents of --json: one golden document per shape, since
// scripts and playbooks read them by member name.

#include "report.hpp"

#include <gtest/gtest.h>

using namespace torvane;

namespace {

const json devices = json::parse(R"([{"device":"USB","id":"Boot000A","x":1},{"device":"Disk","id":7}])");

BootChange change_of(bool persistent, bool sent, std::optional<bool> verified) {
    BootChange change;
    change.before = devices;
    change.chosen = {devices[1]["device"], devices[1]["id"], 1};
    change.persistent = persistent;
    change.body = persistent ? persistent_boot_body(moved_to_top(devices, 1), "key")
                             : one_time_boot_body(change.chosen, "key");
    change.changes = true;
    change.sent = sent;
    change.verified = verified;
    return change;
}

TEST(Report, JsonDocuments) {
    const struct {
        const char* name;
        json document;
        std::string golden;
    } cases[] = {
        {"listing", report::listing_document({{"boot_devices", devices}, {"other", 1}}),
         R"({"action":"get_boot_order","boot_devices":[{"device":"USB","id":"Boot000A","x":1},{"device":"Disk","id":7}]})"},
        {"persistent, verified", report::change_document(change_of(true, true, true)),
         R"({"action":"set_boot_order","mode":"persistent","device":"Disk","id":7,"changed":true,"checked":false,)"
         R"("verified":true,"before":[{"device":"USB","id":"Boot000A","x":1},{"device":"Disk","id":7}],)"
         R"("after":[{"device":"Disk","id":7},{"device":"USB","id":"Boot000A","x":1}]})"},
        {"one-time, checked", report::change_document(change_of(false, false, std::nullopt)),
         R"({"action":"set_boot_order","mode":"one-time","device":"Disk","id":7,"changed":true,"checked":true,)"
         R"("verified":null,"before":[{"device":"USB","id":"Boot000A","x":1},{"device":"Disk","id":7}],)"
         R"("after":[{"device":"USB","id":"Boot000A","x":1},{"device":"Disk","id":7}]})"},
        {"press", report::press_document(), R"({"action":"press_power_button","pressed":true})"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.document.dump(), c.golden) << c.name;
    }
}

}  // namespace
