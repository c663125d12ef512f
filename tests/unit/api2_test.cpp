// The client against the simulated iLO, in process, over real TLS: the exact
// bytes of every body, the cookie, the statuses and the failures.

#include "client/api2.hpp"
#include "client/json_api.hpp"

#include <chrono>
#include <csignal>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <thread>

#include "error.hpp"
#include "interrupt.hpp"
#include "sim/sim_server.hpp"
#include "support/awkward_entries.hpp"
#include "support/error_of.hpp"

using namespace torvane;
using std::chrono::steady_clock;

namespace {

// Checks the client by driving it against a simulator started inside the test and comparing what
// the simulator recorded with what the client returned or threw. The helpers build a simulator
// configuration, a URL from the running simulator's port and a client that logs in as it is
// constructed, so a simulator must exist before its client. Faults set in the configuration or
// later on the running simulator make one named exchange fail, stall or drip. Other tests need no
// connection: they call the decoding, matching and planning functions directly with tables of
// cases. The interrupt tests share recorded signal state, which they clear once the abandoned
// request has thrown.
const std::string cert_dir = CERT_DIR;
// The simulator is configured with this password and client_of logs in with it, so the expected
// login body can be built from the same constant.
const std::string password = "pa55-w0rd-for-tests";

// Leaves the boot devices and faults at their defaults; a test that needs others sets them on the
// returned configuration before it starts the simulator.
ilosim::Config sim_config(const std::string& cert = "server") {
    ilosim::Config config;
    config.cert_file = cert_dir + "/" + cert + ".pem";
    config.key_file = cert_dir + "/" + cert + ".key";
    config.password = password;
    return config;
}

// The port is asked of the running simulator, not fixed here. The host can be replaced because the
// name in the URL is what the certificate is checked against: the TLS test connects as localhost
// this way.
std::string url_of(const ilosim::Server& sim, const std::string& host = "127.0.0.1") {
    return "https://" + host + ":" + std::to_string(sim.port());
}

// A file that cannot be opened gives an empty string, not an error, so a missing certificate shows
// up later as a failed comparison or a refused connection.
std::string file_text(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The test CA in place of the system store.
PeerTrust test_ca() { return PeerTrust{.ca_certificates = file_text(cert_dir + "/ca.pem"), .pins = {}}; }

// The pin make-certs.sh computed with the openssl command line.
std::string pin_of(const std::string& cert) {
    std::string pin = file_text(cert_dir + "/" + cert + ".pin");
    // Drops the line end, which would otherwise become part of the pin. Without a newline, find
    // gives npos and substr keeps the whole text.
    return pin.substr(0, pin.find('\n'));
}

// Password and trust are the parts that tests vary, so that a wrong password or a refused
// certificate can be tried with everything else unchanged.
Connection connection(const std::string& url, const std::string& with_password, const PeerTrust& trust = test_ca()) {
    return {.url = url,
            .credentials = {.user = "Administrator", .user_source = "the default", .password = with_password},
            .trust = trust,
            .proxy = {},
            .waits = {},
            .interface = {}};
}

// The login happens in the constructor, so this throws when the login is refused, and the
// simulator has already recorded one exchange when it returns.
iloApi client_of(const ilosim::Server& sim) { return iloApi(connection(url_of(sim), password)); }

using testing_support::error_of;

const ChangeRequest persistent{.persistent = true};

// The returned function holds a reference to the stream, which therefore has to outlive the call
// it is passed to.
OrderView dump_to(std::ostream& out) {
    return [&out](const BootOrder& order) { out << document_text(order) << "\n"; };
}

// Stands in for the operator at the device dialog: it ignores the preselection and answers with
// the entry at the index. An index past the end throws from at() instead of choosing something
// else.
DeviceDialog pick(std::size_t index) {
    return [index](const std::vector<BootChoice>& tuples, std::optional<std::size_t>) {
        return std::optional(tuples.at(index));
    };
}

TEST(IloApi, SendsEachBodyExactlyAndEndsTheSession) {
    ilosim::Server sim(sim_config());
    iloApi ilo = client_of(sim);
    const std::string key = sim.session_key();
    // An ASSERT, because the bodies expected below are built from this key; with a wrong key they
    // would all mismatch and hide the cause.
    ASSERT_EQ(ilo.session_key(), key);

    const json document = ilo.get_boot_order().document;
    EXPECT_EQ(document["boot_devices"], sim.boot_devices());
    std::ostringstream dump;
    // An empty request means a one-time change. It accounts for two of the six exchanges: its own
    // read of the order, then the change for entry 1.
    ilo.set_boot_order(ChangeRequest{}, dump_to(dump), pick(1));
    ilo.press_momentary();
    ilo.logout();
    EXPECT_FALSE(ilo.session_open());

    const json first = sim.boot_devices()[0];  // unchanged by a one-time boot
    const auto seen = sim.exchanges();
    // Login, read, the change's read, the change, the power button and logout make six. Stopping
    // here on any other count keeps the index into the expected array within bounds.
    ASSERT_EQ(seen.size(), 6u);
    const json& devices = document["boot_devices"];
    // In the order the calls were made. The empty strings are the two GET requests, which have no
    // body; member order counts, since the texts are compared byte for byte.
    const std::string expected[] = {
        R"({"method":"login","user_login":"Administrator","password":")" + password + R"("})",
        "",
        "",  // the change reads the order itself first
        R"({"method":"set_one_time_boot","device":"UEFI Target","uefi_device":)" + devices[1]["device"].dump() +
            R"(,"uefi_device_id":)" + devices[1]["id"].dump() + R"(,"session_key":")" + key + R"("})",
        R"({"method":"press_power_button","session_key":")" + key + R"("})",
        R"({"method":"logout","session_key":")" + key + R"("})",
    };
    for (std::size_t i = 0; i < seen.size(); ++i) {
        EXPECT_EQ(seen[i].body, expected[i]) << seen[i].name;
        EXPECT_EQ(seen[i].status, 200) << seen[i].name;
        if (!seen[i].body.empty()) {
            EXPECT_EQ(seen[i].content_type, "application/json");
        }
    }
    // With no body to carry the session key, a read has to identify its session through the
    // cookie.
    for (const auto& read : {seen[1], seen[2]}) {
        EXPECT_EQ(read.method, "GET");
        EXPECT_NE(read.cookie.find(key), std::string::npos) << "the read rests on the session cookie";
    }
    // The dump comes from the change's own read, yet it must equal the document read earlier,
    // because nothing altered the order between the two.
    EXPECT_EQ(dump.str(), document.dump() + "\n");
    EXPECT_EQ(sim.one_time_boot()["uefi_device"], devices[1]["device"]);
    EXPECT_FALSE(sim.power_on());
    EXPECT_EQ(sim.connections(), 1) << "one connection for the whole session";
    // Once the session has ended, the client refuses by itself with this message.
    EXPECT_EQ(error_of([&] { ilo.get_boot_order(); }), "the iLO session is already closed");
}

TEST(IloApi, PersistentChangeSendsEveryEntryAsRead) {
    auto config = sim_config();
    config.boot_devices = ilosim::load_boot_devices(std::string(FIXTURE_DIR) + "/extra-members.json");
    ilosim::Server sim(config);
    iloApi ilo = client_of(sim);
    // Copied before the change, because the simulator applies it to its own list and the expected
    // order has to be built from the old one.
    const json before = sim.boot_devices();
    ASSERT_GE(before.size(), 3u);
    std::ostringstream dump;
    ilo.set_boot_order(persistent, dump_to(dump), pick(2));

    // The chosen entry goes first and the others keep their relative order: choosing 2 out of 0,
    // 1, 2, 3 gives 2, 0, 1, 3.
    json expected = json::array({before[2]});
    for (std::size_t i = 0; i < before.size(); ++i)
        if (i != 2) expected.push_back(before[i]);
    const json body = json::parse(sim.exchanges().back().body);
    // No logout has been made yet, so the last exchange is the change itself.
    EXPECT_EQ(sim.exchanges().back().body,
              json({{"method", "set_persistent_boot"}, {"boot_devices", expected}, {"session_key", sim.session_key()}})
                  .dump());
    EXPECT_EQ(body["boot_devices"].dump(), expected.dump()) << "members, order and values unchanged";
    EXPECT_EQ(sim.boot_devices(), expected);
}

// The planning step of a change, on the entries as read: numbers the JSON
// writer would spell otherwise and members given twice go back to the iLO
// exactly as read, and the dump shows them so.
TEST(PlanBootChange, BodyAndWhetherItIsSent) {
    std::stringstream text;
    text << std::ifstream(std::string(FIXTURE_DIR) + "/awkward-numbers.json").rdbuf();
    // The order is held twice: decoded, for looking at its values, and as the exact text of its
    // entries, for sending and dumping. Decoding alone would lose the spelling of numbers such as
    // 1E2 or -0 and one of two members with the same name.
    const BootOrder order{decode_object(text.str(), "boot order"), exact_boot_devices(text.str())};
    const auto& e = testing_support::awkward_entries;
    EXPECT_EQ(document_text(order),
              R"({"boot_devices":[)" + e[0] + "," + e[1] + "," + e[2] + "," + e[3] + "," + e[4] + "]}");

    const json token = "key-1";
    const std::string persistent_start = R"({"method":"set_persistent_boot","boot_devices":[)";
    const std::string moved_3 = persistent_start + e[3] + "," + e[0] + "," + e[1] + "," + e[2] + "," + e[4] + "]";
    // Positions {3, 2} put e[3] and then e[2] in front, in the order asked for, followed by the
    // untouched 0, 1 and 4.
    const std::string moved_3_2 = persistent_start + e[3] + "," + e[2] + "," + e[0] + "," + e[1] + "," + e[4] + "]";
    const std::string unmoved = persistent_start + e[0] + "," + e[1] + "," + e[2] + "," + e[3] + "," + e[4] + "]";
    const std::string one_time_start = R"({"method":"set_one_time_boot","device":"UEFI Target","uefi_device":)";
    // This id is too large for a 64-bit integer. Parsed to a double and written again it would
    // come out in exponent form and no longer name the same entry, so the body must carry its
    // original digits.
    const std::string nic = one_time_start + R"("Embedded NIC","uefi_device_id":12345678901234567890123)";
    const std::string spare = one_time_start + R"("Spare","uefi_device_id":18446744073709551616)";
    const std::string usb = one_time_start + R"("Generic USB Boot","uefi_device_id":"Boot000A")";
    const std::vector<std::string> ids_3_2 = {"Boot0000", "Boot0003"};
    const struct {
        const char* name;
        ChangeRequest request;
        // Already resolved from a dialog choice or from ids; several positions occur just in the
        // rows that give a whole order.
        std::vector<std::size_t> positions;
        std::string body;  // but for its session key
        // Two separate answers: whether the plan would alter anything, and whether it is sent.
        // They differ both ways: a check that would change something is not sent, while a dialog
        // choice of the first entry changes nothing and is.
        bool changes, send;
    } cases[] = {
        {"persistent", {.persistent = true}, {3}, moved_3, true, true},
        // Chosen in the dialog, the first entry is sent as it stands.
        {"persistent, first already", {.persistent = true}, {0}, unmoved, false, true},
        {"one-time", {}, {1}, nic, true, true},
        {"one-time, last", {}, {4}, spare, true, true},
        {"one-time of the first entry", {.device = "Generic USB Boot"}, {0}, usb, true, true},
        // A script that names the device first already writes nothing.
        {"named, first already", {.persistent = true, .device = "Generic USB Boot"}, {0}, unmoved, false, false},
        {"named by id, first already", {.persistent = true, .device_id = "Boot000A"}, {0}, unmoved, false, false},
        {"named", {.persistent = true, .device_id = "Boot0000"}, {3}, moved_3, true, true},
        {"checked", {.persistent = true, .check = true}, {3}, moved_3, true, false},
        {"checked one-time", {.check = true}, {1}, nic, true, false},
        // A whole order: the entries it lists first, the rest as they were.
        {"order", {.persistent = true, .order = ids_3_2}, {3, 2}, moved_3_2, true, true},
        {"order of one", {.persistent = true, .order = {"Boot0000"}}, {3}, moved_3, true, true},
        {"order, checked", {.persistent = true, .order = ids_3_2, .check = true}, {3, 2}, moved_3_2, true, false},
        // The order starts so already: nothing is sent, however long the rest.
        {"order, in place",
         {.persistent = true, .order = {"Boot000A", "12345678901234567890123"}},
         {0, 1},
         unmoved,
         false,
         false},
        // The first in place, the second not: a change.
        {"order, half in place",
         {.persistent = true, .order = {"Boot000A", "Boot0003"}},
         {0, 2},
         persistent_start + e[0] + "," + e[2] + "," + e[1] + "," + e[3] + "," + e[4] + "]",
         true,
         true},
    };
    for (const auto& c : cases) {
        const BootPlan plan = plan_boot_change(order, c.positions, c.request, token);
        // The session key closes the body in every row, so the table leaves it out and it is added
        // here.
        EXPECT_EQ(plan.body, c.body + R"(,"session_key":"key-1"})") << c.name;
        EXPECT_EQ(plan.changes, c.changes) << c.name;
        EXPECT_EQ(change_to_send(c.request, plan.changes), c.send) << c.name;
    }
}

// --order turns ids into positions, or refuses with what the iLO has; the
// entries it names go to the front in its order, the others keep theirs.
TEST(BootOrderOption, IdsBecomePositionsOrAreRefused) {
    // Holds one id that is a number and one id that two entries share, so that matching by text
    // and the handling of duplicates both show.
    const json document = json::parse(R"({"boot_devices":[{"device":"Disk","id":"Boot0001"},)"
                                      R"({"device":"USB","id":7},{"device":"NIC","id":"Boot0002"},)"
                                      R"({"device":"Disk","id":"Boot0001"}]})");
    const std::vector<BootChoice> tuples = boot_tuples(document);
    const struct {
        std::vector<std::string> ids;
        // Follows the order of the ids given, not that of the list: Boot0002, Boot0001 gives {2,
        // 0}. Boot0001 also stands at position 3, and the first entry that has it is taken.
        std::vector<std::size_t> positions;
    } found[] = {
        {{}, {}},
        {{"Boot0002", "Boot0001"}, {2, 0}},
        {{"7"}, {1}},  // an id that is no string, as its JSON text
        {{"Boot0001", "7", "Boot0002"}, {0, 1, 2}},
    };
    for (const auto& f : found) {
        EXPECT_EQ(order_positions(tuples, f.ids), f.positions) << ::testing::PrintToString(f.ids);
    }
    // Every refusal ends with the full list, the repeated id included, so that the operator sees
    // what can be named.
    const std::string listed =
        R"(; nothing was changed; the iLO lists "Disk" (Boot0001), "USB" (7), "NIC" (Boot0002), "Disk" (Boot0001))";
    // Matching is exact: other letter case, added quotes and an empty id match nothing. An id
    // given twice is refused as well, since an entry cannot be moved to two places.
    const struct {
        std::vector<std::string> ids;
        std::string message;
    } refused[] = {
        {{"Boot0002", "boot0001"}, R"(--order: no boot device has the id "boot0001")" + listed},
        {{"\"Boot0002\""}, R"(--order: no boot device has the id ""Boot0002"")" + listed},
        {{""}, R"(--order: no boot device has the id "")" + listed},
        {{"Boot0001", "Boot0002", "Boot0001"}, R"(--order: the id "Boot0001" is given twice)" + listed},
    };
    for (const auto& r : refused) {
        EXPECT_EQ(error_of([&] { order_positions(tuples, r.ids); }), r.message);
    }
    // With a one-time change there is no order to set; with a device
    // named besides, two answers.
    const ChangeRequest once{.order = {"Boot0002"}};
    // The check takes the request alone, so options that contradict each other can be refused
    // without a list from the iLO.
    EXPECT_EQ(error_of([&] { check_change_request(once); }),
              "--order sets the persistent boot order: it needs --persist (-p), not a one-time change; nothing was "
              "changed");
    const ChangeRequest and_device{.persistent = true, .device_id = "7", .order = {"Boot0002"}};
    EXPECT_EQ(error_of([&] { check_change_request(and_device); }),
              "--order names every entry it moves: leave out --device and --device-id; nothing was changed");
}

TEST(BootOrderOption, MovesThoseEntriesToTheFront) {
    const json devices = json::parse(
        R"([{"device":"A","id":1},{"device":"B","id":2,"x":{"y":[1]}},{"device":"C","id":3},{"device":"B","id":4}])");
    const struct {
        std::vector<std::size_t> positions;
        std::vector<int> ids;
    } cases[] = {
        {{}, {1, 2, 3, 4}},     {{2}, {3, 1, 2, 4}},
        {{3, 1}, {4, 2, 1, 3}},  // the second "B" first: by position, not by name
        {{0, 1}, {1, 2, 3, 4}}, {{3, 2, 1, 0}, {4, 3, 2, 1}},
        {{2, 9}, {3, 1, 2, 4}},  // past the end: left out
    };
    for (const auto& c : cases) {
        std::vector<int> ids;
        // The ids are unique here although the name "B" is not, so they show which of the two
        // entries moved.
        for (const json& entry : moved_to_front(devices, c.positions)) ids.push_back(entry["id"]);
        EXPECT_EQ(ids, c.ids) << ::testing::PrintToString(c.positions);
    }
    // Positions {3, 1} place the old entry 1 second; its nested member has to survive the move.
    EXPECT_EQ(moved_to_front(devices, {3, 1})[1].dump(), devices[1].dump()) << "each entry as it was";
    EXPECT_EQ(moved_to_front(json::array(), {}), json::array());
}

TEST(IloApi, LoginWithoutKeySendsNullLater) {
    auto config = sim_config();
    config.omit_session_key = true;
    ilosim::Server sim(config);
    iloApi ilo = client_of(sim);
    // A login answer without a key leaves null in the client, not an empty string or an error.
    EXPECT_TRUE(ilo.session_key().is_null());
    EXPECT_THROW(ilo.press_momentary(), Error);  // the simulator wants a key
    // The refused request is still recorded by the simulator, which shows that the member is sent
    // as null and not left out.
    EXPECT_EQ(sim.exchanges().back().body, R"({"method":"press_power_button","session_key":null})");
}

TEST(IloApi, RefusedExchangesFailWithTheirOwnMessage) {
    ilosim::Server sim(sim_config());
    iloApi ilo = client_of(sim);
    // All rows run on one client, and an accepted change stays noted in it. The row that ends with
    // an accepted change therefore has to be last.
    const struct {
        std::string exchange, message;
        std::function<void()> call;
        bool accepted;  // a change accepted so far, whatever failed after
    } cases[] = {
        {"get_boot_order", "Failed to get boot order", [&] { ilo.get_boot_order(); }, false},
        {"set_persistent_boot", "Failed to set persistent boot",
         [&] {
             std::ostringstream out;
             ilo.set_boot_order(persistent, dump_to(out), pick(0));
         },
         false},
        {"set_one_time_boot", "Failed to set persistent boot",
         [&] {
             std::ostringstream out;
             ilo.set_boot_order(ChangeRequest{}, dump_to(out), pick(0));
         },
         false},
        {"press_power_button", "Failed to press power button", [&] { ilo.press_momentary(); }, false},
        // Under --verify the read-back's failure follows a change accepted.
        {"get_boot_order", "the iLO accepted the change, but it could not be verified: Failed to get boot order",
         [&] {
             std::ostringstream out;
             const ChangeRequest verified{.persistent = true, .verify = true};
             // The loop has just set the fault for this exchange, which would already fail the
             // read before the change. It is lifted here so that the dialog is reached.
             sim.set_fault("get_boot_order", ilosim::Fault{});
             // The dialog runs after the first read and before the change is sent. Setting the
             // fault inside it lets that read and the change succeed and makes the read-back fail.
             const DeviceDialog refuse_the_read_back = [&](const std::vector<BootChoice>& tuples,
                                                           std::optional<std::size_t>) {
                 sim.set_fault("get_boot_order", ilosim::Fault{.status = 500});
                 return std::optional(tuples.at(1));
             };
             ilo.set_boot_order(verified, dump_to(out), refuse_the_read_back);
         },
         true},
    };
    for (const auto& c : cases) {
        sim.set_fault(c.exchange, ilosim::Fault{.status = 500});
        EXPECT_EQ(error_of(c.call), c.message) << c.exchange;
        EXPECT_EQ(ilo.change_accepted(), c.accepted) << c.message;
        // Without this the read fault would last into the following rows, whose changes read the
        // order first and would fail there with the wrong message.
        sim.set_fault(c.exchange, ilosim::Fault{});
    }
    EXPECT_TRUE(ilo.change_sent());
}

TEST(IloApi, LoginFailureCarriesTheWholeBody) {
    for (int status : {401, 403, 302}) {
        auto config = sim_config();
        config.faults["login"] = ilosim::Fault{.status = status};
        ilosim::Server sim(config);
        // Constructing the client is enough to provoke the failure, because the constructor logs
        // in.
        const std::string message = error_of([&] { client_of(sim); });
        // A wrong user or password (401, 403) says whom the login tried.
        const std::string tried = status == 302 ? "" : R"( (tried as user "Administrator", from the default))";
        EXPECT_EQ(message, "Failed to get token {\"message\":\"simulated failure\"}" + tried) << status;
        EXPECT_EQ(sim.count("login"), 1) << "a redirect is not followed";
    }
    ilosim::Server sim(sim_config());
    // No fault is set this time: the simulator itself refuses the password. Its wording is left
    // open, so the comparison covers the start of the message.
    const std::string wrong = error_of([&] { iloApi(connection(url_of(sim), "wrong")); });
    EXPECT_EQ(wrong.rfind("Failed to get token {", 0), 0u) << wrong;
}

TEST(IloApi, TextTheJsonWriterRefusesIsNeitherSentNorQuoted) {
    ilosim::Server sim(sim_config());
    // The byte 0xff cannot occur in UTF-8. The literal is split after it because the digits 55
    // would otherwise be read as part of the hexadecimal escape.
    const std::string message = error_of([&] {
        iloApi(connection(url_of(sim),
                          "pa\xff"
                          "55"));
    });
    EXPECT_EQ(message, "a request holds text that is not UTF-8 and cannot be sent as JSON; nothing was sent");
    EXPECT_EQ(sim.count("login"), 0);
}

TEST(IloApi, LogoutRefusedStillEndsTheSession) {
    ilosim::Server sim(sim_config());
    iloApi ilo = client_of(sim);
    // Set after the login, so that the session is open and the logout alone is refused.
    sim.set_fault("logout", ilosim::Fault{.status = 500});
    EXPECT_EQ(error_of([&] { ilo.logout(); }), "Failed to logout {\"message\":\"simulated failure\"}");
    EXPECT_FALSE(ilo.session_open());
}

TEST(IloApi, BadAnswersAreErrors) {
    ilosim::Fault malformed, huge, dropped;
    malformed.malformed = true;
    huge.huge = true;
    dropped.drop = true;
    const std::pair<const ilosim::Fault*, std::string> cases[] = {
        {&malformed, "not valid JSON"},
        {&huge, "larger than 1 MiB"},
        {&dropped, "failed"},
    };
    for (const auto& [fault, message_part] : cases) {
        // Each row gets its own simulator and client, so a connection broken by one fault cannot
        // affect the next row. The login has no fault and succeeds.
        auto config = sim_config();
        config.faults["get_boot_order"] = *fault;
        ilosim::Server sim(config);
        iloApi ilo = client_of(sim);
        const std::string message = error_of([&] { ilo.get_boot_order(); });
        EXPECT_NE(message.find(message_part), std::string::npos) << message;
    }
}

TEST(IloApi, TlsIsVerified) {
    using Reason = PeerNotTrusted::Reason;
    // Several pins are alternatives: the self-signed certificate matches the second one, and that
    // is enough. The empty CA text shows that no authority is needed then.
    const PeerTrust pinned_rsa{.ca_certificates = "", .pins = {pin_of("server"), pin_of("rsa-self-signed")}};
    const struct {
        std::string cert, host;
        PeerTrust trust;
        std::optional<Reason> refused;  // nullopt: the login goes through
    } cases[] = {
        {"untrusted", "127.0.0.1", test_ca(), Reason::certificate},
        {"wronghost", "127.0.0.1", test_ca(), Reason::host_name},
        {"expired", "127.0.0.1", test_ca(), Reason::certificate},
        {"server", "localhost", test_ca(), std::nullopt},  // the certificate names localhost too
        // A pin trusts a self-signed certificate for another name, and only
        // the key it names; the CA file is not consulted.
        {"rsa-self-signed", "127.0.0.1", pinned_rsa, std::nullopt},
        {"untrusted", "127.0.0.1", pinned_rsa, Reason::pin},
        {"server", "127.0.0.1", PeerTrust{test_ca().ca_certificates, {pin_of("untrusted")}}, Reason::pin},
    };
    for (const auto& c : cases) {
        ilosim::Server sim(sim_config(c.cert));
        try {
            const iloApi trusted(connection(url_of(sim, c.host), password, c.trust));
            EXPECT_FALSE(c.refused) << c.cert << " was trusted";
            EXPECT_EQ(sim.count("login"), 1);
        } catch (const PeerNotTrusted& refused) {
            // Has to stop the test when no refusal was expected, because the next line
            // dereferences the optional.
            ASSERT_TRUE(c.refused) << c.cert << ": " << refused.what();
            EXPECT_EQ(refused.reason, *c.refused) << c.cert << ": " << refused.what();
            // The error carries the certificate the server presented, so a caller can show it or
            // derive a pin from it.
            EXPECT_EQ(refused.certificate_pem, file_text(cert_dir + "/" + c.cert + ".pem")) << c.cert;
            EXPECT_EQ(sim.count("login"), 0) << c.cert << ": nothing sent before TLS is verified";
        }
    }
}

TEST(IloApi, StalledExchangeEndsAtTheTimeLimit) {
    auto config = sim_config();
    config.faults["get_boot_order"] = ilosim::Fault{.drip = true};
    ilosim::Server sim(config);
    iloApi ilo = client_of(sim);
    const auto start = steady_clock::now();
    const std::string message = error_of([&] { ilo.get_boot_order(); });
    const auto took = steady_clock::now() - start;
    EXPECT_NE(message.find("failed"), std::string::npos) << message;
    // Bytes keep arriving, so a limit on idle time alone would not end this request. The lower
    // bound shows that the client waited for its overall limit and did not fail early for another
    // reason.
    EXPECT_GE(took, std::chrono::milliseconds(9'500)) << "a slow drip is bounded as a whole";
    EXPECT_LT(took, std::chrono::seconds(30));
}

TEST(IloApi, InterruptAbandonsTheRequestAndAllowsALogout) {
    auto config = sim_config();
    config.faults["get_boot_order"] = ilosim::Fault{.stall = true};
    ilosim::Server sim(config);
    iloApi ilo = client_of(sim);
    interrupt::install();
    // The delay gives the request time to reach the stalled simulator. The signal is recorded
    // directly and not raised, so the test process receives none.
    std::thread interrupter([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        interrupt::record(SIGINT);
    });
    const auto start = steady_clock::now();
    EXPECT_THROW(ilo.get_boot_order(), interrupt::Interrupted);
    // A thread still joinable when destroyed ends the process. The check above is an EXPECT, so
    // this line is reached even when it fails.
    interrupter.join();
    EXPECT_LT(steady_clock::now() - start, std::chrono::seconds(5));
    // The recorded signal must be gone before the logout, which would otherwise run with an
    // interrupt still pending.
    interrupt::clear();
    ilo.logout();
    EXPECT_EQ(sim.count("logout"), 1);
}

TEST(IloApi, QuietLogoutIsOnceShortAndSilent) {
    // After an abandoned request its connection is gone: the quiet logout
    // opens a new one with the same key.
    auto config = sim_config();
    config.faults["press_power_button"] = ilosim::Fault{.stall = true};
    ilosim::Server sim(config);
    iloApi ilo = client_of(sim);
    interrupt::install();
    std::thread interrupter([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        interrupt::record(SIGTERM);
    });
    EXPECT_THROW(ilo.press_momentary(), interrupt::Interrupted);
    interrupter.join();
    // The request went out and its answer never came, so the client cannot tell whether the button
    // was pressed.
    EXPECT_TRUE(ilo.change_in_doubt());
    interrupt::clear();
    ilo.logout_quietly();
    // The second call finds the session already ended and sends nothing, which the count of one
    // below confirms.
    ilo.logout_quietly();
    EXPECT_EQ(sim.count("logout"), 1);
    EXPECT_EQ(sim.state()["sessions"], 0) << "the logout carried the session's key";
    // One connection carried the login and the abandoned request, the other the logout.
    EXPECT_EQ(sim.connections(), 2);

    // A logout that is never answered gives up at its own short limit.
    ilosim::Server dead(sim_config());
    iloApi other = client_of(dead);
    dead.set_fault("logout", ilosim::Fault{.stall = true});
    const auto start = steady_clock::now();
    other.logout_quietly();
    const auto took = steady_clock::now() - start;
    // Allows 100 ms for timer inaccuracy. The upper bound is the ordinary request limit, which
    // shows that the quiet logout uses a shorter one.
    EXPECT_GE(took, std::chrono::milliseconds(quiet_logout_limit_ms - 100));
    EXPECT_LT(took, std::chrono::milliseconds(HttpsSession::time_limit_ms));
    EXPECT_FALSE(other.session_open());
    EXPECT_EQ(dead.count("logout"), 1);
}

TEST(Decoding, RefusesWhatIsNotABootOrder) {
    const std::string deep(100'000, '[');
    // The rows fail at different stages: syntax, the type of the top level, depth and number
    // range. The last is well-formed JSON, refused for its 71 levels, the object and 70 arrays.
    const struct {
        std::string body, message_part;
    } cases[] = {
        {"not json", "not valid JSON"},
        {"[1,2]", "not a JSON object"},
        {deep, "nests too deeply"},
        {R"({"boot_devices":[{"device":1e999,"id":1}]})", "number out of range"},  // found by fuzzing
        {"{\"a\":" + std::string(70, '[') + std::string(70, ']') + "}", "nests too deeply"},
    };
    for (const auto& c : cases) {
        EXPECT_NE(error_of([&] { decode_object(c.body, "boot order"); }).find(c.message_part), std::string::npos)
            << c.message_part;
    }
    // Members keep the order they were read in; sorting them would give "a" first.
    EXPECT_EQ(decode_object(R"({"b":1,"a":2})", "x").dump(), R"({"b":1,"a":2})");

    // All of these are valid JSON objects, so decoding lets them through and boot_tuples has to
    // refuse them: no list, a list that is no array, an entry that is no object, and entries
    // lacking an id or a name.
    const std::string bad_documents[] = {R"({})", R"({"boot_devices":{}})", R"({"boot_devices":[1]})",
                                         R"({"boot_devices":[{"id":1}]})", R"({"boot_devices":[{"device":"x"}]})"};
    for (const auto& text : bad_documents) {
        EXPECT_THROW(boot_tuples(json::parse(text)), Error) << text;
    }
}

TEST(MovedToTop, MovesTheEntryAtThePositionChosen) {
    // Two entries named "B": the one picked moves, not the first of the name.
    const json devices = json::parse(
        R"([{"device":"A","id":1},{"device":"B","id":2,"x":{"y":[1]}},{"device":"C","id":3},{"device":"B","id":4}])");
    const struct {
        // Position 3 gives 4, 1, 2, 3: the entry is taken out and put in front, not swapped with
        // the first, which would give 4, 2, 3, 1.
        std::size_t position;
        std::vector<int> ids;
    } cases[] = {
        {0, {1, 2, 3, 4}}, {1, {2, 1, 3, 4}}, {3, {4, 1, 2, 3}}, {4, {1, 2, 3, 4}},  // past the end: nothing moves
    };
    for (const auto& c : cases) {
        std::vector<int> ids;
        for (const json& entry : moved_to_top(devices, c.position)) ids.push_back(entry["id"]);
        EXPECT_EQ(ids, c.ids) << c.position;
    }
    EXPECT_EQ(moved_to_top(devices, 1)[0].dump(), devices[1].dump());
    // Position 0 is already past the end of an empty list, so the list comes back empty.
    EXPECT_EQ(moved_to_top(json::array(), 0), json::array());
}

TEST(PreselectedDevice, MatchesExactlyOrRefuses) {
    // The ids are a string, a number and an object, and two entries share the name Disk, so a name
    // alone is not always enough to choose one.
    const json document = json::parse(R"({"boot_devices":[{"device":"Disk","id":"Boot0001"},)"
                                      R"({"device":"USB","id":7},{"device":"Disk","id":{"n":2}}]})");
    const std::vector<BootChoice> tuples = boot_tuples(document);
    using Text = std::optional<std::string>;
    const struct {
        Text name, id;
        std::optional<std::size_t> position;  // nullopt: no preselection
    } matches[] = {
        {std::nullopt, std::nullopt, std::nullopt},
        {"USB", std::nullopt, 1},
        {std::nullopt, "Boot0001", 0},  // a string id as its text
        {std::nullopt, "7", 1},         // any other id as its JSON text
        {std::nullopt, R"({"n":2})", 2},
        {"Disk", R"({"n":2})", 2},  // both given: the entry that has both
    };
    for (const auto& m : matches) {
        EXPECT_EQ(preselected_device(tuples, m.name, m.id), m.position) << m.name.value_or("-") << m.id.value_or("-");
    }
    // Each name and id as the options take them, so that the operator can pick one.
    const std::string listed = R"(the iLO lists "Disk" (Boot0001), "USB" (7), "Disk" ({"n":2}))";
    // Neither case nor a prefix is forgiven. USB with Boot0001 is refused although both exist,
    // because they belong to different entries. Disk alone fits two entries, so the message lists
    // just the ids that tell them apart.
    const struct {
        Text name, id;
        std::string message;
    } refusals[] = {
        {"disk", std::nullopt, R"(no boot device matches --device "disk"; nothing was changed; )" + listed},
        {"Dis", std::nullopt, R"(no boot device matches --device "Dis"; nothing was changed; )" + listed},
        {std::nullopt, "\"Boot0001\"",
         R"(no boot device matches --device-id ""Boot0001""; nothing was changed; )" + listed},
        {"USB", "Boot0001",
         R"(no boot device matches --device "USB" with --device-id "Boot0001"; nothing was changed; )" + listed},
        // A name that several entries share names none of them.
        {"Disk", std::nullopt,
         R"(--device "Disk": 2 boot devices have that name; nothing was changed; name one with --device-id: )"
         R"(Boot0001, {"n":2})"},
    };
    for (const auto& r : refusals) {
        EXPECT_EQ(error_of([&] { preselected_device(tuples, r.name, r.id); }), r.message);
    }
}

}  // namespace
