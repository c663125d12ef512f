// The simulated iLO serving trees captured from real BMCs (mockup mode):
// each tree as captured behind a session, where each tree takes a change,
// resets and the power state, ETags and If-Match; and the behaviour switches
// of real BMCs, on the built-in tree and on a captured one alike.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <httplib.h>

#include "sim/sim_server.hpp"

namespace {

using json = nlohmann::ordered_json;
namespace fs = std::filesystem;

// Starts a simulated iLO and checks over TLS what it answers, with trees captured from BMCs and
// with its built-in one. A case calls start(), which replaces server and client, then opens a
// session with token() or login() and hands the key to get(), patch() and reset(). For the
// captured trees file() supplies many of the expected values straight from the capture, while
// server->state(), count() and power_on() show what the server holds beside its answers. Tests on
// MockupTreeTest are skipped without the trees; those on MockupSimTest still run on the built-in
// tree.
const std::string certs_dir = CERT_DIR;       // made by scripts/make-certs.sh
const std::string mockups = BMC_MOCKUPS_DIR;  // ../shared/bmc-mockups, never copied into the project
const std::string sessions_uri = "/redfish/v1/SessionService/Sessions";
const char* const tree_names[] = {"bmc-a", "bmc-b", "bmc-c", "bmc-d"};

// What each tree's NOTES.md says of it.
struct Tree {
    std::string name, system, settings;  // settings: "" where the system names no settings object
    std::string first_session;           // the first login's Id: the next after the tree's ("" for 32 hex digits)
};
// The session Ids hold for the first login after a start only, so a test that compares them must
// not log in before.
const Tree trees[] = {
    {"bmc-a", "/redfish/v1/Systems/1", "", "3"},
    {"bmc-b", "/redfish/v1/Systems/System.Main.1", "", "275"},
    {"bmc-c", "/redfish/v1/Systems/Host", "/redfish/v1/Systems/Host/SD", ""},
    {"bmc-d", "/redfish/v1/Systems/1", "/redfish/v1/Systems/1/Pending", "28"},
};
// `name` has to be in the table, since the result of the search is dereferenced as it is. The
// table is constant, so the reference stays good for the whole run.
const Tree& tree(const std::string& name) { return *std::ranges::find(trees, name, &Tree::name); }

// The resource at `path` as the tree's file has it.
json file(const std::string& tree_name, const std::string& path) {
    // The prefix /redfish/v1 is cut off: for bmc-a, /redfish/v1/Systems/1 is read from
    // bmc-a/Systems/1/index.json, and /redfish/v1 itself from bmc-a/index.json. A file that is not
    // there makes the parse throw, which fails the test.
    std::ifstream in(mockups + "/" + tree_name + path.substr(std::string("/redfish/v1").size()) + "/index.json");
    return json::parse(in);
}

// Works on its own copy. The result has the same members in another order, so it is a real change
// that is still a complete boot order.
json reversed(json array) {
    std::reverse(array.begin(), array.end());
    return array;
}

// One missing folder counts as no trees at all, so no test has to cope with a partial set.
bool trees_here() {
    return std::ranges::all_of(tree_names, [](const char* name) { return fs::is_directory(mockups + "/" + name); });
}

// Holds one server and one client at a time. The helpers turn a request without an answer into a
// status of -1 or a null body, so that it shows as a failed comparison with the expected value.
class MockupSimTest : public ::testing::Test {
protected:
    // Serves `tree_name` ("" the built-in tree) with `change` applied to the config.
    void start(const std::string& tree_name, const std::function<void(ilosim::Config&)>& change = {}) {
        ilosim::Config c;
        c.cert_file = certs_dir + "/server.pem";
        c.key_file = certs_dir + "/server.key";
        c.password = "test-pw";
        // No delay by default, so that resets cost no time; the tests that look at the states in
        // between set their own delay.
        c.redfish.power_delay_ms = 0;
        if (!tree_name.empty()) c.mockup_dir = mockups + "/" + tree_name;
        // Runs last, so a test can override anything set above. An empty function, which a null
        // pointer in a table becomes, changes nothing.
        if (change) change(c);
        // The old server is gone before the next one is built, so two never run side by side. If
        // the constructor throws, `server` stays empty and no new client is made.
        server.reset();
        server = std::make_unique<ilosim::Server>(std::move(c));
        client = std::make_unique<httplib::SSLClient>("127.0.0.1", server->port());
        client->set_ca_cert_path((certs_dir + "/ca.pem").c_str());
        client->enable_server_certificate_verification(true);
        client->set_keep_alive(true);
        // Paths go out exactly as written: the queries with $, brackets and = must not be
        // rewritten by the client.
        client->set_url_encode(false);
    }

    static int status(const httplib::Result& r) { return r ? r->status : -1; }
    // Parses without exceptions: a body that is not JSON gives a discarded value, which equals no
    // expected document, instead of ending the test.
    static json body(const httplib::Result& r) { return r ? json::parse(r->body, nullptr, false) : json(); }
    static std::string message_id(const httplib::Result& r) {
        // The Id of the first message inside "error". An answer without one, such as a success,
        // gives "", which the tables use for "no message".
        const json::json_pointer id("/error/@Message.ExtendedInfo/0/MessageId");
        const json answer = body(r);
        return answer.contains(id) ? answer[id].get<std::string>() : "";
    }
    // An empty `if_match` sends no such header at all, which differs from sending one that matches
    // nothing. An empty token is still sent, as an empty header.
    static httplib::Headers with(const std::string& token, const std::string& if_match = "") {
        httplib::Headers headers = {{"X-Auth-Token", token}};
        if (!if_match.empty()) headers.emplace("If-Match", if_match);
        return headers;
    }

