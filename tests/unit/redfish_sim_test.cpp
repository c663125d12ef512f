// The simulated iLO's Redfish side: sessions and their limit, BootOrder and
// the BootOptions collection, $expand, ETags, the settings object, the power
// state's delay, the switches and faults, and the state it shares with the
// JSON side.
#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <httplib.h>

#include "sim/sim_server.hpp"

namespace {

using json = nlohmann::ordered_json;

const std::string certs_dir = CERT_DIR;  // made by scripts/make-certs.sh
const std::string system_uri = "/redfish/v1/Systems/1";
const std::string sessions_uri = "/redfish/v1/SessionService/Sessions";

// Each test calls `start()` before anything else, as both pointers are null until then. A test may
// call it again: that puts a new server and client in place of the old ones, with no sessions,
// counts or faults carried over.
class RedfishSimTest : public ::testing::Test {
protected:
    // Starts the simulator with the default devices and `change` applied to its config.
    template <class Change>
    void start(Change change) {
        // `change` runs after these defaults and can override any of them. The power delay is zero
        // here so that a reset shows in the very next request; the test of the delay sets its own.
        ilosim::Config c;
        c.cert_file = certs_dir + "/server.pem";
        c.key_file = certs_dir + "/server.key";
        c.password = "test-pw";
        c.redfish.power_delay_ms = 0;
        change(c);
        server = std::make_unique<ilosim::Server>(std::move(c));
        // The server has to exist first, because the client takes its port from it.
        client = std::make_unique<httplib::SSLClient>("127.0.0.1", server->port());
        client->set_ca_cert_path((certs_dir + "/ca.pem").c_str());
        // The client checks the server's certificate against the test CA, so the handshake is
        // tested too and a wrong certificate shows up as requests without an answer.
        client->enable_server_certificate_verification(true);
        // Requests share one connection while the server leaves it open, which the connection
        // count in ConnectionCloseSwitchOpensAConnectionPerRequest depends on.
        client->set_keep_alive(true);
        client->set_tcp_nodelay(true);
        client->set_url_encode(false);  // queries go as written
    }
    void start() {
        start([](ilosim::Config&) {});
    }

    // A request that got no answer gives -1, which equals no HTTP status, so the comparison fails
    // instead of reading through an empty result.
    static int status(const httplib::Result& r) { return r ? r->status : -1; }
    // Parsing doesn't throw: a malformed or empty body gives a discarded value, which is neither
    // an object nor equal to an expected one. No answer at all gives null.
    static json body(const httplib::Result& r) { return r ? json::parse(r->body, nullptr, false) : json(); }
    // The first MessageId of a Redfish error; "" when there is none.
    static std::string message_id(const httplib::Result& r) {
        const json answer = body(r);
        // The path is tested with `contains` before it is read, because `operator[]` on a const
        // value must not be used for a missing key. A success body or a discarded one therefore
        // gives "".
        const json::json_pointer id("/error/@Message.ExtendedInfo/0/MessageId");
        return answer.contains(id) && answer[id].is_string() ? answer[id].get<std::string>() : "";
    }

    // The token header is sent even when the token is empty, which lets a test try an empty one.
    // If-Match is left out when empty, making the request unconditional.
    httplib::Headers with(const std::string& token, const std::string& if_match = "") const {
        httplib::Headers headers = {{"X-Auth-Token", token}};
        if (!if_match.empty()) headers.emplace("If-Match", if_match);
        return headers;
    }

    // Returns the whole result, so that callers can check refusals as well as the headers of a
    // success.
    httplib::Result login(const std::string& password = "test-pw") {
        return client->Post(sessions_uri.c_str(), json{{"UserName", "Administrator"}, {"Password", password}}.dump(),
                            "application/json");
    }
    // Opens a new Redfish session on each call, so it takes a place under the session limit. It
    // expects 201 and thus suits only servers whose `login_status` is left alone.
    std::string token() {
        const auto r = login();
        EXPECT_EQ(status(r), 201);
        return r ? r->get_header_value("X-Auth-Token") : "";
    }
    httplib::Result get(const std::string& path, const std::string& token) {
        return client->Get(path.c_str(), with(token));
    }
    httplib::Result patch(const std::string& path, const json& sent, const std::string& token,
                          const std::string& if_match = "") {
        return client->Patch(path.c_str(), with(token, if_match), sent.dump(), "application/json");
    }
    // The default is a press of the power button, which toggles: it turns a running system off and
    // a stopped one on.
    httplib::Result reset(const std::string& token, const std::string& type = "PushPowerButton") {
        return client->Post((system_uri + "/Actions/ComputerSystem.Reset").c_str(), with(token),
                            json{{"ResetType", type}}.dump(), "application/json");
    }
    // The JSON side's session key.
    std::string json_login() {
        // Opens a JSON side session on each call and leaves it open. These sessions have a count
        // of their own, apart from the Redfish ones.
        const auto r =
            client->Post("/json/login_session",
                         json{{"method", "login"}, {"user_login", "Administrator"}, {"password", "test-pw"}}.dump(),
                         "application/json");
        EXPECT_EQ(status(r), 200);
        return body(r).value("session_key", "");
    }
    // Reads the ids straight from the server object, not over HTTP, so looking at the order adds
    // no exchange to the server's record.
    json ids_of_json_side() const {
        json ids = json::array();
        for (const auto& entry : server->boot_devices()) ids.push_back(entry["id"]);
        return ids;
    }

