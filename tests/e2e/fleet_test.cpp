// A run over many iLOs: --ilo selecting several tables of the settings
// file, each iLO done by a torvane process of its own against a simulator
// of its own; told as JSON Lines or a line each and a summary; its status;
// the bound on runs at once and on one BMC; an interrupt; what it refuses
// before anything is sent; --list-ilos.

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <sys/stat.h>

#include "support/scratch_dir.hpp"
#include "torvane_fixture.hpp"

namespace e2e {
namespace {

namespace fs = std::filesystem;

const std::string usb = "Generic USB Boot";

// The settings file in XDG_CONFIG_HOME of its own: [defaults] with the
// test CA, then a table for each iLO added, in the order added.
class Fleet : public Torvane {
protected:
    void SetUp() override {
        fs::create_directories(dir());
        ::chmod(dir().c_str(), 0700);
    }

    void TearDown() override {
        // No session key or token of any simulator in any output.
        for (const auto& [name, sim] : sims_) {
            std::vector<std::string> keys = sim->redfish_tokens();
            keys.push_back(sim->session_key());
            for (const ilosim::Exchange& exchange : sim->exchanges()) keys.push_back(exchange.auth_token);
            for (const auto& process : runs_) {
                for (const std::string& key : keys) {
                    if (key.empty()) continue;
                    EXPECT_EQ(process->out().find(key), std::string::npos) << name << ": a session key leaked";
                    EXPECT_EQ(process->err().find(key), std::string::npos) << name << ": a session key leaked";
                }
            }
        }
        Torvane::TearDown();
    }

    fs::path dir() const { return scratch_.path() / "torvane"; }

    // A simulator and its iLO's table; `extra`: lines for the table.
    ilosim::Server& add(const std::string& name, ilosim::Config config = {}, const std::string& extra = "",
                        const std::string& cert = "server", const std::string& sim_password = password) {
        config.cert_file = std::string(CERT_DIR) + "/" + cert + ".pem";
        config.key_file = std::string(CERT_DIR) + "/" + cert + ".key";
        config.password = sim_password;
        auto& sim = sims_[name] = std::make_unique<ilosim::Server>(std::move(config));
        table(name, url(name), extra);
        return *sim;
    }
    void table(const std::string& name, const std::string& ilo_url, const std::string& extra = "") {
        tables_ += "\n[ilo." + name + "]\nurl = \"" + ilo_url + "\"\n" + extra;
    }
    std::string url(const std::string& name) const {
        return "https://127.0.0.1:" + std::to_string(sims_.at(name)->port());
    }
    ilosim::Server& sim(const std::string& name) { return *sims_.at(name); }

    void write_config(const std::string& before_tables = "") const {
        std::ofstream(dir() / "config") << "[defaults]\nca_file = \"" << CERT_DIR << "/ca.pem\"\n"
                                        << before_tables << tables_;
        ::chmod((dir() / "config").c_str(), 0600);
    }

    // A run that takes the iLOs from the file, without a terminal; the
    // environment's ILO_PASSWORD for the tables that name no source.
    PtyProcess::Setup fleet(std::vector<std::string> args) const {
        PtyProcess::Setup setup = setup_without_ilo_url(std::move(args));
        setup.env.erase("ILO_CA_FILE");
        setup.env["XDG_CONFIG_HOME"] = scratch_.path().string();
        setup.terminal = false;
        return setup;
    }