    httplib::Result login(const std::string& at = sessions_uri) {
        // The password has to be the one start() configures. `at` changes where a test moves the
        // sessions or needs the slash at the end.
        return client->Post(at.c_str(), json{{"UserName", "Administrator"}, {"Password", "test-pw"}}.dump(),
                            "application/json");
    }
    std::string token(const std::string& at = sessions_uri) {
        const auto r = login(at);
        // EXPECT rather than ASSERT, because gtest's ASSERT works only in functions that return
        // void. After a failed login the caller goes on with an empty key. Each call opens another
        // session, which counts where a test limits them.
        EXPECT_EQ(status(r), 201);
        return r ? r->get_header_value("X-Auth-Token") : "";
    }
    httplib::Result get(const std::string& path, const std::string& key) {
        return client->Get(path.c_str(), with(key));
    }
    httplib::Result patch(const std::string& path, const json& sent, const std::string& key,
                          const std::string& if_match = "") {
        return client->Patch(path.c_str(), with(key, if_match), sent.dump(), "application/json");
    }
    httplib::Result reset(const std::string& system, const std::string& key, const std::string& type) {
        return client->Post((system + "/Actions/ComputerSystem.Reset").c_str(), with(key),
                            json{{"ResetType", type}}.dump(), "application/json");
    }
    // The system's PowerState once it no longer changes (within 2 s).
    json settled_power(const std::string& system, const std::string& key) {
        json power;
        // 200 polls with 10 ms between them make the 2 s. If the state never settles, the last one
        // seen is returned, and the caller's comparison shows it. The reset must have been
        // answered before the first poll, or the old "On" would pass for the new one.
        for (int i = 0; i < 200; ++i) {
            power = body(get(system, key))["PowerState"];
            if (power == "On" || power == "Off") break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return power;
    }

    // Members are destroyed in reverse order, so the client with its kept-alive connection goes
    // before the server.
    std::unique_ptr<ilosim::Server> server;
    std::unique_ptr<httplib::SSLClient> client;
};

// What the captured trees themselves are served as: skipped where they are
// not beside the project.
class MockupTreeTest : public MockupSimTest {
protected:
    // A skip in SetUp keeps the test's body from running, so the bodies read the trees without
    // asking again.
    void SetUp() override {
        if (!trees_here()) {
            GTEST_SKIP() << "no " << mockups
                         << "/bmc-a ... bmc-d: the trees captured from BMCs are not beside the "
                            "project";
        }
    }
};

TEST_F(MockupTreeTest, EachTreeIsServedAsCapturedBehindASession) {
    for (const Tree& t : trees) {
        SCOPED_TRACE(t.name);
        start(t.name);
        // Sent without a token: the service root and /redfish are open, while the system answers
        // 401 until there is a session.
        EXPECT_EQ(body(client->Get("/redfish/v1/")), file(t.name, "/redfish/v1"));
        EXPECT_EQ(body(client->Get("/redfish")), json({{"v1", "/redfish/v1/"}}));
        EXPECT_EQ(status(get(t.system, "")), 401);
        EXPECT_EQ(status(client->Get("/json/boot_order")), 404);  // no JSON interface

        const auto r = login();
        ASSERT_EQ(status(r), 201);
        const std::string key = r->get_header_value("X-Auth-Token");
        const std::string id = body(r)["Id"];
        // A tree whose session Ids are no running number can be checked only for the form of the
        // Id.
        if (t.first_session.empty()) {
            EXPECT_TRUE(std::regex_match(id, std::regex("[0-9a-f]{32}"))) << id;
        } else {
            EXPECT_EQ(id, t.first_session);
        }
        EXPECT_EQ(r->get_header_value("Location"), sessions_uri + "/" + id);
        // The collection lists only the session just opened, not those of the capture. The braces
        // read from the inside out: a name and its value, the object, the one element of the
        // array.
        EXPECT_EQ(body(get(sessions_uri, key))["Members"], json::array({{{"@odata.id", sessions_uri + "/" + id}}}));

        const std::string options = t.system + "/BootOptions";
        std::vector<std::string> paths = {"/redfish/v1/Systems", t.system, options};
        if (!t.settings.empty()) paths.push_back(t.settings);
        // The boot options are taken from the capture itself, so every member it lists is fetched,
        // whatever their number.
        const json members = file(t.name, options)["Members"];
        for (const json& link : members) paths.push_back(link["@odata.id"]);
        for (const std::string& path : paths) {
            SCOPED_TRACE(path);
            const auto answer = get(path, key);
            const json captured = file(t.name, path);
            EXPECT_EQ(body(answer), captured);
            // The header must repeat the ETag in the body. For a tree without one both sides are
            // "", since a missing header reads as "".
            EXPECT_EQ(answer->get_header_value("ETag"), captured.value("@odata.etag", ""));
        }
        EXPECT_EQ(status(get("/redfish/v1/Chassis", key)), 404);  // a link the capture did not keep

        EXPECT_EQ(status(client->Delete((sessions_uri + "/" + id).c_str(), with(key))), 204);
        // The token dies with its session: the same request was answered above.
        EXPECT_EQ(status(get(t.system, key)), 401);
    }
}

// A change of each tree's Boot, where its BMC takes it or refuses it.
const json once_pxe = {{"BootSourceOverrideEnabled", "Once"}, {"BootSourceOverrideTarget", "Pxe"}};
// Initialised after once_pxe, which several rows copy, so it has to stay below it. A refusal names
// its reason; a change taken on the system has no message, and one taken by a settings object says
// ResetRequired. bmc-c refuses order and override on the system, whereas bmc-d refuses only the
// order there and takes the override nowhere else.
const struct {
    const char* tree;
    const char* what;
    bool to_settings;  // PATCHed to the settings object, else to the system
    json boot;         // "reversed" stands for the system's BootOrder reversed, "path" for Boot0001's UefiDevicePath
    int status;
    const char* message_id;
} change_cases[] = {
    {"bmc-a", "the order, on the system", false, {{"BootOrder", "reversed"}}, 200, ""},
    {"bmc-a",
     "once by BootNext",
     false,
     {{"BootSourceOverrideEnabled", "Once"}, {"BootSourceOverrideTarget", "UefiBootNext"}, {"BootNext", "Boot0018"}},
     200,
     ""},
    {"bmc-a",
     "UefiBootNext without BootNext",
     false,
     {{"BootSourceOverrideEnabled", "Once"}, {"BootSourceOverrideTarget", "UefiBootNext"}},
     400,
     "PropertyMissing"},
    {"bmc-a", "an unknown BootNext", false, {{"BootNext", "Boot9999"}}, 400, "PropertyValueNotInList"},
    {"bmc-a",
     "a target it does not offer",
     false,
     {{"BootSourceOverrideTarget", "UefiTarget"}},
     400,
     "PropertyValueNotInList"},
    {"bmc-a",
     "a property it does not show",
     false,
     {{"UefiTargetBootSourceOverride", nullptr}},
     400,
     "PropertyUnknown"},
    {"bmc-a", "a read-only property", false, {{"BootOptions", {{"@odata.id", "/x"}}}}, 400, "PropertyNotWritable"},
    {"bmc-a", "an order short of one", false, {{"BootOrder", {"Boot0019"}}}, 400, "PropertyValueNotInList"},
    {"bmc-b",
     "once by device path",
     false,
     {{"BootSourceOverrideEnabled", "Once"},
      {"BootSourceOverrideTarget", "UefiTarget"},
      {"UefiTargetBootSourceOverride", "path"}},
     200,
     ""},
    {"bmc-b", "no BootNext there", false, {{"BootNext", "Boot0001"}}, 400, "PropertyUnknown"},
    {"bmc-b",
     "an unknown device path",
     false,
     {{"UefiTargetBootSourceOverride", "HD(9)"}},
     400,
     "PropertyValueNotInList"},
    {"bmc-c", "the order, on the system", false, {{"BootOrder", "reversed"}}, 400, "PropertyNotWritable"},
    {"bmc-c", "the override, on the system", false, once_pxe, 400, "PropertyNotWritable"},
    {"bmc-c", "the order, in SD", true, {{"BootOrder", "reversed"}}, 200, "ResetRequired"},
    {"bmc-c", "the override, in SD", true, once_pxe, 200, "ResetRequired"},
    {"bmc-c", "a mode SD does not allow", true, {{"BootSourceOverrideMode", "Legacy"}}, 400, "PropertyValueNotInList"},
    {"bmc-d", "the order, on the system", false, {{"BootOrder", "reversed"}}, 400, "PropertyNotWritable"},
    {"bmc-d", "the order, in Pending", true, {{"BootOrder", "reversed"}}, 200, "ResetRequired"},
    {"bmc-d", "an empty order, in Pending", true, {{"BootOrder", json::array()}}, 400, "PropertyValueNotInList"},
    {"bmc-d", "the override, on the system", false, once_pxe, 200, ""},
    {"bmc-d", "the override, in Pending", true, once_pxe, 400, "PropertyUnknown"},
    {"bmc-d",
     "Continuous, not offered",
     false,
     {{"BootSourceOverrideEnabled", "Continuous"}},
     400,
     "PropertyValueNotInList"},
};

TEST_F(MockupTreeTest, EachTreeTakesAChangeWhereItsBmcDoes) {
    for (const auto& c : change_cases) {
        SCOPED_TRACE(std::string(c.tree) + ": " + c.what);
        const Tree& t = tree(c.tree);
        start(t.name);
        const std::string key = token();
        // A row with to_settings needs a tree that has a settings object; the rows use bmc-c and
        // bmc-d for that.
        const std::string target = c.to_settings ? t.settings : t.system;
        // A copy, because the words "reversed" and "path" are replaced below by the tree's own
        // values, and the row is constant.
        json boot = c.boot;
        // The default is null, which equals no string, so rows without a BootOrder pass by
        // untouched. An order must name the same options as before, hence the reversal of the
        // captured one.
        if (boot.value("BootOrder", json()) == "reversed")
            boot["BootOrder"] = reversed(file(t.name, t.system)["Boot"]["BootOrder"]);
        if (boot.value("UefiTargetBootSourceOverride", json()) == "path")
            boot["UefiTargetBootSourceOverride"] = file(t.name, t.system + "/BootOptions/Boot0001")["UefiDevicePath"];
        const json system_before = body(get(t.system, key));
        const auto r = patch(target, {{"Boot", boot}}, key);
        EXPECT_EQ(status(r), c.status);
        // A success carries its messages at the top of the body, a refusal inside "error".
        const json::json_pointer first_id(c.status == 200 ? "/@Message.ExtendedInfo/0/MessageId"
                                                          : "/error/@Message.ExtendedInfo/0/MessageId");
        // The table leaves out the registry prefix: "PropertyUnknown" is compared as
        // "Base.1.8.PropertyUnknown". An empty entry demands that there is no message Id.
        EXPECT_EQ(body(r).value(first_id, ""), *c.message_id ? "Base.1.8." + std::string(c.message_id) : "");

        // Taken: the target shows it (the system at once, a settings object
        // until the next boot); refused: nothing changed.
        const json system_after = body(get(t.system, key));
        const json target_boot = body(get(target, key))["Boot"];
        for (const auto& [name, value] : boot.items()) {
            if (c.status == 200) {
                EXPECT_EQ(target_boot[name], value) << name;
            }
        }
        // Leaves out one case only, a change taken on the system itself. A change that went to the
        // settings object must not show on the system yet.
        if (c.status != 200 || c.to_settings) {
            EXPECT_EQ(system_after["Boot"], system_before["Boot"]);
        }
        // One pending entry for each member sent: 1 for an order, 2 for the one-time PXE override,
        // and 0 after a refusal or a change on the system.
        EXPECT_EQ(server->state()["pending_settings"].size(), c.status == 200 && c.to_settings ? boot.size() : 0u);
    }
}

TEST_F(MockupTreeTest, ResetsMoveThePowerAsTheirTypeSays) {
    // With the switch at 0, On for a running system is answered 204 and does nothing; at 409 the
    // same request is refused. A type the tree does not offer gets 400 whatever the switch.
    const struct {
        const char* tree;
        const char* type;
        bool from_off;       // the system is first turned off (ForceOff)
        int already_status;  // the switch
        int status;
        const char* during;  // the PowerState right after the answer
        const char* after;   // and once settled
    } cases[] = {
        {"bmc-a", "ForceOff", false, 0, 204, "PoweringOff", "Off"},
        {"bmc-a", "GracefulShutdown", false, 0, 204, "PoweringOff", "Off"},
        {"bmc-a", "On", false, 0, 204, "On", "On"},
        {"bmc-a", "On", false, 409, 409, "On", "On"},
        {"bmc-a", "ForceOn", true, 0, 204, "PoweringOn", "On"},
        {"bmc-a", "GracefulShutdown", true, 400, 400, "Off", "Off"},
        {"bmc-a", "PowerCycle", false, 0, 204, "PoweringOn", "On"},
        {"bmc-a", "Nmi", false, 0, 204, "On", "On"},
        {"bmc-a", "PushPowerButton", false, 0, 400, "On", "On"},
        {"bmc-b", "PushPowerButton", false, 0, 204, "PoweringOff", "Off"},
        {"bmc-b", "PushPowerButton", true, 0, 204, "PoweringOn", "On"},
        {"bmc-b", "ForceOn", false, 0, 400, "On", "On"},
        {"bmc-c", "PowerCycle", false, 0, 400, "On", "On"},
        {"bmc-c", "ForceRestart", false, 0, 204, "PoweringOn", "On"},
        {"bmc-d", "ForceOn", true, 0, 204, "PoweringOn", "On"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.tree) + ": " + c.type + (c.from_off ? " from off" : ""));
        const Tree& t = tree(c.tree);
        start(t.name, [&](ilosim::Config& config) {
            // Long enough for the state in between to be read right after the answer, and far
            // below the 2 s that settled_power() waits.
            config.redfish.power_delay_ms = 250;
            config.redfish.already_status = c.already_status;
        });
        const std::string key = token();
        if (c.from_off) {
            ASSERT_EQ(status(reset(t.system, key, "ForceOff")), 204);
            // The delay holds for this first reset too, so the case may begin only once the system
            // is really off.
            ASSERT_EQ(settled_power(t.system, key), "Off");
        }
        const auto r = reset(t.system, key, c.type);
        EXPECT_EQ(status(r), c.status);
        // A 400 has two meanings here: a type that is not offered, or, where the switch is set to
        // 400, a system already in the wanted state. Only the first has this message Id.
        if (c.status == 400 && !c.already_status) {
            EXPECT_EQ(message_id(r), "Base.1.8.ActionParameterValueNotInList");
        }
        if (c.already_status) {
            // The refusal names the state the system is already in, which is the state the case
            // started from.
            EXPECT_EQ(body(r)["error"]["@Message.ExtendedInfo"][0]["MessageArgs"],
                      json::array({c.from_off ? "Off" : "On"}));
        }
        // Has to be the first request after the reset: once the 250 ms are over, the state in
        // between is gone.
        EXPECT_EQ(body(get(t.system, key))["PowerState"], c.during);
        EXPECT_EQ(settled_power(t.system, key), c.after);
        EXPECT_EQ(server->power_on(), std::string(c.after) == "On");
    }
}

TEST_F(MockupTreeTest, ABootAppliesWhatIsPendingAndUsesUpAOneTimeBoot) {
    // An override waiting in the settings object reaches the system with the boot and still reads
    // Once afterwards. One that was on the system already is used up by the boot: Enabled falls to
    // Disabled, and the target stays Pxe.
    const struct {
        const char* tree;
        bool to_settings;
        json boot;
        json booted;  // the system's Boot members after the boot
    } cases[] = {
        {"bmc-d", true, {{"BootOrder", {"Boot0002", "Boot0003"}}}, {{"BootOrder", {"Boot0002", "Boot0003"}}}},
        {"bmc-c",
         true,
         {{"BootSourceOverrideEnabled", "Once"}, {"BootSourceOverrideTarget", "Pxe"}},
         {{"BootSourceOverrideEnabled", "Once"}, {"BootSourceOverrideTarget", "Pxe"}}},
        {"bmc-d",
         false,
         {{"BootSourceOverrideEnabled", "Once"}, {"BootSourceOverrideTarget", "Pxe"}},
         {{"BootSourceOverrideEnabled", "Disabled"}, {"BootSourceOverrideTarget", "Pxe"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.tree) + (c.to_settings ? " settings" : " system"));
        const Tree& t = tree(c.tree);
        start(t.name, [](ilosim::Config& config) { config.redfish.power_delay_ms = 100; });
        const std::string key = token();
        ASSERT_EQ(status(patch(c.to_settings ? t.settings : t.system, {{"Boot", c.boot}}, key)), 200);
        // Read after the PATCH, so the difference checked below comes from the boot and not from
        // the change before it.
        const std::string etag = get(t.system, key)->get_header_value("ETag");
        ASSERT_EQ(status(reset(t.system, key, "ForceRestart")), 204);
        // The reset moves the state to PoweringOn before it answers, so an "On" seen here means
        // that the boot is over.
        ASSERT_EQ(settled_power(t.system, key), "On");

        const auto r = get(t.system, key);
        for (const auto& [name, value] : c.booted.items()) EXPECT_EQ(body(r)["Boot"][name], value) << name;
        EXPECT_NE(r->get_header_value("ETag"), etag);
        const json settings = body(r)["@Redfish.Settings"];
        // The outcome is reported only where something was pending. RelatedProperties has an entry
        // for each member applied: 1 for the order, 2 for the override.
        if (c.to_settings) {
            const json message = settings["Messages"][0];
            EXPECT_EQ(message["MessageId"], "Base.1.8.Success");
            EXPECT_EQ(message["RelatedProperties"].size(), c.boot.size());
            EXPECT_TRUE(settings["Time"].is_string());
        }
        // Holds for both kinds of change: the boot has emptied the settings object, or nothing was
        // ever in it.
        EXPECT_EQ(server->state()["pending_settings"], json::object());
    }
}

TEST_F(MockupTreeTest, ETagsKeepTheTreesFormAndIfMatchIsChecked) {
    const json once = {{"Boot", {{"BootSourceOverrideEnabled", "Once"}, {"BootSourceOverrideTarget", "Pxe"}}}};
    // A null `etag` means the value is not known beforehand and only its form after a change is
    // checked; "" means there is no header. An empty pattern matches only an empty header, and the
    // decimal one has no wildcard: 1720574208 must become 1720574209, one more.
    const struct {
        const char* tree;
        const char* what;
        void (*change)(ilosim::Config&);
        const char* etag;   // the system's (or settings object's, for bmc-c) ETag header as first read
        const char* after;  // a pattern of it after a change
        bool in_body;
    } cases[] = {
        {"bmc-a", "32 hex digits", nullptr, R"("a0a7128477b3552049bdbf0d3286de78")", R"("[0-9a-f]{32}")", true},
        {"bmc-c", "decimal", nullptr, R"("1720574208")", R"("1720574209")", true},
        {"bmc-d", "22 hex digits", nullptr, R"("387fcecc167782f0b7edb1")", R"("[0-9a-f]{22}")", true},
        {"bmc-b", "none", nullptr, "", "", false},
        {"bmc-b", "a header only, by switch", [](ilosim::Config& c) { c.redfish.etag_header = true; }, nullptr,
         R"("[0-9a-f]{32}")", false},
        {"bmc-a", "weak", [](ilosim::Config& c) { c.redfish.etag_form = ilosim::EtagForm::weak; },
         R"(W/"a0a7128477b3552049bdbf0d3286de78")", R"(W/"[0-9a-f]{32}")", true},
        {"bmc-a", "unquoted", [](ilosim::Config& c) { c.redfish.etag_form = ilosim::EtagForm::unquoted; },
         "a0a7128477b3552049bdbf0d3286de78", "[0-9a-f]{32}", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.tree) + ": " + c.what);
        const Tree& t = tree(c.tree);
        // The null pointer becomes an empty function, which start() skips.
        start(t.name, c.change ? std::function<void(ilosim::Config&)>(c.change) : nullptr);
        const std::string key = token();
        // bmc-c refuses the override on its system, so its settings object has to take the change.
        const std::string target = c.tree == std::string("bmc-c") ? t.settings : t.system;
        const auto read = get(target, key);
        const std::string etag = read->get_header_value("ETag");
        if (c.etag) {
            EXPECT_EQ(etag, c.etag);
        }
        // Where the body has an ETag it is the same text as the header, in the weak and the
        // unquoted form too.
        EXPECT_EQ(body(read).value("@odata.etag", ""), c.in_body ? etag : "");

        // Refused before anything changes, so the ETag read above is still the current one for the
        // PATCH that follows.
        EXPECT_EQ(status(patch(target, once, key, R"("stale")")), 412);
        EXPECT_EQ(message_id(patch(target, once, key, R"("stale")")), "Base.1.8.PreconditionFailed");
        // Without an ETag to quote, "*" stands for whatever version there is.
        const auto changed = patch(target, once, key, etag.empty() ? "*" : etag);
        ASSERT_EQ(status(changed), 200);
        const std::string now = changed->get_header_value("ETag");
        EXPECT_TRUE(std::regex_match(now, std::regex(c.after))) << now;
        // The ETag in the answer to the PATCH is already that of the new state, so a client need
        // not read again to get it.
        EXPECT_EQ(get(target, key)->get_header_value("ETag"), now);
        if (!etag.empty()) {
            EXPECT_NE(now, etag);
            EXPECT_EQ(status(patch(target, once, key, etag)), 412);  // stale from now on
        }
        // One match in the list is enough, even behind one that does not match. For bmc-c the
        // header reads "other", "1720574209".
        EXPECT_EQ(status(patch(target, once, key, "\"other\", " + (now.empty() ? "*" : now))), 200);
    }
}

TEST_F(MockupTreeTest, UnusableFoldersAndSwitchesOfTheBuiltInTreeAreRefused) {
    // A folder that cannot be served is a runtime_error; the two switches below are an
    // invalid_argument together with a captured tree. All are thrown while the server is built,
    // before any request.
    EXPECT_THROW(start("no-such-tree"), std::runtime_error);
    EXPECT_THROW(start("bmc-a", [](ilosim::Config& c) { c.redfish.systems = 2; }), std::invalid_argument);
    EXPECT_THROW(start("bmc-a", [](ilosim::Config& c) { c.redfish.patch_status = 202; }), std::invalid_argument);
}

// The switches, on the built-in tree ("") and on a captured one whose
// system and sessions sit at the same paths.
// The built-in tree, and a captured one where the trees are here: each
// switch works on both.
std::vector<const char*> fronts() {
    return trees_here() ? std::vector<const char*>{"", "bmc-a"} : std::vector<const char*>{""};
}
const std::string system_uri = "/redfish/v1/Systems/1";

TEST_F(MockupSimTest, LoginLocationFormsAndSessionPaths) {
    const struct {
        ilosim::LocationForm form;
        const char* location;  // PATH, ID and ORIGIN (https://127.0.0.1:PORT) stand for the session's
    } cases[] = {
        {ilosim::LocationForm::path, "PATH"},
        {ilosim::LocationForm::relative, "Sessions/ID"},
        {ilosim::LocationForm::absolute, "ORIGINPATH"},
        {ilosim::LocationForm::missing, ""},
        {ilosim::LocationForm::double_slash, "/PATH"},
        {ilosim::LocationForm::fragment, "PATH#session"},
        {ilosim::LocationForm::other_scheme, "http://127.0.0.1:PORTPATH"},
        {ilosim::LocationForm::dot_segments, "PATH/../../../Systems/1"},
    };
    for (const char* front : fronts()) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(front) + " " + c.location);
            start(front, [&](ilosim::Config& config) { config.redfish.location = c.form; });
            const auto r = login();
            ASSERT_EQ(status(r), 201);
            // Path and Id come from the body, which the switch leaves alone, so the expected
            // Location does not rest on the header under test.
            const std::string path = body(r)["@odata.id"], id = body(r)["Id"];
            const std::string port = std::to_string(server->port());
            std::string wanted = c.location;
            for (const auto& [from, to] : {std::pair<std::string, std::string>{"ORIGIN", "https://127.0.0.1:PORT"},
                                           {"PORT", port},
                                           {"PATH", path},
                                           {"ID", id}})
                if (const auto at = wanted.find(from); at != std::string::npos) wanted.replace(at, from.size(), to);
            // Asked separately, because a missing header and an empty one both read as "".
            EXPECT_EQ(r->has_header("Location"), !wanted.empty());
            EXPECT_EQ(r->get_header_value("Location"), wanted);
        }

        // A session named by its token; sessions elsewhere.
        start(front, [](ilosim::Config& c) {
            // The token then is the last part of the session's URI, so Location and the logout
            // below are built from the key.
            c.redfish.session_named_by_token = true;
            c.redfish.sessions_at = "/redfish/v1/AccountService/Sessions";
        });
        const std::string elsewhere = "/redfish/v1/AccountService/Sessions";
        // The root and the SessionService both link to the new place, and the usual one answers
        // 404: a client has to follow the link.
        EXPECT_EQ(body(client->Get("/redfish/v1/"))["Links"]["Sessions"]["@odata.id"], elsewhere);
        EXPECT_EQ(status(login()), 404);
        const auto r = login(elsewhere);
        ASSERT_EQ(status(r), 201);
        const std::string key = r->get_header_value("X-Auth-Token");
        EXPECT_EQ(r->get_header_value("Location"), elsewhere + "/" + key);
        EXPECT_EQ(body(get("/redfish/v1/SessionService", key))["Sessions"]["@odata.id"], elsewhere);
        EXPECT_EQ(status(client->Delete((elsewhere + "/" + key).c_str(), with(key))), 204);
    }
}