    // Declared before the client, so the client is destroyed first and closes its connection while
    // the server still exists.
    std::unique_ptr<ilosim::Server> server;
    std::unique_ptr<httplib::SSLClient> client;
};

// The simulator's boot order before any change. Tests compare it with both sides, and also send it
// as a valid order that changes nothing.
const json default_order = {"Boot0009", "Boot000A", "Boot000B", "Boot0000", "Boot000C"};

TEST_F(RedfishSimTest, OnlyTheServiceRootIsOpenWithoutASession) {
    start();
    EXPECT_EQ(body(client->Get("/redfish")), json({{"v1", "/redfish/v1/"}}));
    // The service root must answer with and without the trailing slash.
    for (const char* root : {"/redfish/v1", "/redfish/v1/"}) {
        const auto r = client->Get(root);
        ASSERT_EQ(status(r), 200);
        EXPECT_EQ(r->get_header_value("OData-Version"), "4.0");
        EXPECT_EQ(body(r)["Links"]["Sessions"]["@odata.id"], sessions_uri);
        EXPECT_EQ(body(r)["ProtocolFeaturesSupported"]["ExpandQuery"]["ExpandAll"], true);
    }
    const std::string key = token();
    const std::string paths[] = {"/redfish/v1/Systems", system_uri, system_uri + "/BootOptions",
                                 "/redfish/v1/SessionService", "/redfish/v1/NoSuchThing"};
    for (const std::string& path : paths) {
        SCOPED_TRACE(path);
        // Three keys that must fail alike: an empty one, an unknown one, and one that is valid on
        // the JSON side but opens nothing here.
        for (const std::string& wrong : {std::string(), std::string("0123"), json_login()}) {
            const auto r = get(path, wrong);
            EXPECT_EQ(status(r), 401);
            EXPECT_EQ(message_id(r), "Base.1.8.NoValidSession");
        }
        // The unknown path gives 404 only with a valid session. Without one it gave 401 above, so
        // the session is checked before the path, and a caller without one can't tell which
        // resources exist.
        EXPECT_EQ(status(get(path, key)), path.ends_with("NoSuchThing") ? 404 : 200);
    }
}

TEST_F(RedfishSimTest, LoginAnswersAsSwitchedAndRefusesWrongCredentials) {
    // The forms a successful login can take: 201 with a body, 200 with a full URL in Location,
    // 204, and 200 with an empty body.
    const struct {
        int login_status;
        bool absolute;
        bool without_body;
    } cases[] = {{201, false, false}, {200, true, false}, {204, false, false}, {200, false, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.login_status);
        // A new server for each case starts numbering its sessions again, which is why the path
        // below can end in `/1` every time.
        start([&](ilosim::Config& config) {
            config.redfish.login_status = c.login_status;
            config.redfish.absolute_location = c.absolute;
            config.redfish.login_without_body = c.without_body;
        });
        // The refused attempts come before the good login on purpose: the checks after it show
        // that they left no token behind and used up no session number.
        const auto refused = login("wrong");
        EXPECT_EQ(status(refused), 401);
        EXPECT_EQ(message_id(refused), "Base.1.8.ResourceAtUriUnauthorized");
        EXPECT_FALSE(refused->has_header("X-Auth-Token"));
        // A missing password is a malformed request and gives 400, where a wrong one gives 401.
        EXPECT_EQ(status(client->Post(sessions_uri.c_str(), R"({"UserName":"Administrator"})", "application/json")),
                  400);

        const auto r = login();
        ASSERT_EQ(status(r), c.login_status);
        const std::string token = r->get_header_value("X-Auth-Token");
        EXPECT_EQ(token.size(), 32u);
        // Exactly one token was given out, the one in the header, although three logins were
        // tried.
        EXPECT_EQ(server->redfish_tokens(), std::vector<std::string>{token});
        const std::string path = sessions_uri + "/1";
        const std::string origin = "https://127.0.0.1:" + std::to_string(server->port());
        // Location is either a bare path or the same path behind scheme, host and port, so a
        // client has to cope with both.
        EXPECT_EQ(r->get_header_value("Location"), (c.absolute ? origin : "") + path);
        // In these two forms the headers are all a client gets: the token from X-Auth-Token and
        // the session's address from Location.
        if (c.login_status == 204 || c.without_body) {
            EXPECT_TRUE(r->body.empty());
        } else {
            EXPECT_EQ(body(r)["@odata.id"], path);
            EXPECT_EQ(body(r)["UserName"], "Administrator");
            // The answer must not repeat the password that was sent.
            EXPECT_EQ(r->body.find("test-pw"), std::string::npos);
        }
        EXPECT_EQ(status(get(path, token)), 200);
    }
}

TEST_F(RedfishSimTest, SessionLimitCountsOpenRedfishSessionsOnly) {
    start([](ilosim::Config& c) { c.redfish.max_sessions = 2; });
    const std::string first = token();
    // Takes the second and last place; its token isn't needed.
    token();
    json_login();  // the JSON side's sessions are counted apart
    const auto over = login();
    EXPECT_EQ(status(over), 503);
    EXPECT_EQ(message_id(over), "Base.1.8.SessionLimitExceeded");
    EXPECT_FALSE(over->has_header("X-Auth-Token"));
    json_login();

    // A logout frees a place; the ended session's token is refused from then on.
    EXPECT_EQ(status(client->Delete((sessions_uri + "/1").c_str(), with(first))), 204);
    EXPECT_EQ(status(get(system_uri, first)), 401);
    const std::string third = token();
    // The third session is valid but got a new number, so `/1` stays gone. Were numbers used
    // again, this would end the caller's own session and answer 204.
    EXPECT_EQ(status(client->Delete((sessions_uri + "/1").c_str(), with(third))), 404);
    // Three logins less one logout leave two Redfish sessions. The login refused at the limit
    // isn't among the three, and the two JSON logins are counted under their own names.
    const json state = server->state();
    EXPECT_EQ(state["redfish_sessions"], 2);
    EXPECT_EQ(state["sessions"], 2);
    EXPECT_EQ(state["redfish_logins"], 3);
    EXPECT_EQ(state["redfish_logouts"], 1);
    EXPECT_EQ(state["logins"], 2);
    // The list keeps the token of the ended session too, so it holds three while only two sessions
    // are open.
    EXPECT_EQ(server->redfish_tokens().size(), 3u);

    // The limit switched to nothing, with the other status.
    start([](ilosim::Config& c) {
        // With a limit of zero the very first login is refused, so no session has to be opened
        // first.
        c.redfish.max_sessions = 0;
        c.redfish.session_limit_status = 400;
    });
    EXPECT_EQ(status(login()), 400);
    EXPECT_EQ(message_id(login()), "Base.1.8.SessionLimitExceeded");
}

TEST_F(RedfishSimTest, BootOptionsNameTheJsonSidesDevicesInAnotherOrderThanBootOrder) {
    start([](ilosim::Config& c) {
        // One entry for each way an id can go wrong, plus two good ones. The last entry also has
        // an object where a name is usual, and is disabled.
        c.boot_devices = json::parse(R"([
            {"device": "Generic USB Boot", "id": "Boot000A"},
            {"device": "Numbered", "id": 7},
            {"device": "Twin", "id": "Boot000A"},
            {"device": {"nested": true}, "id": "Boot0003", "enabled": false}])");
    });
    const std::string key = token();
    // The first Boot000A keeps its id, the number 7 becomes Boot1000, the second Boot000A becomes
    // Boot1001, and Boot0003 stays. Positions don't change.
    const json order = body(get(system_uri, key))["Boot"]["BootOrder"];
    // An id that is no Boot#### or that another has already gets a Boot#### of its own.
    EXPECT_EQ(order, json({"Boot000A", "Boot1000", "Boot1001", "Boot0003"}));