    static std::vector<json> documents(const std::string& out) {
        std::vector<json> documents;
        std::istringstream lines(out);
        for (std::string line; std::getline(lines, line);) documents.push_back(json::parse(line));
        return documents;
    }
    static std::vector<std::string> lines(const std::string& out) {
        std::vector<std::string> lines;
        std::istringstream in(out);
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
    // The document of the iLO `name` among them.
    static json of(const std::vector<json>& documents, const std::string& name) {
        for (const json& document : documents)
            if (document.value("ilo", "") == name) return document;
        return nullptr;
    }

    // What the single run's listing says in one line.
    static std::string listing() {
        std::string names;
        for (const json& entry : ilosim::default_boot_devices())
            names += (names.empty() ? "" : ", ") + entry["device"].get<std::string>();
        return "boot order: " + names;
    }

    int connections() const {
        int all = 0;
        for (const auto& [name, sim] : sims_) all += sim->connections();
        return all;
    }

    testing_support::ScratchDir scratch_;
    std::map<std::string, std::unique_ptr<ilosim::Server>> sims_;
    std::string tables_;
};

// One failing, one slow and one untrusted iLO among good ones: each told as
// it ends (the slow one last, the others not held up), then the summary;
// the same as JSON Lines, and nothing else. Nothing reaches the untrusted
// one but a handshake.
TEST_F(Fleet, EachIloAsItEndsThenTheSummary) {
    ilosim::Config slow;
    slow.delay_ms = 800;
    add("slow", slow);
    add("web01");
    add("web02");
    add("failing", {}, "", "server", "another-password");
    add("untrusted", {}, "", "self-signed");
    write_config("\n[groups]\nbad = [\"failing\", \"untrusted\"]\n");
    const std::vector<std::string> args = {"--ilo", "slow,web*,@bad", "--jobs", "5", "-a", "get_boot_order"};

    auto text_run = fleet(args);
    text_run.terminal = true;
    text_run.stderr_on_terminal = true;  // the status line, and the messages
    PtyProcess& text = run_with(text_run);
    EXPECT_EQ(text.wait().status, 1) << text.screen();
    const std::vector<std::string> told = lines(text.out());
    ASSERT_EQ(told.size(), 7u) << text.out();
    EXPECT_EQ(told[4], "slow: " + listing()) << "the slow one ends last";
    for (const std::string name : {"web01", "web02"}) {
        EXPECT_NE(std::find(told.begin(), told.end(), name + ": " + listing()), told.end()) << text.out();
    }
    const std::string untrusted_line = "untrusted: failed (trust): the iLO at 127.0.0.1:" +
                                       std::to_string(sim("untrusted").port()) + " is not trusted: ";
    EXPECT_NE(("\n" + text.out()).find("\nfailing: failed (auth): "), std::string::npos) << text.out();
    EXPECT_NE(("\n" + text.out()).find("\n" + untrusted_line), std::string::npos) << text.out();
    EXPECT_EQ(told[5], "5 iLOs: 3 done (0 changed, 3 unchanged), 2 failed");
    EXPECT_TRUE(told[6] == "failed: failing (auth), untrusted (trust)" ||
                told[6] == "failed: untrusted (trust), failing (auth)")
        << told[6];
    EXPECT_NE(text.screen().find("untrusted: not trusted; run torvane --ilo NAME once alone, on a terminal"),
              std::string::npos)
        << text.screen();
    EXPECT_EQ(text.screen().find("torvane: error: the iLO at"), std::string::npos)
        << "the line on standard output says it; the run's own message is not repeated";
    const std::size_t last_status = text.screen().rfind(" of 5 done, ");
    ASSERT_NE(last_status, std::string::npos) << "a status line while it runs";
    EXPECT_NE(text.screen().find("\r\x1b[K", last_status), std::string::npos) << "and erased at the end";

    for (const auto& [name, sim] : sims_) sim->reset_counters();
    auto json_args = args;
    json_args.push_back("--json");
    PtyProcess& json_lines = run_with(fleet(json_args));
    EXPECT_EQ(json_lines.wait().status, 1) << json_lines.err();
    const std::vector<json> each = documents(json_lines.out());
    ASSERT_EQ(each.size(), 5u) << json_lines.out();
    EXPECT_EQ(each.back()["ilo"], "slow");
    for (const std::string name : {"slow", "web01", "web02"}) {
        EXPECT_EQ(of(each, name)["boot_devices"], ilosim::default_boot_devices()) << name;
        EXPECT_EQ(sim(name).count("login"), 1) << name;
        EXPECT_EQ(sim(name).count("logout"), 1) << name;
    }
    EXPECT_EQ(of(each, "failing")["error"]["kind"], "auth");
    const json untrusted = of(each, "untrusted")["error"];
    EXPECT_EQ(untrusted["kind"], "trust");
    EXPECT_NE(untrusted["message"].get<std::string>().find("run torvane once on a terminal to trust it on first use"),
              std::string::npos)
        << untrusted;
    EXPECT_EQ(sim("untrusted").exchanges().size(), 0u) << "nothing is sent to an untrusted iLO";
    EXPECT_NE(json_lines.err().find("failing: torvane: error: Failed to get token"), std::string::npos)
        << json_lines.err();
}

// The status of the whole: 3 when --check finds a change to make (and
// nothing changes), 0 once made and when nothing is left to make, 4 when a
// press was accepted but not carried out.
TEST_F(Fleet, StatusOfTheWhole) {
    add("web01");
    add("web02");
    ilosim::Config ignores;
    ignores.press_ignored = true;
    add("rf01", ignores, "api = \"redfish\"\n");
    add("rf02", ignores, "api = \"redfish\"\n");
    write_config();
    const std::vector<std::string> change = {"--ilo", "web*", "-p", "-a", "set_boot_order", "--device", usb};
    const auto with = [](std::vector<std::string> args, const std::vector<std::string>& more) {
        args.insert(args.end(), more.begin(), more.end());
        return args;
    };
    const struct {
        std::vector<std::string> args;
        int status;
        std::string web01_line, summary;
    } rows[] = {
        {with(change, {"--check"}), 3, "web01: would make " + usb + " first in the persistent boot order",
         "2 iLOs: 2 done (2 would change, 0 unchanged)"},
        {change, 0, "web01: " + usb + " is now first in the persistent boot order",
         "2 iLOs: 2 done (2 changed, 0 unchanged)"},
        {change, 0, "web01: " + usb + " is first in the persistent boot order already; nothing was sent",
         "2 iLOs: 2 done (0 changed, 2 unchanged)"},
        {{"--ilo", "rf*", "-a", "press_power_button", "--power-state", "off", "--verify", "--wait", "1"},
         4,
         "",
         "2 iLOs: 0 done (0 changed, 0 unchanged), 2 not applied"},
    };
    for (const auto& row : rows) {
        PtyProcess& torvane = run_with(fleet(row.args));
        EXPECT_EQ(torvane.wait().status, row.status) << torvane.out() << torvane.err();
        const std::vector<std::string> told = lines(torvane.out());
        ASSERT_GE(told.size(), 3u) << torvane.out();
        if (!row.web01_line.empty()) {
            EXPECT_NE(std::find(told.begin(), told.end(), row.web01_line), told.end()) << torvane.out();
        }
        EXPECT_EQ(told[2], row.summary) << torvane.out();
        if (row.status == 3) {
            EXPECT_EQ(sim("web01").count("set_persistent_boot") + sim("web02").count("set_persistent_boot"), 0);
        }
    }
    EXPECT_NE(runs_.back()->out().find("\nnot applied: rf0"), std::string::npos) << runs_.back()->out();
    EXPECT_NE(runs_.back()->out().find("rf01: the BMC accepted the press, but the power state is On"),
              std::string::npos)
        << runs_.back()->out();
}

// Two NAMEs of one BMC (its host and port, however written) never run at
// once: the simulator sees one whole run, then the other.
TEST_F(Fleet, TwoNamesOfOneBmcNeverOverlap) {
    ilosim::Config slow;
    slow.delay_ms = 100;
    add("one", slow);
    table("same", "127.0.0.1:" + std::to_string(sim("one").port()) + "/");
    write_config();
    PtyProcess& torvane = run_with(fleet({"--ilo", "one,same", "--jobs", "4", "--json", "-a", "get_boot_order"}));
    EXPECT_EQ(torvane.wait().status, 0) << torvane.err();
    EXPECT_EQ(documents(torvane.out()).size(), 2u);
    std::vector<std::string> names;
    for (const ilosim::Exchange& exchange : sim("one").exchanges()) names.push_back(exchange.name);
    const std::vector<std::string> one_run = {"login", "get_boot_order", "logout"};
    std::vector<std::string> two_runs = one_run;
    two_runs.insert(two_runs.end(), one_run.begin(), one_run.end());
    EXPECT_EQ(names, two_runs);
}

// --jobs bounds the runs at once: each iLO's password command counts the
// others running beside it. ILO_PASSWORD goes to the iLO without a password
// source of its own, never to those that name one (their commands run).
TEST_F(Fleet, JobsBoundsTheRunsAtOnce) {
    const fs::path script = dir() / "count";
    std::ofstream(script) << "#!/bin/sh\nd='" << dir().string() << "'\ntouch \"$d/running.$$\"\n"
                          << "ls \"$d\" | grep -c '^running\\.' >>\"$d/counts\"\nsleep 0.5\nrm \"$d/running.$$\"\n"
                          << "printf '%s\\n' '" << password << "'\n";
    ::chmod(script.c_str(), 0700);
    for (const std::string name : {"a1", "a2", "a3", "a4", "a5"}) {
        add(name, {}, "password_command = [\"" + script.string() + "\"]\n");
    }
    add("plain");
    write_config();
    PtyProcess& torvane = run_with(fleet({"--ilo", "a*,plain", "--jobs", "2", "--json", "-a", "get_boot_order"}));
    EXPECT_EQ(torvane.wait().status, 0) << torvane.err();
    EXPECT_EQ(documents(torvane.out()).size(), 6u);
    std::vector<int> counts;
    std::ifstream in(dir() / "counts");
    for (int count = 0; in >> count;) counts.push_back(count);
    EXPECT_EQ(counts.size(), 5u) << "every table's own password command ran, ILO_PASSWORD or not";
    EXPECT_EQ(*std::max_element(counts.begin(), counts.end()), 2) << "two at once, never more";
}

// Ctrl-C (or SIGTERM) while two changes are in flight: no more runs start,
// the two get the signal and stop as single runs do (logged out, the change
// in doubt told), the others are never contacted and are told as not
// started; status 130, or the end by SIGTERM.
TEST_F(Fleet, InterruptStartsNoMoreAndStopsTheRunsGoing) {
    ilosim::Config stalls;
    stalls.faults["set_persistent_boot"] = fault_with(&ilosim::Fault::stall);
    add("a", stalls);
    add("b", stalls);
    add("c");
    add("d");
    write_config();
    const struct {
        int signal;
        bool json;
    } rows[] = {{SIGINT, true}, {SIGINT, false}, {SIGTERM, true}};
    for (const auto& row : rows) {
        std::vector<std::string> args = {"--ilo", "a,b,c,d",        "--jobs",   "2", "-p",
                                         "-a",    "set_boot_order", "--device", usb};
        if (row.json) args.push_back("--json");
        for (const auto& [name, sim] : sims_) sim->reset_counters();
        PtyProcess& torvane = run_with(fleet(args));
        for (const std::string name : {"a", "b"}) {
            for (int i = 0; i < 500 && sim(name).count("set_persistent_boot") == 0; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            ASSERT_EQ(sim(name).count("set_persistent_boot"), 1) << name;
        }
        torvane.signal(row.signal);
        const Exit exit = torvane.wait();
        if (row.signal == SIGINT) {
            EXPECT_EQ(exit.status, 130) << torvane.err();
        } else {
            EXPECT_EQ(exit.signal, row.signal) << "it ends as a single run does";
        }
        for (const std::string name : {"a", "b"}) {
            EXPECT_EQ(sim(name).count("logout"), 1) << name;
            EXPECT_NE(torvane.err().find(name + ": torvane: the change was sent before the run was stopped and may "
                                                "have been carried out"),
                      std::string::npos)
                << torvane.err();
        }
        EXPECT_EQ(sim("c").connections() + sim("d").connections(), 0) << "the runs not started contact nothing";
        if (row.json) {
            const std::vector<json> each = documents(torvane.out());
            ASSERT_EQ(each.size(), 4u) << torvane.out();
            EXPECT_EQ(of(each, "a")["error"]["kind"], "interrupted");
            EXPECT_EQ(each[2]["ilo"], "c");
            EXPECT_EQ(each[2]["error"]["kind"], "not_started");
            EXPECT_EQ(each[3]["ilo"], "d");
        } else {
            const std::vector<std::string> told = lines(torvane.out());
            ASSERT_EQ(told.size(), 5u) << torvane.out();
            EXPECT_EQ(told[2], "4 iLOs: 0 done (0 changed, 0 unchanged), 2 failed, 2 not started");
            EXPECT_EQ(told[4], "not started: c, d");
            EXPECT_NE(torvane.err().find("torvane: stopped by SIGINT"), std::string::npos) << torvane.err();
        }
    }
}

// What needs a person, or a value that cannot be right, is refused before
// anything is read from an iLO or sent to one: usage errors (status 2)
// and settings errors (status 1), each as one line and, under --json, one
// error document.
TEST_F(Fleet, RefusalsSendNothing) {
    add("web01");
    add("web02");
    write_config("\n[groups]\nweb = [\"web*\"]\n");
    const std::string file = (dir() / "config").string();
    const struct {
        std::vector<std::string> args;
        int status;
        std::string message_start;
        std::map<std::string, std::string> env{};
    } rows[] = {
        {{"--ilo", "web*"}, 2, "a run over many iLOs has no menu: name the action with -a"},
        {{"--ilo", "@web", "-L", "-a", "get_boot_order"}, 2, "-L asks on a terminal"},
        {{"--ilo", "web*", "-p", "-a", "set_boot_order"}, 2, "set_boot_order over many iLOs needs the device named"},
        {{"--ilo", "web*", "-a", "press_power_button"}, 2, "press_power_button over many iLOs needs --power-state"},
        {{"--ilo", "web*", "-a", "press_power_button", "--power-state", "on"},
         2,
         "--power-state needs ILO_API=redfish: the iLO's JSON interface does not show the power state"},
        {{"--ilo", "web*", "--forget-key"}, 2, "--forget-key takes one iLO"},
        {{"--ilo", "web*", "--jobs", "0", "-a", "get_boot_order"}, 2, "--jobs: Value 0 not in range 1 to 256"},
        {{"--list-ilos", "--ilo", "web01"}, 2, "--list-ilos lists the settings file's iLOs and ends"},
        {{"--ilo", "web*,db*", "-a", "get_boot_order"},
         1,
         "--ilo db*: no [ilo.NAME] table of " + file + " matches it (its iLOs are web01, web02)"},
        {{"--ilo", "@db", "-a", "get_boot_order"}, 1, "--ilo @db: " + file + " has no group db in [groups]"},
        {{"--ilo", "web01,,web02", "-a", "get_boot_order"}, 1, "--ilo web01,,web02: an empty NAME"},
        {{"--ilo", "web*", "-a", "get_boot_order"}, 1, "ILO_URL is set (in the environment)", {{"ILO_URL", "web01"}}},
    };
    for (const auto& row : rows) {
        for (const bool json_form : {false, true}) {
            auto args = row.args;
            if (json_form) args.push_back("--json");
            auto setup = fleet(args);
            setup.env.insert(row.env.begin(), row.env.end());
            PtyProcess& torvane = run_with(setup);
            EXPECT_EQ(torvane.wait().status, row.status) << args[1] << " " << torvane.err();
            EXPECT_EQ(torvane.err().rfind("torvane: error: " + row.message_start, 0), 0u) << torvane.err();
            if (json_form) {
                const json error = json::parse(torvane.out())["error"];
                EXPECT_EQ(error["kind"], row.status == 2 ? "usage" : "settings") << torvane.out();
                EXPECT_EQ("torvane: error: " + error["message"].get<std::string>() + "\n", torvane.err());
            } else {
                EXPECT_EQ(torvane.out(), "");
            }
        }
    }
    EXPECT_EQ(connections(), 0) << "nothing was sent anywhere";
}

// --list-ilos names the iLOs a selection selects, or with --json each one's
// url and groups, and logs in nowhere; an --ilo pattern that selects one
// iLO is a single run.
TEST_F(Fleet, ListIlos) {
    add("web01");
    add("web02");
    add("db01");
    write_config("\n[groups]\nrack = [\"web*\"]\ndbs = [\"db01\", \"nothing*\"]\n");
    PtyProcess& all = run_with(fleet({"--list-ilos"}));
    EXPECT_EQ(all.wait().status, 0) << all.err();
    EXPECT_EQ(all.out(), "db01\nweb01\nweb02\n");
    PtyProcess& some = run_with(fleet({"--list-ilos", "@dbs,web02,web0*", "--json"}));
    EXPECT_EQ(some.wait().status, 0) << some.err();
    const json expected = {{{"ilo", "db01"}, {"url", url("db01")}, {"groups", {"dbs"}}},
                           {{"ilo", "web02"}, {"url", url("web02")}, {"groups", {"rack"}}},
                           {{"ilo", "web01"}, {"url", url("web01")}, {"groups", {"rack"}}}};
    EXPECT_EQ(some.out(), expected.dump() + "\n");
    EXPECT_EQ(connections(), 0) << "it logs in nowhere";
    PtyProcess& none = run_with(fleet({"--list-ilos", "app*"}));
    EXPECT_EQ(none.wait().status, 1);
    EXPECT_EQ(none.err().rfind("torvane: error: --list-ilos app*: no [ilo.NAME] table of ", 0), 0u) << none.err();

    PtyProcess& single = run_with(fleet({"--ilo", "db*", "--json", "-a", "get_boot_order"}));
    EXPECT_EQ(single.wait().status, 0) << single.err();
    EXPECT_EQ(json::parse(single.out())["ilo"], "db01");
    EXPECT_EQ(sim("db01").count("login"), 1);
}

// Without ILO_PASSWORD, the iLOs whose tables name no password source share
// one prompt on the terminal, which names them; without a terminal each of
// them fails as a single run does, and the others run.
TEST_F(Fleet, OnePromptForTheIlosWithoutAPasswordSource) {
    const fs::path password_file = dir() / "password";
    std::ofstream(password_file) << password << "\n";
    ::chmod(password_file.c_str(), 0600);
    add("p1");
    add("p2");
    add("filed", {}, "password_file = \"password\"\n");
    write_config();
    auto on_terminal = fleet({"--ilo", "p*,filed", "--json", "-a", "get_boot_order"});
    on_terminal.env.erase("ILO_PASSWORD");
    on_terminal.terminal = true;
    PtyProcess& asked = run_with(on_terminal);
    ASSERT_TRUE(asked.expect_screen("iLO password for p1, p2: ")) << asked.screen();
    asked.type(password + enter);
    EXPECT_EQ(asked.wait().status, 0) << asked.err();
    EXPECT_EQ(documents(asked.out()).size(), 3u);
    EXPECT_EQ(sim("p1").count("logout") + sim("p2").count("logout") + sim("filed").count("logout"), 3);

    auto detached = on_terminal;
    detached.terminal = false;
    PtyProcess& alone = run_with(detached);
    EXPECT_EQ(alone.wait().status, 1) << alone.err();
    const std::vector<json> each = documents(alone.out());
    EXPECT_EQ(of(each, "p1")["error"]["kind"], "settings");
    EXPECT_EQ(of(each, "p2")["error"]["kind"], "settings");
    EXPECT_TRUE(of(each, "filed").contains("boot_devices")) << alone.out();
}

}  // namespace
}  // namespace e2e