TEST_F(MockupSimTest, RefusedLogoutsQuoteTheTokenOnlyWhenSwitched) {
    for (const char* front : fronts()) {
        for (const bool echo : {false, true}) {
            SCOPED_TRACE(std::string(front) + (echo ? " echo" : ""));
            start(front, [&](ilosim::Config& c) {
                c.redfish.echo_token = echo;
                // Room for the session under test and one more, so that the third login below is
                // refused.
                c.redfish.max_sessions = 2;
            });
            const std::string key = token();
            // No session has this Id, so the logout fails with 404 while the key stays valid.
            const auto wrong = client->Delete((sessions_uri + "/none").c_str(), with(key));
            EXPECT_EQ(status(wrong), 404);
            // Checks both directions at once: the key must be in the body with the switch on and
            // must not be there with it off.
            EXPECT_EQ(wrong->body.find(key) != std::string::npos, echo);
            server->set_fault("logout", {.status = 500});
            // There is no session x, yet the answer is 500 and not 404: the fault comes before the
            // search for the session.
            const auto failed = client->Delete((sessions_uri + "/x").c_str(), with(key));
            EXPECT_EQ(status(failed), 500);
            EXPECT_EQ(failed->body.find(key) != std::string::npos, echo);
            EXPECT_EQ(status(get(system_uri, key)), 200);  // the session still open

            // Its key is not needed: it fills the second and last place, as the session of `key`
            // is still open.
            token();
            const auto full = login();
            EXPECT_EQ(status(full), 503);
            EXPECT_EQ(message_id(full), "Base.1.8.SessionLimitExceeded");
        }
    }
}