    const json options = body(get(system_uri + "/BootOptions", key));
    ASSERT_EQ(options["Members@odata.count"], 4);
    // Without `$expand` the collection holds links, so each option is fetched through its own
    // link.
    json listed = json::array();
    for (const auto& link : options["Members"]) {
        const auto r = get(link["@odata.id"].get<std::string>(), key);
        ASSERT_EQ(status(r), 200);
        listed.push_back(body(r));
    }
    json references = json::array();
    for (const auto& option : listed) references.push_back(option["BootOptionReference"]);
    // The collection must list the same references in another order. A client that takes the
    // listing for the boot order would then be caught.
    EXPECT_NE(references, order);
    EXPECT_TRUE(std::is_permutation(references.begin(), references.end(), order.begin(), order.end()));
    for (const auto& option : listed) {
        // BootOrder and the JSON side's device list run in parallel, so a reference's place in one
        // is the index of its device in the other. Ids can't be used for the match, since the
        // server replaced some of them.
        const auto place = std::find(order.begin(), order.end(), option["BootOptionReference"]) - order.begin();
        const json entry = server->boot_devices()[static_cast<std::size_t>(place)];
        // The name is passed on as it is, even when it is an object.
        EXPECT_EQ(option["DisplayName"], entry["device"]);
        EXPECT_EQ(option["BootOptionEnabled"], entry.value("enabled", true));
        EXPECT_TRUE(option["UefiDevicePath"].is_string());
    }
}

