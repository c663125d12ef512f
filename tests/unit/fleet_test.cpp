// The fleet run's pure parts: which iLOs a selection names, and the status
// of the whole from how each run ended.

#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "fleet/selection.hpp"
#include "fleet/status.hpp"
#include "fleet/summary.hpp"
#include "support/error_of.hpp"

using namespace torvane;
using testing_support::error_of;

namespace {

// Checks the decisions behind a run over several iLOs: which names a selection text picks, which
// single status many runs add up to, and how one run's end is classified and told. The selection
// tests share the table that lab() builds in memory, and selected() flattens the answer to one
// string, so that order and duplicates show in a plain comparison. The status tests feed in bare
// numbers and documents, with finished() building the end of a run. "/cfg" is just a name that the
// refusals quote.
IloTables lab() {
    IloTables tables;
    tables.path = "/cfg";
    for (const char* name : {"db01", "db02", "db05", "odd[1]", "web01", "web02"}) {
        IloTable& ilo = tables.ilos.emplace_back();
        ilo.name = name;
    }
    // Each group has its purpose: db0[1-4] leaves out db05, mixed reaches web02 both by name and
    // by web*, and stale matches nothing.
    tables.groups = {{"dbs", {"db0[1-4]"}}, {"mixed", {"web02", "db05", "web*"}}, {"stale", {"app*", "gone"}}};
    return tables;
}

std::string selected(const IloTables& tables, const std::string& selection) {
    std::string names;
    // "--ilo" is the option name that refusals start with. A refusal leaves here as an exception,
    // for error_of to catch.
    for (const IloTable* ilo : fleet::select(tables, selection, "--ilo")) {
        names += (names.empty() ? "" : " ") + ilo->name;
    }
    return names;
}

TEST(FleetSelection, NamesPatternsGroupsEachOnce) {
    const IloTables tables = lab();
    // Order is that of first mention: "web01,@mixed,web01" takes web01, then web02 and db05 from
    // the group; its web* and the last web01 add nothing new.
    const struct {
        std::string selection;
        std::string names;  // or the start of the refusal
    } rows[] = {
        {"", "db01 db02 db05 odd[1] web01 web02"},
        {"web01", "web01"},
        {"web*", "web01 web02"},
        {"db0[1-4],web02", "db01 db02 web02"},
        {"db0?", "db01 db02 db05"},
        {"@mixed", "web02 db05 web01"},
        {"web01,@mixed,web01", "web01 web02 db05"},
        {"odd[1]", "odd[1]"},  // exactly a NAME: that one, though it reads as a pattern
        {"*", "db01 db02 db05 odd[1] web01 web02"},
        {"web03", "--ilo web03: /cfg has no [ilo.web03] table (its iLOs are db01, db02, db05, odd[1], web01, web02)"},
        {"web01,app*", "--ilo app*: no [ilo.NAME] table of /cfg matches it"},
        {"@rack", "--ilo @rack: /cfg has no group rack in [groups] (its groups are dbs, mixed, stale)"},
        {"@stale", "--ilo @stale: the group stale of /cfg (app*, gone) names no iLO of it"},
        {"web01,", "--ilo web01,: an empty NAME"},
        {",web01", "--ilo ,web01: an empty NAME"},
    };
    for (const auto& row : rows) {
        std::string names;
        // When the selection is refused, `names` stays empty and the message is compared instead.
        // A row that gets the wrong kind of outcome fails in either branch, so one column can hold
        // both.
        const std::string message = error_of([&] { names = selected(tables, row.selection); });
        if (message == "(no error)") {
            EXPECT_EQ(names, row.names) << row.selection;
        } else {
            // rfind from position 0 can match only at the start, so this asks whether the message
            // begins with the row's text.
            EXPECT_EQ(message.rfind(row.names, 0), 0u) << row.selection << ": " << message;
        }
    }
    EXPECT_EQ(fleet::groups_of(tables, "db05"), (std::vector<std::string>{"mixed"}));
    EXPECT_EQ(fleet::groups_of(tables, "db01"), (std::vector<std::string>{"dbs"}));
    // web02 matches two entries of mixed, yet the group is listed once.
    EXPECT_EQ(fleet::groups_of(tables, "web02"), (std::vector<std::string>{"mixed"}));
}

// Only what needs the file is a selection: a plain NAME stays a single run
// that reads nothing new.
TEST(FleetSelection, APlainNameIsNoSelection) {
    // The empty text is no selection here, although select() takes it to mean the whole table.
    for (const char* text : {"web01", "ilo-db.example", ""}) EXPECT_FALSE(fleet::is_selection(text)) << text;
    for (const char* text : {"web01,db01", "web*", "db0?", "db0[1-4]", "@rack1"})
        EXPECT_TRUE(fleet::is_selection(text)) << text;
}

// The first of 1, 4, 3 that applies, else 0; 130 after an interrupt.
TEST(FleetStatus, TheFirstThatApplies) {
    // An unlisted status such as 2 or 137 (128 + 9) counts as a failure, hence 1. A run's own 130
    // does too: only the flag makes the whole 130, and then it outranks even a 1.
    const struct {
        std::vector<int> statuses;
        bool interrupted;
        int status;
    } rows[] = {
        {{}, false, 0},           {{0, 0}, false, 0},    {{0, 3}, false, 3},
        {{3, 4, 0}, false, 4},    {{4, 1, 3}, false, 1}, {{0, 2}, false, 1},  // a run's usage error: that run failed
        {{0, 128 + 9}, false, 1},                                             // a run killed
        {{0, 130}, false, 1},     {{0, 0}, true, 130},   {{4, 1}, true, 130},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(fleet::fleet_status(row.statuses, row.interrupted), row.status)
            << ::testing::PrintToString(row.statuses) << (row.interrupted ? " interrupted" : "");
    }
}

fleet::Finished finished(int status, int signal) {
    fleet::Finished finished;
    finished.status = status;
    finished.signal = signal;
    return finished;
}

// Each run's ending, from its status and its document; and a run that left
// no document gets one that says why.
TEST(FleetStatus, EachRunsEnding) {
    using fleet::Ended;
    // Status 0 alone does not tell a change from none; "changed" or "pressed" in the document
    // does. Status 4 outweighs "changed":true.
    const struct {
        int status;
        std::string document;
        Ended ended;
    } rows[] = {
        {0, R"({"action":"get_boot_order","boot_devices":[]})", Ended::unchanged},
        {0, R"({"action":"set_boot_order","changed":false})", Ended::unchanged},
        {0, R"({"action":"set_boot_order","changed":true})", Ended::changed},
        {0, R"({"action":"press_power_button","pressed":true})", Ended::changed},
        {3, R"({"action":"set_boot_order","changed":true,"checked":true})", Ended::changed},
        {4, R"({"action":"set_boot_order","changed":true,"verified":false})", Ended::not_applied},
        {1, R"({"error":{"kind":"auth"}})", Ended::failed},
        {130, R"({"error":{"kind":"interrupted"}})", Ended::failed},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(fleet::ended(row.status, nlohmann::ordered_json::parse(row.document)), row.ended) << row.document;
    }

    // Compared as text, so the order of members counts: the iLO's name comes last.
    const fleet::Told killed = fleet::told("web01", finished(128 + 9, 9), 0, true);
    EXPECT_EQ(killed.ended, Ended::failed);
    EXPECT_EQ(killed.kind, "internal");
    EXPECT_EQ(killed.document,
              R"({"error":{"kind":"internal","stage":"settings","message":"its run was ended by SIGKILL before it )"
              R"(wrote its document; a change it was sending may have been carried out","change_sent":false,)"
              R"("change_accepted":false},"ilo":"web01"})");
    // Status 0 without a document is turned into 1, so it cannot pass for success in the fleet's
    // status.
    const fleet::Told silent = fleet::told("web02", finished(0, 0), 0, false);
    EXPECT_EQ(silent.status, 1) << "a run that told nothing did not do its part";
    EXPECT_EQ(silent.line, "web02: failed (internal): its run ended with status 0 without a document");
}

}  // namespace