TEST_F(MockupSimTest, BusyAnswersTellWhenToComeBack) {
    // Only the first form has the header. The second puts the 3 seconds into the message's
    // arguments, and the third tells no time, just that a retry is due.
    const struct {
        ilosim::BusyForm form;
        const char* retry_after;  // the header
        const char* message_id;
        json args;
    } cases[] = {
        {ilosim::BusyForm::retry_after, "3", "Base.1.8.GeneralError", json::array()},
        {ilosim::BusyForm::message_args, "", "Base.1.8.ServiceTemporarilyUnavailable", {"3"}},
        {ilosim::BusyForm::message_id, "", "Base.1.8.RetryLater", json::array()},
    };
    for (const char* front : fronts()) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(front) + " " + c.message_id);
            // Two busy answers for the system, each telling 3 seconds; logins are not affected.
            start(front, [&](ilosim::Config& config) { config.redfish.busy = {"system", 2, c.form, 3}; });
            const std::string key = token();
            for (int i = 0; i < 2; ++i) {
                const auto r = get(system_uri, key);
                EXPECT_EQ(status(r), 503);
                EXPECT_EQ(r->get_header_value("Retry-After"), c.retry_after);
                EXPECT_EQ(message_id(r), c.message_id);
                EXPECT_EQ(body(r)["error"]["@Message.ExtendedInfo"][0]["MessageArgs"], c.args);
            }
            EXPECT_EQ(status(get(system_uri, key)), 200);
            // The busy answers are counted as well: 2 of them and the one that succeeded. start()
            // made a new server, so nothing is left over from the case before.
            EXPECT_EQ(server->count("system"), 3);
        }
    }
}