TEST_F(RedfishSimTest, ExpandInlinesMembersOnlyWhereAdvertised) {
    // The expected statuses differ by reason: an `$expand` with a value or level that isn't
    // supported gives 400, while another query option, or `$expand` on a server that doesn't
    // advertise it, gives 501. `~` is accepted with 200 but leaves the members as links.
    const struct {
        bool advertised;
        const char* query;
        int status;
        bool inline_members;
    } cases[] = {
        {true, "", 200, false},
        {true, "?$expand=.($levels=1)", 200, true},
        {true, "?%24expand=.(%24levels%3D1)", 200, true},
        {true, "?$expand=*", 200, true},
        {true, "?$expand=.", 200, true},
        {true, "?$expand=~", 200, false},
        {true, "?$expand=.($levels=2)", 400, false},
        {true, "?$expand=x", 400, false},
        {true, "?$top=1", 501, false},
        {false, "", 200, false},
        {false, "?$expand=.($levels=1)", 501, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.query) + (c.advertised ? "" : " unadvertised"));
        start([&](ilosim::Config& config) { config.redfish.expand = c.advertised; });
        // The service root must tell the truth about the switch, since it is where a client learns
        // whether it may ask for `$expand`.
        EXPECT_EQ(body(client->Get("/redfish/v1/"))["ProtocolFeaturesSupported"].contains("ExpandQuery"), c.advertised);
        const std::string key = token();
        for (const std::string& collection : {system_uri + "/BootOptions", std::string("/redfish/v1/Systems")}) {
            const auto r = get(collection + c.query, key);
            ASSERT_EQ(status(r), c.status);
            // The server records the query without its question mark and still encoded as sent.
            // The empty query needs its own offset, because `substr(1)` on an empty string throws.
            // This has to come before the next request, which would become the last exchange.
            EXPECT_EQ(server->exchanges().back().query, std::string(c.query).substr(c.query[0] ? 1 : 0));
            if (c.status != 200) continue;
            const json first = body(r)["Members"][0];
            // A link has no `Id`, so its presence tells an inlined member from a link.
            EXPECT_EQ(first.contains("Id"), c.inline_members);
            if (c.inline_members) {
                // An inlined member must equal what its own address returns, so a client can use
                // either.
                EXPECT_EQ(first, body(get(first["@odata.id"].get<std::string>(), key)));
            }
        }
    }
}

