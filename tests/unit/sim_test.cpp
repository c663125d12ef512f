// The simulated iLO's own rules: sessions, the reordering rule of
// set_persistent_boot, and the stop/counter mechanics the client tests rely on.
#include <algorithm>
#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <httplib.h>

#include "sim/sim_server.hpp"

namespace {

using json = nlohmann::ordered_json;

const std::string certs_dir = CERT_DIR;  // made by scripts/make-certs.sh

// GoogleTest builds a new fixture object for each test, so each one has its own server and client:
// sessions, boot order, power state and counters do not carry over from one test to the next.
class SimTest : public ::testing::Test {
protected:
    // Static because it supplies the argument for the server member's initializer and needs
    // nothing from the fixture. The password has to match the one login() sends.
    static ilosim::Config config() {
        ilosim::Config c;
        c.cert_file = certs_dir + "/server.pem";
        c.key_file = certs_dir + "/server.key";
        c.password = "test-pw";
        return c;
    }

    SimTest() {
        client.set_ca_cert_path((certs_dir + "/ca.pem").c_str());
        client.enable_server_certificate_verification(true);
        client.set_keep_alive(true);
        client.set_tcp_nodelay(true);  // else each request waits 40 ms for a delayed ACK
    }

    httplib::Result post(const std::string& path, const json& body) {
        return client.Post(path.c_str(), body.dump(), "application/json");
    }

    // A request that got no response has no status to read. It becomes -1, which equals no HTTP
    // status, so the comparison fails with a readable value instead of dereferencing an empty
    // result.
    int status(const httplib::Result& r) { return r ? r->status : -1; }

    // Uses EXPECT rather than ASSERT because ASSERT macros can only be used in functions that
    // return void. Without a response, or without a session_key in the body, the caller gets an
    // empty key.
    std::string login() {
        auto r = post("/json/login_session",
                      {{"method", "login"}, {"user_login", "Administrator"}, {"password", "test-pw"}});
        EXPECT_EQ(status(r), 200);
        return r ? json::parse(r->body).value("session_key", "") : "";
    }

    // Declared before the client because members are initialised in declaration order and the
    // client needs the server's port. On destruction the client goes first.
    ilosim::Server server{config()};
    httplib::SSLClient client{"127.0.0.1", server.port()};
};

TEST_F(SimTest, LoginGivesKeyAndCookieOnlyForRightCredentials) {
    EXPECT_EQ(status(post("/json/login_session",
                          {{"method", "login"}, {"user_login", "Administrator"}, {"password", "wrong"}})),
              403);
    // A refused login must leave no session behind, not merely withhold the key from the reply.
    EXPECT_TRUE(server.session_key().empty());

    auto r = post("/json/login_session",
                  {{"method", "login"}, {"user_login", "Administrator"}, {"password", "test-pw"}});
    ASSERT_EQ(status(r), 200);
    const std::string key = json::parse(r->body)["session_key"];
    EXPECT_EQ(key.size(), 32u);
    EXPECT_EQ(key, server.session_key());
    EXPECT_EQ(r->get_header_value("Set-Cookie"), "sessionKey=" + key + "; Path=/; Secure; HttpOnly");
}

TEST_F(SimTest, EveryExchangeNeedsALiveSession) {
    const std::string key = login();
    const auto get = [&](const std::string& cookie) {
        return status(client.Get("/json/boot_order", {{"Cookie", cookie}}));
    };
    // A null argument leaves session_key out of the body altogether, so power(nullptr) tests an
    // absent key, while power(42) tests one of the wrong type.
    const auto power = [&](const json& key_member) {
        json body = {{"method", "press_power_button"}};
        if (!key_member.is_null()) body["session_key"] = key_member;
        return status(post("/json/host_power", body));
    };

    EXPECT_EQ(get("sessionKey=" + key), 200);
    EXPECT_EQ(get("other=1; sessionKey=" + key), 200);
    EXPECT_EQ(get(""), 403);
    EXPECT_EQ(get("sessionKey=0123"), 403);
    EXPECT_EQ(power(key), 200);  // no cookie needed for writes
    EXPECT_EQ(power(nullptr), 403);
    EXPECT_EQ(power("0123"), 403);
    EXPECT_EQ(power(42), 403);
    EXPECT_FALSE(server.power_on());

    // Logout is sent to the login URL and told apart by its method. The same key that was accepted
    // above must then fail both as a cookie and in a body.
    EXPECT_EQ(status(post("/json/login_session", {{"method", "logout"}, {"session_key", key}})), 200);
    EXPECT_EQ(get("sessionKey=" + key), 403);
    EXPECT_EQ(power(key), 403);
    EXPECT_FALSE(server.power_on());
}

TEST_F(SimTest, PersistentBootAcceptsOnlyAReorderingAndStoresItAsSent) {
    const std::string key = login();
    const json original = server.boot_devices();
    json reversed = original;
    std::reverse(reversed.begin(), reversed.end());
    json members_reordered = reversed;
    // Holds the members of the entry now first, which was last in the simulator's list, in another
    // order. If that list changes its last device, this text has to change with it, or the case is
    // no longer a reordering.
    members_reordered[0] = json::parse(R"({"enabled":true,"type":"virtual","id":"Boot000C",
                                           "device":"iLO Virtual USB 3 : iLO Virtual CD-ROM"})");
    json missing_one = original;
    missing_one.erase(missing_one.end() - 1);
    json one_twice = original;
    // The length stays right and each entry is a known one, but the second device is gone.
    // Checking only the count, or only that entries are known, would let this through.
    one_twice[1] = original[0];
    json one_altered = original;
    one_altered[0]["enabled"] = false;
    json one_stripped = original;
    one_stripped[0].erase("type");
    json one_added = original;
    one_added.push_back({{"device", "Evil"}, {"id", "Boot9999"}});