TEST_F(MockupSimTest, SlashRedirectSendsEveryMethodToTheSameUriWithASlash) {
    for (const char* front : fronts()) {
        SCOPED_TRACE(front);
        start(front, [](ilosim::Config& c) { c.redfish.slash_redirect = true; });
        const auto moved = login();
        // The client does not follow redirects unless told to, so the 308 itself can be checked.
        // This status asks for the same method and body at the new place.
        EXPECT_EQ(status(moved), 308);
        EXPECT_EQ(moved->get_header_value("Location"), sessions_uri + "/");
        // The redirected login must not have opened a session on the way.
        EXPECT_EQ(server->state()["redfish_sessions"], 0);
        const std::string key = token(sessions_uri + "/");
        const json once = {{"Boot", {{"BootSourceOverrideEnabled", "Once"}, {"BootSourceOverrideTarget", "Pxe"}}}};
        const auto patched = patch(system_uri, once, key);
        EXPECT_EQ(status(patched), 308);
        // The redirected PATCH changed nothing; it takes effect only when sent to the URI with the
        // slash, as at the end.
        EXPECT_EQ(body(get(system_uri + "/", key))["Boot"]["BootSourceOverrideEnabled"], "Disabled");
        // The slash belongs to the path and goes before the query: Systems/1?$expand=. becomes
        // Systems/1/?$expand=.
        EXPECT_EQ(get(system_uri + "?$expand=.", key)->get_header_value("Location"), system_uri + "/?$expand=.");
        EXPECT_EQ(status(patch(system_uri + "/", once, key)), 200);
    }
}