TEST_F(RedfishSimTest, BootOrderPatchAcceptsOnlyAReorderingSeenByBothSides) {
    start();
    const std::string key = token();
    const json reversed = {"Boot000C", "Boot0000", "Boot000B", "Boot000A", "Boot0009"};
    // Each row is sent as the value of `Boot`. The refused orders keep the right length or type in
    // turn, so that neither a check of the count nor one of the ids alone would be enough: "one
    // twice" has five known ids but lacks none of the count.
    const struct {
        const char* what;
        json boot;
        int status;
        const char* message_id;
    } cases[] = {
        {"missing one",
         {{"BootOrder", {"Boot000C", "Boot0000", "Boot000B", "Boot000A"}}},
         400,
         "PropertyValueNotInList"},
        {"one twice",
         {{"BootOrder", {"Boot000C", "Boot000C", "Boot000B", "Boot000A", "Boot0009"}}},
         400,
         "PropertyValueNotInList"},
        {"unknown",
         {{"BootOrder", {"Boot000C", "Boot0000", "Boot000B", "Boot000A", "Boot9999"}}},
         400,
         "PropertyValueNotInList"},
        {"not strings", {{"BootOrder", {1, 2, 3, 4, 5}}}, 400, "PropertyValueTypeError"},
        {"not an array", {{"BootOrder", "Boot000C"}}, 400, "PropertyValueTypeError"},
        {"a read-only member", {{"BootOptions", {{"@odata.id", "/x"}}}}, 400, "PropertyNotWritable"},
        {"an unknown member", {{"BootSequence", reversed}}, 400, "PropertyUnknown"},
        {"Boot not an object", reversed, 400, "PropertyValueTypeError"},
        {"reversed", {{"BootOrder", reversed}}, 200, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Taken anew for each row, so a refused change is compared with the order just before it.
        const json before = ids_of_json_side();
        const auto r = patch(system_uri, {{"Boot", c.boot}}, key);
        EXPECT_EQ(status(r), c.status);
        // An empty `message_id` stands for no error, and the helper also gives "" for a success
        // body.
        EXPECT_EQ(message_id(r), *c.message_id ? "Base.1.8." + std::string(c.message_id) : "");
        // A refused order must leave the JSON side untouched, and an accepted one must show there
        // at once.
        EXPECT_EQ(ids_of_json_side(), c.status == 200 ? reversed : before);
    }
    EXPECT_EQ(message_id(patch(system_uri, {{"PowerState", "Off"}}, key)), "Base.1.8.PropertyNotWritable");
    EXPECT_EQ(message_id(patch(system_uri, json::object(), key)), "Base.1.8.EmptyJSON");
    const auto malformed = client->Patch(system_uri.c_str(), with(key), "{", "application/json");
    EXPECT_EQ(message_id(malformed), "Base.1.8.MalformedJSON");
    // Refused attempts count too. The six are the rows that send BootOrder: missing one, one
    // twice, unknown, not strings, not an array, and reversed. The other rows and the three
    // requests just above don't count as this exchange.
    EXPECT_EQ(server->count("set_persistent_boot"), 6);

    // And the other way: the JSON side's write shows in BootOrder.
    const std::string json_key = json_login();
    json devices = server->boot_devices();
    // The list is in reversed order by now, so swapping the first two puts Boot0000 ahead of
    // Boot000C.
    std::swap(devices[0], devices[1]);
    client->Post("/json/boot_order",
                 json{{"method", "set_persistent_boot"}, {"boot_devices", devices}, {"session_key", json_key}}.dump(),
                 "application/json");
    EXPECT_EQ(body(get(system_uri, key))["Boot"]["BootOrder"],
              json({"Boot0000", "Boot000C", "Boot000B", "Boot000A", "Boot0009"}));
}

TEST_F(RedfishSimTest, IfMatchRefusesAStaleETagAndTheRaceFaultMakesOne) {
    // One race: the server changes the order itself before it handles the first order change, and
    // does so once.
    start([](ilosim::Config& c) { c.redfish.order_races = 1; });
    const std::string key = token();
    const json reversed = {{"Boot", {{"BootOrder", {"Boot000C", "Boot0000", "Boot000B", "Boot000A", "Boot0009"}}}}};
    const auto read = get(system_uri, key);
    // The header and the body's `@odata.etag` must agree, so a client may take either for its
    // If-Match.
    const std::string etag = read->get_header_value("ETag");
    EXPECT_EQ(body(read)["@odata.etag"], etag);
    EXPECT_EQ(etag.front(), '"');

    // The order changed between the read and the write: 412, and the change
    // that came in between is there for both sides to see.
    const auto raced = patch(system_uri, reversed, key, etag);
    EXPECT_EQ(status(raced), 412);
    EXPECT_EQ(message_id(raced), "Base.1.8.PreconditionFailed");
    // The change in between moved the first device, Boot0009, to the end. The refused order isn't
    // applied, so neither is it mixed with that change.
    EXPECT_EQ(ids_of_json_side(), json({"Boot000A", "Boot000B", "Boot0000", "Boot000C", "Boot0009"}));
    const std::string fresh = get(system_uri, key)->get_header_value("ETag");
    EXPECT_NE(fresh, etag);
    EXPECT_EQ(status(patch(system_uri, reversed, key, etag)), 412);  // stale for good
    // If-Match may be a list, and one match is enough. `fresh` is still current because the 412
    // just before changed nothing.
    EXPECT_EQ(status(patch(system_uri, reversed, key, "\"other\", " + fresh)), 200);
    // `*` matches whatever the current ETag is, and a patch without If-Match isn't checked at all,
    // so both go through after the order has changed.
    EXPECT_EQ(status(patch(system_uri, reversed, key, "*")), 200);
    EXPECT_EQ(status(patch(system_uri, reversed, key)), 200);

    const auto exchanges = server->exchanges();
    // Third from the end: the last three exchanges are the patches with the list, with `*` and
    // without a header. A request added between them and this line would shift the index.
    const auto& sent = exchanges[exchanges.size() - 3];
    EXPECT_EQ(sent.name, "set_persistent_boot");
    EXPECT_EQ(sent.if_match, "\"other\", " + fresh);
    EXPECT_EQ(sent.auth_token, key);
}

TEST_F(RedfishSimTest, OverridePatchIsTheJsonSidesOneTimeBootAndBack) {
    start();
    const std::string key = token();
    const json usb = body(get(system_uri + "/BootOptions/2", key));
    // Stops the test if option 2 is another device, since the rows below take its device path for
    // that of Boot000A.
    ASSERT_EQ(usb["BootOptionReference"], "Boot000A");
    const json usb_one_time = {{"device", "UEFI Target"},
                               {"uefi_device", "Generic USB Boot"},
                               {"uefi_device_id", "Boot000A"}};
    // Builds a one-time override for a target and merges in the property that target needs, such
    // as `BootNext` for UefiBootNext.
    const auto once = [](const char* target, const json& more = json::object()) {
        json boot = {{"BootSourceOverrideEnabled", "Once"}, {"BootSourceOverrideTarget", target}};
        boot.update(more);
        return boot;
    };
    const struct {
        const char* what;
        json boot;
        int status;
        const char* message_id;
        // The rows build on each other. After "Pxe" is accepted, each refused row expects Pxe
        // still to be there, which shows that a refused override doesn't clear or half change the
        // earlier one. Null means no one-time boot is set.
        json one_time;  // the JSON side's after it
    } cases[] = {
        {"BootNext", once("UefiBootNext", {{"BootNext", "Boot000A"}}), 200, "", usb_one_time},
        {"disabled", {{"BootSourceOverrideEnabled", "Disabled"}}, 200, "", nullptr},
        {"UefiTarget", once("UefiTarget", {{"UefiTargetBootSourceOverride", usb["UefiDevicePath"]}}), 200, "",
         usb_one_time},
        {"Pxe", once("Pxe"), 200, "", {{"device", "Pxe"}}},
        {"a target not allowed", once("Floppy"), 400, "PropertyValueNotInList", {{"device", "Pxe"}}},
        {"an unknown BootNext",
         once("UefiBootNext", {{"BootNext", "Boot9999"}}),
         400,
         "PropertyValueNotInList",
         {{"device", "Pxe"}}},
        {"UefiBootNext without BootNext",
         once("UefiBootNext", {{"BootNext", nullptr}}),
         400,
         "PropertyMissing",
         {{"device", "Pxe"}}},
        {"an unknown device path",
         once("UefiTarget", {{"UefiTargetBootSourceOverride", "PciRoot(0x9)"}}),
         400,
         "PropertyValueNotInList",
         {{"device", "Pxe"}}},
        {"enabled not allowed",
         {{"BootSourceOverrideEnabled", "Always"}},
         400,
         "PropertyValueNotInList",
         {{"device", "Pxe"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto r = patch(system_uri, {{"Boot", c.boot}}, key);
        EXPECT_EQ(status(r), c.status);
        EXPECT_EQ(message_id(r), *c.message_id ? "Base.1.8." + std::string(c.message_id) : "");
        EXPECT_EQ(server->one_time_boot(), c.one_time);
        if (c.status == 200) {
            // The answer to an accepted change must show the same `Boot` as a new read, so a
            // client needn't read again.
            EXPECT_EQ(body(r)["Boot"], body(get(system_uri, key))["Boot"]);
        }
    }
    // Accepted and refused overrides are both counted, one for each row. The count has to be
    // checked before the JSON request below adds another under the same name.
    EXPECT_EQ(server->count("set_one_time_boot"), static_cast<int>(std::size(cases)));

    // The JSON side's one-time boot is a UefiTarget override.
    client->Post("/json/boot_order",
                 json{{"method", "set_one_time_boot"},
                      {"device", "UEFI Target"},
                      {"uefi_device", "Windows Boot Manager"},
                      {"uefi_device_id", "Boot0000"},
                      {"session_key", json_login()}}
                     .dump(),
                 "application/json");
    // Read back through Redfish, the device shows as its UEFI path, which must be the one that its
    // own boot option gives.
    const json boot = body(get(system_uri, key))["Boot"];
    EXPECT_EQ(boot["BootSourceOverrideEnabled"], "Once");
    EXPECT_EQ(boot["BootSourceOverrideTarget"], "UefiTarget");
    EXPECT_EQ(boot["UefiTargetBootSourceOverride"], body(get(system_uri + "/BootOptions/4", key))["UefiDevicePath"]);
}

TEST_F(RedfishSimTest, BootFaultsTakeAwayWhatTheyName) {
    start([](ilosim::Config& c) {
        c.redfish.no_uefi_boot_next = true;
        c.redfish.no_boot_order = true;
    });
    const std::string key = token();
    const json boot = body(get(system_uri, key))["Boot"];
    EXPECT_FALSE(boot.contains("BootOrder"));
    const json& allowed = boot["BootSourceOverrideTarget@Redfish.AllowableValues"];
    // Only UefiBootNext is taken out of the list. UefiTarget stays, so a client still has a way to
    // choose a device for one boot.
    EXPECT_EQ(std::count(allowed.begin(), allowed.end(), "UefiBootNext"), 0);
    EXPECT_EQ(std::count(allowed.begin(), allowed.end(), "UefiTarget"), 1);
    // A property that is no longer shown is also refused as unknown when written, though the order
    // itself is valid.
    EXPECT_EQ(message_id(patch(system_uri, {{"Boot", {{"BootOrder", default_order}}}}, key)),
              "Base.1.8.PropertyUnknown");
    // The target that is missing from the list is refused too, so the list and the server's
    // behaviour agree.
    EXPECT_EQ(message_id(patch(system_uri,
                               {{"Boot",
                                 {{"BootSourceOverrideEnabled", "Once"},
                                  {"BootSourceOverrideTarget", "UefiBootNext"},
                                  {"BootNext", "Boot000A"}}}},
                               key)),
              "Base.1.8.PropertyValueNotInList");

    start([](ilosim::Config& c) { c.redfish.no_allowable_values = true; });
    // The list is absent here, not empty: a client must take this as not knowing the allowed
    // values, not as nothing being allowed.
    EXPECT_FALSE(body(get(system_uri, token()))["Boot"].contains("BootSourceOverrideTarget@Redfish.AllowableValues"));
}

TEST_F(RedfishSimTest, SettingsObjectHoldsChangesUntilTheNextBoot) {
    start([](ilosim::Config& c) { c.redfish.settings_object = true; });
    const std::string key = token();
    const std::string settings = system_uri + "/Settings";
    // Kept as it was before any change, for the comparison while changes are pending.
    const json system = body(get(system_uri, key));
    EXPECT_EQ(system["@Redfish.Settings"]["SettingsObject"]["@odata.id"], settings);
    const json reversed = {"Boot000C", "Boot0000", "Boot000B", "Boot000A", "Boot0009"};

    // On such a server BootOrder can't be written on the system itself, and the error is the one
    // for a read-only property.
    const auto refused = patch(system_uri, {{"Boot", {{"BootOrder", reversed}}}}, key);
    EXPECT_EQ(status(refused), 400);
    EXPECT_EQ(message_id(refused), "Base.1.8.PropertyNotWritable");

    const std::string etag = get(settings, key)->get_header_value("ETag");
    // The settings object has an ETag of its own, so a client must read it there and not reuse the
    // system's.
    EXPECT_NE(etag, system["@odata.etag"]);
    const auto pending = patch(settings, {{"Boot", {{"BootOrder", reversed}}}}, key, etag);
    ASSERT_EQ(status(pending), 200);
    EXPECT_EQ(body(pending)["Boot"]["BootOrder"], reversed);
    // The accepted change gave the settings object a new ETag, so the one read before it is stale.
    // The same change without If-Match goes through next and is added to the pending order.
    EXPECT_EQ(status(patch(settings, {{"Boot", {{"BootSourceOverrideTarget", "Pxe"}}}}, key, etag)), 412);
    EXPECT_EQ(status(patch(settings,
                           {{"Boot", {{"BootSourceOverrideEnabled", "Once"}, {"BootSourceOverrideTarget", "Pxe"}}}},
                           key)),
              200);
    // The system shows what is, the settings object what will be.
    EXPECT_EQ(body(get(system_uri, key))["Boot"], system["Boot"]);
    EXPECT_EQ(ids_of_json_side(), default_order);
    EXPECT_EQ(body(get(settings, key))["Boot"]["BootSourceOverrideTarget"], "Pxe");

    // The system starts switched on, so the first press turns it off and only the second one boots
    // it. Pending changes must survive the time in between.
    EXPECT_EQ(status(reset(key)), 204);  // off: no boot yet
    EXPECT_EQ(ids_of_json_side(), default_order);
    EXPECT_EQ(status(reset(key)), 204);  // on again: applied
    const json booted = body(get(system_uri, key))["Boot"];
    EXPECT_EQ(booted["BootOrder"], reversed);
    EXPECT_EQ(booted["BootSourceOverrideTarget"], "Pxe");
    EXPECT_EQ(ids_of_json_side(), reversed);
    // Once applied, the two objects agree again and nothing is left pending.
    EXPECT_EQ(body(get(settings, key))["Boot"], booted);
    EXPECT_EQ(server->state()["pending_settings"], json::object());
}

TEST_F(RedfishSimTest, PowerStateFollowsAResetAfterTheDelay) {
    // Long enough for the next requests to see the state in between.
    start([](ilosim::Config& c) { c.redfish.power_delay_ms = 1000; });
    const std::string key = token();
    const json action = body(get(system_uri, key))["Actions"]["#ComputerSystem.Reset"];
    EXPECT_EQ(action["target"], system_uri + "/Actions/ComputerSystem.Reset");
    EXPECT_EQ(action["ResetType@Redfish.AllowableValues"].size(), 5u);

    EXPECT_EQ(status(reset(key)), 204);
    // The answer to the reset comes before its effect, so a client has to poll for the new state.
    EXPECT_EQ(body(get(system_uri, key))["PowerState"], "PoweringOff");
    EXPECT_TRUE(server->power_on());  // the JSON side too sees it still on
    // Polls every 10 ms for at most 500 rounds, about 5 s, and ends as soon as the power is off.
    // The checks after it fail if it never went off.
    for (int i = 0; i < 500 && server->power_on(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(body(get(system_uri, key))["PowerState"], "Off");
    EXPECT_FALSE(server->power_on());

    const auto missing = client->Post((system_uri + "/Actions/ComputerSystem.Reset").c_str(), with(key), "{}",
                                      "application/json");
    EXPECT_EQ(message_id(missing), "Base.1.8.ActionParameterMissing");
    EXPECT_EQ(message_id(reset(key, "Explode")), "Base.1.8.ActionParameterValueNotInList");
    // Neither refused request may turn the system on again.
    EXPECT_EQ(body(get(system_uri, key))["PowerState"], "Off");
    // The accepted press, the one without a type and the one with an unknown type all count.
    EXPECT_EQ(server->count("press_power_button"), 3);
}

TEST_F(RedfishSimTest, ResetFaultsAndSwitches) {
    const struct {
        const char* what;
        // A plain function pointer is enough, as none of these lambdas captures anything.
        void (*change)(ilosim::Config&);
        int status;
        // Kept apart from the status because the two can disagree: an ignored press answers 204
        // and yet the system stays on, so a client can't take the answer as proof.
        bool turns_off;
        bool push_allowed;
    } cases[] = {
        {"a press that changes nothing", [](ilosim::Config& c) { c.press_ignored = true; }, 204, false, true},
        {"no PushPowerButton", [](ilosim::Config& c) { c.redfish.no_push_power_button = true; }, 400, false, false},
        {"200 with a message", [](ilosim::Config& c) { c.redfish.reset_status = 200; }, 200, true, true},
        {"202", [](ilosim::Config& c) { c.redfish.reset_status = 202; }, 202, true, true},
        {"through ActionInfo", [](ilosim::Config& c) { c.redfish.reset_action_info = true; }, 204, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        start(c.change);
        const std::string key = token();
        const json action = body(get(system_uri, key))["Actions"]["#ComputerSystem.Reset"];
        json allowed;
        // The allowed types are either in the action itself or behind a link, not in both places.
        // Either way they end up in `allowed` and go through the same check.
        if (action.contains("@Redfish.ActionInfo")) {
            EXPECT_FALSE(action.contains("ResetType@Redfish.AllowableValues"));
            json info = body(get(action["@Redfish.ActionInfo"].get<std::string>(), key));
            EXPECT_EQ(info["Parameters"][0]["Name"], "ResetType");
            allowed = info["Parameters"][0]["AllowableValues"];
        } else {
            allowed = action["ResetType@Redfish.AllowableValues"];
        }
        EXPECT_EQ(std::count(allowed.begin(), allowed.end(), "PushPowerButton"), c.push_allowed ? 1 : 0);
        const auto r = reset(key);
        EXPECT_EQ(status(r), c.status);
        if (c.status == 400) {
            EXPECT_EQ(message_id(r), "Base.1.8.ActionParameterValueNotInList");
        }
        if (c.status == 202) {
            // With 202 the work is only accepted, and Location tells the client where to follow
            // it.
            EXPECT_TRUE(r->has_header("Location"));
        }
        // Can be checked without polling because `start()` sets the power delay to zero.
        EXPECT_EQ(server->power_on(), !c.turns_off);
    }
}

TEST_F(RedfishSimTest, PatchAnswersAsSwitched) {
    for (const int patch_status : {200, 204, 202}) {
        SCOPED_TRACE(patch_status);
        start([&](ilosim::Config& c) { c.redfish.patch_status = patch_status; });
        const std::string key = token();
        // The order sent is the one already in place: what counts here is the form of the answer,
        // not a change.
        const auto r = patch(system_uri, {{"Boot", {{"BootOrder", default_order}}}}, key);
        ASSERT_EQ(status(r), patch_status);
        // The other two answers give no JSON object, so a client has to read the system again to
        // see the result.
        EXPECT_EQ(body(r).is_object(), patch_status == 200);
        if (patch_status == 202) {
            // A 202 names a place to ask about the outcome, which answers 204 here.
            EXPECT_EQ(status(get(r->get_header_value("Location"), key)), 204);
        } else {
            // The ETag in the answer is already the new one, so a client can send a second change
            // without reading first.
            EXPECT_EQ(r->get_header_value("ETag"), get(system_uri, key)->get_header_value("ETag"));
        }
    }
}

TEST_F(RedfishSimTest, FaultsByExchangeNameAnswerRedfishErrors) {
    start();
    const std::string key = token();
    // The fault is tied to the name of an exchange, so BootOptions below still answers while the
    // system fails.
    server->set_fault("system", {.status = 500});
    const auto failed = get(system_uri, key);
    EXPECT_EQ(status(failed), 500);
    EXPECT_EQ(message_id(failed), "Base.1.8.InternalError");
    EXPECT_EQ(status(get(system_uri + "/BootOptions", key)), 200);

    // A name shared by both sides fails on both, each in its own way.
    server->set_fault("login", {.status = 503});
    EXPECT_EQ(message_id(login()), "Base.1.8.ServiceTemporarilyUnavailable");
    const auto json_side = client->Post(
        "/json/login_session",
        json{{"method", "login"}, {"user_login", "Administrator"}, {"password", "test-pw"}}.dump(), "application/json");
    EXPECT_EQ(status(json_side), 503);
    EXPECT_EQ(json_side->body, R"({"message":"simulated failure"})");

    server->set_fault("boot_options", {.malformed = true});
    const auto broken = get(system_uri + "/BootOptions", key);
    EXPECT_EQ(status(broken), 200);
    // The status says success but the body can't be parsed, so a client that looks at the status
    // alone would be misled.
    EXPECT_TRUE(body(broken).is_discarded());

    server->set_fault("logout", {.drop = true});
    // The connection is dropped without an answer, so the result is empty and there is no status
    // to check.
    EXPECT_FALSE(client->Delete((sessions_uri + "/1").c_str(), with(key)));
    // A misspelt name throws, so a test can't go on believing that it has set a fault.
    EXPECT_THROW(server->set_fault("no_such_request", {}), std::invalid_argument);
}

TEST_F(RedfishSimTest, ConnectionCloseSwitchOpensAConnectionPerRequest) {
    for (const bool close : {false, true}) {
        SCOPED_TRACE(close);
        // `start()` sends no request itself, so the connections counted below come from the three
        // requests alone.
        start([&](ilosim::Config& c) { c.close_after_each_answer = close; });
        const auto first = client->Get("/redfish/v1/");
        client->Get("/redfish/v1/");
        // The last request goes to the JSON side, which shows that the switch and the shared
        // connection cover both sides. Its answer doesn't matter.
        client->Get("/json/boot_order");
        EXPECT_EQ(first->get_header_value("Connection"), close ? "close" : "");
        // Three requests need three connections when each answer closes its own, and one when it
        // is kept open.
        EXPECT_EQ(server->connections(), close ? 3 : 1);
    }
}

TEST_F(RedfishSimTest, SecondSystemHasAStateOfItsOwn) {
    start([](ilosim::Config& c) { c.redfish.systems = 2; });
    const std::string key = token();
    const json systems = body(get("/redfish/v1/Systems", key));
    ASSERT_EQ(systems["Members@odata.count"], 2);
    const std::string second = systems["Members"][1]["@odata.id"];
    const json reversed = {"Boot000C", "Boot0000", "Boot000B", "Boot000A", "Boot0009"};
    // The second system starts with the reverse order and switched off, so a client that mixes up
    // the two systems gets a visibly different result.
    EXPECT_EQ(body(get(second, key))["Boot"]["BootOrder"], reversed);
    EXPECT_EQ(body(get(second, key))["PowerState"], "Off");

    // The second system is given the first one's order and then its own back. The JSON side must
    // stay the same through both, and the second write is the one that would show if the two
    // shared a state.
    EXPECT_EQ(status(patch(second, {{"Boot", {{"BootOrder", default_order}}}}, key)), 200);
    EXPECT_EQ(server->redfish_system("2")["Boot"]["BootOrder"], default_order);
    EXPECT_EQ(ids_of_json_side(), default_order);
    EXPECT_EQ(status(patch(second, {{"Boot", {{"BootOrder", reversed}}}}, key)), 200);
    EXPECT_EQ(ids_of_json_side(), default_order);  // the JSON side serves the first only
    EXPECT_EQ(status(get("/redfish/v1/Systems/3", key)), 404);
}

}  // namespace
