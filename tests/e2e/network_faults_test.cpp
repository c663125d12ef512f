// An iLO that is slow, half-broken or gone: a refused, stalled, dropped or
// oversized answer at every exchange, documents that are not a boot order,
// an iLO that dies after the login and a name lookup that never ends. Each
// ends with one clear line, its status and the terminal as it was.

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "support/scratch_dir.hpp"
#include "torvane_fixture.hpp"

namespace e2e {
namespace {

using namespace std::chrono_literals;

// How to drive a run up to a given exchange: the options and the dialogs
// to confirm with Enter on the way.
struct Road {
    std::vector<std::string> args;
    std::vector<std::string> dialogs;
};

Road road_to(const std::string& exchange) {
    if (exchange == "login") return {{"-a", "get_boot_order"}, {}};
    if (exchange == "get_boot_order") return {{"-a", "get_boot_order"}, {menu}};
    if (exchange == "set_persistent_boot") return {{"-p", "-a", "set_boot_order"}, {menu, device_dialog}};
    if (exchange == "set_one_time_boot") return {{"-a", "set_boot_order"}, {menu, device_dialog}};
    return {{"-a", "press_power_button"}, {menu}};  // press_power_button, logout
}

std::string refusal_of(const std::string& exchange) {
    if (exchange == "login") return "Failed to get token {\"message\":\"simulated failure\"}";
    if (exchange == "logout") return "Failed to logout {\"message\":\"simulated failure\"}";
    if (exchange == "get_boot_order") return "Failed to get boot order";
    if (exchange == "press_power_button") return "Failed to press power button";
    return "Failed to set persistent boot";
}

const std::string tried_as = R"( (tried as user "Administrator", from the default))";

struct FaultRow {
    std::string name;
    std::string exchange;
    ilosim::Fault fault;
    std::string err;  // the whole error line after "torvane: error: ", or a part of it
    bool whole = false;
    int logouts = 1;               // seen by ilo-sim: one after a login, none when the login failed
    std::string kind = "refused";  // of the error document under --json
    bool json = false;
};

bool is_change(const std::string& exchange) { return exchange.starts_with("set_") || exchange == "press_power_button"; }

void PrintTo(const FaultRow& row, std::ostream* out) { *out << row.name; }

ilosim::Fault refused_with(int status) {
    ilosim::Fault fault;
    fault.status = status;
    return fault;
}

std::vector<FaultRow> fault_rows() {
    std::vector<FaultRow> rows;
    for (const char* exchange : ilosim::exchange_names) {
        const std::string x = exchange;
        for (int status : {401, 403, 500, 302}) {
            // A login refused as the iLO refuses a wrong password is told
            // apart, and says whom it tried.
            const bool auth = x == "login" && status < 500 && status != 302;
            const std::string err = refusal_of(x) + (auth ? tried_as : "");
            rows.push_back(
                {x + "_" + std::to_string(status), x, refused_with(status), err, true, 1, auth ? "auth" : "refused"});
        }
        rows.push_back(
            {x + "_stalled", x, fault_with(&ilosim::Fault::stall), "timed out after 10", false, 1, "timeout"});
        rows.push_back({x + "_dropped", x, fault_with(&ilosim::Fault::drop), "failed", false, 1, "connection"});
        rows.push_back({x + "_huge", x, fault_with(&ilosim::Fault::huge), "larger than 1 MiB", false, 1, "answer"});
    }
    rows.push_back({"get_boot_order_drip", "get_boot_order", fault_with(&ilosim::Fault::drip), "timed out after 10",
                    false, 1, "timeout"});
    rows.push_back({"login_malformed", "login", fault_with(&ilosim::Fault::malformed),
                    "answer to the login is not valid JSON", false, 1, "answer"});
    rows.push_back({"get_boot_order_malformed", "get_boot_order", fault_with(&ilosim::Fault::malformed),
                    "not valid JSON", false, 1, "answer"});
    // The same under --json, but for the refusals that only differ by status.
    const std::size_t plain = rows.size();
    for (std::size_t i = 0; i < plain; ++i) {
        if (rows[i].kind == "refused" &&
            (rows[i].name.ends_with("_401") || rows[i].name.ends_with("_403") || rows[i].name.ends_with("_302")))
            continue;
        FaultRow json_row = rows[i];
        json_row.name += "_json";
        json_row.json = true;
        rows.push_back(json_row);
    }
    for (FaultRow& row : rows) {
        if (row.exchange == "login") row.logouts = 0;
    }
    return rows;
}

class FaultTest : public Torvane, public ::testing::WithParamInterface<FaultRow> {};

TEST_P(FaultTest, EndsWithOneClearLine) {
    const FaultRow& row = GetParam();
    ilosim::Config config;
    config.faults[row.exchange] = row.fault;
    start_sim(config);
    Road road = road_to(row.exchange);
    if (row.json) road.args.push_back("--json");
    PtyProcess& torvane = run(road.args);
    for (const std::string& dialog : road.dialogs) {
        ASSERT_TRUE(confirm(torvane, dialog)) << dialog << "\n" << torvane.err();
    }
    EXPECT_EQ(torvane.wait(40s).status, 1);
    // A change sent without its answer whole may have been carried out.
    const bool in_doubt = is_change(row.exchange) && row.kind != "refused";
    const std::string prefix = "torvane: error: ";
    const std::string err = torvane.err();
    const std::string error_line = err.substr(0, err.find('\n') + 1);
    EXPECT_EQ(err, error_line + (in_doubt ? unanswered : ""));
    if (row.whole) {
        EXPECT_EQ(error_line, prefix + row.err + "\n");
    } else {
        EXPECT_EQ(error_line.rfind(prefix, 0), 0u) << err;
        EXPECT_NE(error_line.find(row.err), std::string::npos) << err;
    }
    EXPECT_EQ(count(row.exchange), 1) << "nothing is retried";
    EXPECT_EQ(count("logout"), row.logouts);
    if (row.json) {
        const std::string message = error_line.substr(prefix.size(), error_line.size() - prefix.size() - 1);
        const bool change_sent = is_change(row.exchange) || row.exchange == "logout";  // after a press
        const std::string stage = row.exchange == "login" || row.exchange == "logout" ? row.exchange : "action";
        // The press was done before the logout failed: its own document comes along.
        const json completed = row.exchange == "logout" ? json{{"action", "press_power_button"}, {"pressed", true}}
                                                        : json(nullptr);
        EXPECT_EQ(torvane.out(), error_document(row.kind, stage, message, change_sent, completed));
    } else if (row.exchange == "login") {
        EXPECT_EQ(torvane.out(), "");
    }
    EXPECT_EQ(modes_changed(torvane.modes(), torvane.initial_modes()), "");
}

INSTANTIATE_TEST_SUITE_P(Torvane, FaultTest, ::testing::ValuesIn(fault_rows()),
                         [](const ::testing::TestParamInfo<FaultRow>& info) { return info.param.name; });

// The first failure names the run. A logout refused after the action: the
// error document carries the action's own document, its change made; after
// an unsupported action the document names that, and the refused logout is
// told on standard error only.
TEST_F(Torvane, LogoutRefusedAfterTheAction) {
    const std::string refused = "Failed to logout {\"message\":\"simulated failure\"}";
    const struct {
        std::vector<std::string> args;
        std::string kind, stage, message;
        bool change_sent;
        std::string completed;  // the action of the document under "completed"; "" for none
    } cases[] = {
        {{"-a", "get_boot_order"}, "refused", "logout", refused, false, "get_boot_order"},
        {{"-p", "-a", "set_boot_order", "--device-id", "Boot000A"},
         "refused",
         "logout",
         refused,
         true,
         "set_boot_order"},
        {{"-a", "bogus"}, "usage", "action", "Unsupported action", false, ""},
    };
    for (const auto& c : cases) {
        ilosim::Config config;
        config.faults["logout"] = refused_with(500);
        ilosim::Server& sim = start_sim(config);
        auto args = c.args;
        args.push_back("--json");
        PtyProcess& torvane = run_with(no_terminal(args));
        EXPECT_EQ(torvane.wait().status, 1) << c.args[1];
        const json document = json::parse(torvane.out());
        EXPECT_EQ(document["error"], (json{{"kind", c.kind},
                                           {"stage", c.stage},
                                           {"message", c.message},
                                           {"change_sent", c.change_sent},
                                           {"change_accepted", c.change_sent}}))
            << c.args[1];
        EXPECT_EQ(document.contains("completed"), !c.completed.empty()) << torvane.out();
        if (!c.completed.empty()) {
            EXPECT_EQ(document["completed"]["action"], c.completed);
        }
        if (c.change_sent) {
            EXPECT_EQ(document["completed"]["after"], sim.boot_devices()) << "the change the iLO made";
            EXPECT_EQ(sim.boot_devices()[0]["id"], "Boot000A");
        }
        EXPECT_NE(torvane.err().find("torvane: error: " + refused + "\n"), std::string::npos) << torvane.err();
        EXPECT_EQ(count("logout"), 1);
    }
}

// Answers that are not the boot order a real iLO sends.
TEST_F(Torvane, BadDocumentsAreClearErrors) {
    const struct {
        const char* name;
        std::string body;  // the read's answer
        std::string err_part;
    } cases[] = {
        {"not JSON", "<html>iLO</html>", "not valid JSON"},
        {"not an object", R"([{"device":"USB","id":1}])", "not a JSON object"},
        {"no boot_devices", R"({"devices":[]})", R"(no "boot_devices" list)"},
        {"boot_devices not an array", R"({"boot_devices":{"device":"USB"}})", R"(no "boot_devices" list)"},
        {"entries not objects", R"({"boot_devices":[1,"two"]})", R"(boot device 1 has no "device")"},
        {"entry without device", R"({"boot_devices":[{"device":"A","id":1},{"id":2}]})",
         R"(boot device 2 has no "device")"},
        {"deeply nested", R"({"boot_devices":)" + std::string(5000, '[') + std::string(5000, ']') + "}",
         "nests too deeply"},
    };
    for (const auto& c : cases) {
        ilosim::Config config;
        config.faults["get_boot_order"] = ilosim::Fault{.body = c.body};
        start_sim(config);
        PtyProcess& torvane = run({"-a", "get_boot_order"});
        ASSERT_TRUE(confirm(torvane));
        EXPECT_EQ(torvane.wait().status, 1) << c.name;
        EXPECT_NE(torvane.err().find(c.err_part), std::string::npos) << c.name << ": " << torvane.err();
        EXPECT_EQ(count("logout"), 1);
    }
    // The change checks "id" too, after the dump and before any dialog.
    ilosim::Config config;
    config.faults["get_boot_order"] = ilosim::Fault{.body = R"({"boot_devices":[{"device":"A"}]})"};
    start_sim(config);
    PtyProcess& change = run({"-a", "set_boot_order"});
    ASSERT_TRUE(confirm(change));
    EXPECT_EQ(change.wait().status, 1);
    EXPECT_EQ(change.out(), header + R"({"boot_devices":[{"device":"A"}]})" + "\n");
    EXPECT_NE(change.err().find(R"(boot device 1 has no "device" and "id")"), std::string::npos) << change.err();
    EXPECT_EQ(change.screen().find(device_dialog), std::string::npos);
}

// The iLO stops answering after the login: the run ends within the time
// limit of the exchange plus the short one of the quiet logout.
// The proxy of the environment is the one every connection takes, and the
// message names it (never its password); no_proxy sends the iLO direct.
TEST_F(Torvane, ProxyOfTheEnvironmentIsTakenAndNamed) {
    start_sim();
    auto through_dead_proxy = setup({"-a", "get_boot_order"});
    through_dead_proxy.env["HTTPS_PROXY"] = "http://ops:Pr0xy-pw@127.0.0.1:1";
    PtyProcess& refused = run_with(through_dead_proxy);
    EXPECT_EQ(refused.wait().status, 1);
    EXPECT_NE(refused.err().find("failed through the proxy http://127.0.0.1:1/ (HTTPS_PROXY)"), std::string::npos)
        << refused.err();
    EXPECT_EQ(refused.err().find("Pr0xy-pw"), std::string::npos) << refused.err();
    EXPECT_EQ(count("login"), 0);

    through_dead_proxy.env["no_proxy"] = "127.0.0.1";
    PtyProcess& direct = run_with(through_dead_proxy);
    ASSERT_TRUE(confirm(direct));
    EXPECT_EQ(direct.wait().status, 0) << direct.err();
    EXPECT_EQ(count("login"), 1);
}

TEST_F(Torvane, DeadIloEndsWithinTheLimits) {
    ilosim::Config config;
    config.faults["get_boot_order"] = fault_with(&ilosim::Fault::stall);
    config.faults["logout"] = fault_with(&ilosim::Fault::stall);
    start_sim(config);
    const auto start = std::chrono::steady_clock::now();
    PtyProcess& torvane = run_with(no_terminal({"-a", "get_boot_order"}));
    EXPECT_EQ(torvane.wait(40s).status, 1);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s + 3s + 4s) << "no wait beyond the two limits";
    EXPECT_NE(torvane.err().find("boot-order read"), std::string::npos) << torvane.err();
    EXPECT_EQ(std::count(torvane.err().begin(), torvane.err().end(), '\n'), 1) << "the logout's failure is silent";
    EXPECT_EQ(count("logout"), 1);
}

// A DNS server that never answers: the lookup ends at the time limit, and
// the clean-up does not wait for libcurl's resolver thread after it.
TEST_F(Torvane, StalledNameLookupEndsAtTheTimeLimit) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root for a private mount namespace and port 53";
    // A silent server on the first free loopback address from 127.0.0.77 on
    // (another run of this test may hold one).
    const int dns = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(53);
    int last_octet = 77;
    for (;; ++last_octet) {
        address.sin_addr.s_addr = htonl(0x7f000000 | static_cast<uint32_t>(last_octet));
        if (bind(dns, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) break;
        ASSERT_TRUE(errno == EADDRINUSE && last_octet < 120) << std::strerror(errno);
    }
    const std::string nameserver = "127.0.0." + std::to_string(last_octet);
    const testing_support::ScratchDir scratch;
    const std::string resolv = scratch / "resolv.conf";
    std::ofstream(resolv) << "nameserver " << nameserver << "\noptions timeout:30 attempts:2\n";
    // A chroot or an unprivileged container may refuse a private mount
    // namespace even to root: tried once, as the run below would.
    const std::string probe = "/usr/bin/unshare -m -- /bin/sh -c 'mount --bind \"$0\" /etc/resolv.conf' '" + resolv +
                              "' >/dev/null 2>&1";
    if (std::system(probe.c_str()) != 0) {
        close(dns);
        GTEST_SKIP() << "no private mount namespace here (unshare -m and a bind mount failed)";
    }

    auto settings = setup_without_ilo_url({"-a", "get_boot_order"});
    settings.env["ILO_URL"] = "https://ilo-behind-a-dead-dns.invalid";
    settings.wrapper = {
        "/usr/bin/unshare", "-m", "--", "/bin/sh", "-c", "mount --bind \"$0\" /etc/resolv.conf && exec \"$@\"", resolv};
    PtyProcess& torvane = run_with(settings);
    const auto start = std::chrono::steady_clock::now();
    const Exit exit = torvane.wait(std::chrono::seconds(50));
    const auto took = std::chrono::steady_clock::now() - start;
    close(dns);
    EXPECT_EQ(exit.status, 1) << torvane.err();
    EXPECT_NE(torvane.err().find("login"), std::string::npos) << torvane.err();
    EXPECT_NE(torvane.err().find("timed out"), std::string::npos) << torvane.err();
    EXPECT_LT(took, std::chrono::seconds(20)) << "bounded by the 10-second limit, not by the resolver";
}

}  // namespace
}  // namespace e2e