TEST_F(MockupSimTest, ExpandCappedOrRefused) {
    const std::string options = system_uri + "/BootOptions";
    // Nine levels are too many by default and give 400; with expand_capped the same query is
    // answered with as many as the server allows.
    const struct {
        void (*change)(ilosim::Config&);
        const char* query;
        int status;
        bool inline_members;
    } cases[] = {
        {nullptr, "?$expand=.($levels=1)", 200, true},
        {nullptr, "?$expand=.($levels=9)", 400, false},
        {[](ilosim::Config& c) { c.redfish.expand_capped = true; }, "?$expand=.($levels=9)", 200, true},
        {[](ilosim::Config& c) { c.redfish.expand_refused = 400; }, "?$expand=.", 400, false},
        {[](ilosim::Config& c) { c.redfish.expand_refused = 501; }, "?$expand=*", 501, false},
    };
    for (const char* front : fronts()) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(front) + " " + c.query);
            start(front, c.change ? std::function<void(ilosim::Config&)>(c.change) : nullptr);
            // Still advertised where the switch refuses it, so the root alone does not tell a
            // client that $expand works.
            EXPECT_TRUE(body(client->Get("/redfish/v1/"))["ProtocolFeaturesSupported"].contains("ExpandQuery"));
            const std::string key = token();
            const auto r = get(options + c.query, key);
            ASSERT_EQ(status(r), c.status);
            if (c.status != 200) {
                // Without a switch the 400 blames the number of levels; with one, the whole query
                // is unsupported, be the status 400 or 501.
                EXPECT_EQ(message_id(r), c.status == 400 && !c.change ? "Base.1.8.QueryParameterOutOfRange"
                                                                      : "Base.1.8.QueryNotSupported");
                continue;
            }
            const json first = body(r)["Members"][0];
            EXPECT_EQ(first.contains("BootOptionReference"), c.inline_members);
            // An expanded member must be the very resource its link leads to, not a shortened form
            // of it.
            EXPECT_EQ(first, body(get(first["@odata.id"].get<std::string>(), key)));
        }
    }
    // A tree's own MaxLevels: bmc-b's is 1.
    if (trees_here()) {
        start("bmc-b");
        EXPECT_EQ(status(get("/redfish/v1/Systems?$expand=.($levels=2)", token())), 400);
    }
}