    const struct {
        const char* what;
        json devices;
        int status;
    } cases[] = {
        {"the same order", original, 200},
        {"reversed", reversed, 200},
        {"members in another order", members_reordered, 200},
        {"one missing", missing_one, 400},
        {"one twice", one_twice, 400},
        {"one altered", one_altered, 400},
        {"one stripped of a member", one_stripped, 400},
        {"one added", one_added, 400},
        {"not an array", original[0], 400},
        {"absent", nullptr, 400},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Read anew for each case because accepted cases change the stored order. The refused ones
        // must leave the list from "members in another order" in place, not the original.
        const json before = server.boot_devices();
        json body = {{"method", "set_persistent_boot"}};
        if (!c.devices.is_null()) body["boot_devices"] = c.devices;
        body["session_key"] = key;
        EXPECT_EQ(status(post("/json/boot_order", body)), c.status);
        // Compared as text, so member order counts: accepted entries are kept as sent.
        EXPECT_EQ(server.boot_devices().dump(), (c.status == 200 ? c.devices : before).dump());
    }
}

TEST_F(SimTest, OneTimeBootNeedsAnExistingNameAndIdPair) {
    const std::string key = login();
    // The arguments are json rather than strings so that a case can pass null for the id.
    const auto one_time = [&](const json& device, const json& name, const json& id) {
        return status(post("/json/boot_order", {{"method", "set_one_time_boot"},
                                                {"device", device},
                                                {"uefi_device", name},
                                                {"uefi_device_id", id},
                                                {"session_key", key}}));
    };
    EXPECT_EQ(one_time("UEFI Target", "Windows Boot Manager", "Boot000A"), 400);  // id of another
    EXPECT_EQ(one_time("UEFI Target", "Windows Boot Manager", nullptr), 400);
    // The name and id are the pair accepted below, so only the device value can cause this
    // refusal.
    EXPECT_EQ(one_time("Hdd", "Windows Boot Manager", "Boot0000"), 400);
    EXPECT_TRUE(server.one_time_boot().is_null());
    EXPECT_EQ(one_time("UEFI Target", "Windows Boot Manager", "Boot0000"), 200);
    EXPECT_EQ(server.one_time_boot()["uefi_device_id"], "Boot0000");
}

TEST_F(SimTest, CountsConnectionsAndHandshakesAcrossKeepAlive) {
    login();
    // With the login and the next request, this makes three requests on one kept-alive connection,
    // which must still count as one connection and one handshake.
    client.Get("/sim/state");
    auto r = client.Get("/sim/state");
    ASSERT_EQ(status(r), 200);
    const json state = json::parse(r->body);
    EXPECT_EQ(state["connections"], 1);
    EXPECT_EQ(state["handshakes"], 1);
    EXPECT_EQ(state["logins"], 1);
    // The state was fetched without a cookie, so it must show neither the session key nor the
    // password.
    EXPECT_EQ(r->body.find(server.session_key()), std::string::npos);
    EXPECT_EQ(r->body.find("test-pw"), std::string::npos);
}

TEST_F(SimTest, StopCutsStalledDrippingAndIdleConnectionsAtOnce) {
    server.set_fault("login", {.stall = true});
    server.set_fault("logout", {.drip = true});
    httplib::SSLClient idle("127.0.0.1", server.port());
    idle.set_ca_cert_path((certs_dir + "/ca.pem").c_str());
    idle.set_keep_alive(true);
    ASSERT_EQ(status(idle.Get("/sim/state")), 200);  // then idles in keep-alive

    std::thread stalled([&] { post("/json/login_session", {{"method", "login"}}); });
    // Has a client of its own because an httplib client sends one request at a time: on the shared
    // one it would wait behind the stalled login.
    std::thread dripping([&] {
        httplib::SSLClient c("127.0.0.1", server.port());
        c.set_ca_cert_path((certs_dir + "/ca.pem").c_str());
        c.Post("/json/login_session", R"({"method":"logout"})", "application/json");
    });
    // Wait until the server has counted both requests, so that stop() meets them in progress and
    // not before they arrive.
    while (server.count("login") + server.count("logout") < 2)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));

    const auto start = std::chrono::steady_clock::now();
    server.stop();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
    // Both threads must be joined before they go out of scope, since destroying a joinable thread
    // ends the program. They can finish because stop() has cut their connections.
    stalled.join();
    dripping.join();
    // The stalled login was cut before any answer and is recorded with status 0. The dripping
    // logout had its status already, so it counts as 200 although it was cut.
    for (const auto& e : server.exchanges()) EXPECT_EQ(e.status, e.name == "login" ? 0 : 200);
}

}  // namespace