TEST_F(MockupSimTest, OverrideSwitchesRevertAndRefuseAsRealBmcsDo) {
    const json once = {{"BootSourceOverrideEnabled", "Once"}, {"BootSourceOverrideTarget", "Pxe"}};
    json once_uefi = once;
    once_uefi["BootSourceOverrideMode"] = "UEFI";
    // `mode` is null where the change is refused, as there is no Boot in the answer to compare.
    // `enabled` is what a later read shows, which with values_revert is not what the answer said.
    const struct {
        const char* what;
        void (*change)(ilosim::Config&);
        json boot;
        int status;
        const char* message_id;
        json mode;     // BootSourceOverrideMode in the answer
        json enabled;  // BootSourceOverrideEnabled read afterwards
    } cases[] = {
        {"mode reverts", [](ilosim::Config& c) { c.redfish.mode_reverts = true; }, once, 200, "", "Legacy", "Once"},
        {"mode sent, kept", [](ilosim::Config& c) { c.redfish.mode_reverts = true; }, once_uefi, 200, "", "UEFI",
         "Once"},
        {"mode read-only", [](ilosim::Config& c) { c.redfish.mode_read_only = true; }, once_uefi, 400,
         "Base.1.8.PropertyNotWritable", nullptr, "Disabled"},
        {"mode read-only, not sent", [](ilosim::Config& c) { c.redfish.mode_read_only = true; }, once, 200, "", "UEFI",
         "Once"},
        {"values revert", [](ilosim::Config& c) { c.redfish.values_revert = true; }, once, 200, "", "UEFI", "Disabled"},
        {"If-Match required", [](ilosim::Config& c) { c.redfish.if_match_required = "PreconditionRequired"; }, once,
         428, "Base.1.8.PreconditionRequired", nullptr, "Disabled"},
        {"If-Match required, other id",
         [](ilosim::Config& c) { c.redfish.if_match_required = "PreconditionHeaderMissing"; }, once, 428,
         "Base.1.8.PreconditionHeaderMissing", nullptr, "Disabled"},
    };
    for (const char* front : fronts()) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(front) + " " + c.what);
            start(front, c.change);
            const std::string key = token();
            // Sent without If-Match, which is what the last two rows are refused for.
            const auto r = patch(system_uri, {{"Boot", c.boot}}, key);
            EXPECT_EQ(status(r), c.status);
            EXPECT_EQ(message_id(r), c.message_id);
            if (c.status == 200) {
                EXPECT_EQ(body(r)["Boot"]["BootSourceOverrideMode"], c.mode);
                // Said even where the value is dropped right after: with values_revert the answer
                // shows Once and the next read Disabled, so only a new read tells what was kept.
                EXPECT_EQ(body(r)["Boot"]["BootSourceOverrideEnabled"], "Once");
            }
            EXPECT_EQ(body(get(system_uri, key))["Boot"]["BootSourceOverrideEnabled"], c.enabled);
            if (c.status == 428) {
                // The same change passes as soon as the header is there; "*" is enough.
                EXPECT_EQ(status(patch(system_uri, {{"Boot", c.boot}}, key, "*")), 200);
            }
        }
    }
}

TEST_F(MockupSimTest, AFloodOfBareMembersOfTheSizeAsked) {
    const std::string options = system_uri + "/BootOptions";
    for (const char* front : fronts()) {
        SCOPED_TRACE(front);
        start(front, [](ilosim::Config& c) {
            c.redfish.flood_members = 3;
            c.redfish.flood_bytes = 5000;
        });
        const std::string key = token();
        // The added members remain bare links even when expansion is asked for, so a client has to
        // fetch each one.
        for (const char* query : {"", "?$expand=."}) {
            const json listed = body(get(options + query, key));
            const json& members = listed["Members"];
            // At least 3, since the tree's own options may stand before the added ones. It also
            // makes sure there is a last member to look at.
            ASSERT_GE(members.size(), 3u);
            EXPECT_EQ(listed["Members@odata.count"], members.size());
            EXPECT_EQ(members.back(), json({{"@odata.id", options + "/Flood0003"}}));
        }
        const auto flooded = get(options + "/Flood0002", key);
        ASSERT_EQ(status(flooded), 200);
        // The size is met only roughly, within 50 bytes of the 5000 asked for.
        EXPECT_NEAR(static_cast<double>(flooded->body.size()), 5000.0, 50.0);
        EXPECT_EQ(body(flooded)["BootOptionReference"], "Boot8001");
        // Numbers run from 0001 to the count asked for, so 0004 is the first beyond it.
        EXPECT_EQ(status(get(options + "/Flood0004", key)), 404);
    }
}

TEST_F(MockupTreeTest, ARefusalOnTheSystemNamesTheSettingsObjectWhenSwitched) {
    // The built-in tree has a settings object only with the switch on; the two captured trees
    // bring their own.
    const struct {
        const char* front;
        const char* system;
        const char* settings;
        void (*change)(ilosim::Config&);
    } cases[] = {
        {"", "/redfish/v1/Systems/1", "/redfish/v1/Systems/1/Settings",
         [](ilosim::Config& c) { c.redfish.settings_object = true; }},
        {"bmc-d", "/redfish/v1/Systems/1", "/redfish/v1/Systems/1/Pending", [](ilosim::Config&) {}},
        {"bmc-c", "/redfish/v1/Systems/Host", "/redfish/v1/Systems/Host/SD", [](ilosim::Config&) {}},
    };
    for (const auto& c : cases) {
        for (const bool named : {false, true}) {
            SCOPED_TRACE(std::string(c.front) + (named ? " named" : ""));
            start(c.front, [&](ilosim::Config& config) {
                // The row's own switch goes first and leaves name_settings_object to the loop, so
                // both values are tried on each tree.
                c.change(config);
                config.redfish.name_settings_object = named;
            });
            const std::string key = token();
            const json order = body(get(c.system, key))["Boot"]["BootOrder"];
            // A complete order of known options, so the refusal is due to where it is sent and not
            // to its values.
            const auto r = patch(c.system, {{"Boot", {{"BootOrder", reversed(order)}}}}, key);
            EXPECT_EQ(status(r), 400);
            EXPECT_EQ(message_id(r), "Base.1.8.PropertyNotWritable");
            const json named_object = {{"SettingsObject", {{"@odata.id", c.settings}}}};
            // The name of the settings object stands beside "error" at the top of the body.
            // Without the switch the member is absent, and the default null is compared with null.
            EXPECT_EQ(body(r).value("@Redfish.Settings", json()), named ? named_object : json());
        }
    }
}

}  // namespace
