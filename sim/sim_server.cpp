#include "sim/sim_server.hpp"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string_view>
#include <thread>
#include <utility>

#include <httplib.h>
#include <openssl/ssl.h>

#include "sim/json_front.hpp"
#include "sim/mockup_front.hpp"
#include "sim/redfish_answers.hpp"
#include "sim/redfish_front.hpp"
#include "sim/sim_state.hpp"

namespace ilosim {
namespace {

using json = nlohmann::ordered_json;
using namespace std::chrono_literals;

constexpr const char* json_type = "application/json";

// Each stalled or dripping connection holds a worker until the server
// stops, so keep more than httplib's default of 8.
constexpr std::size_t worker_count = 32;

bool is_exchange_name(const std::string& name) {
    return name == "all" || std::ranges::find(exchange_names, std::string_view(name)) != std::end(exchange_names) ||
           std::ranges::find(redfish_exchange_names, std::string_view(name)) != std::end(redfish_exchange_names);
}

json error_body(const std::string& message, const std::string& details = {}) {
    json body = {{"message", message}};
    if (!details.empty()) body["details"] = details;
    return body;
}

void set_json(httplib::Response& res, int status, const json& body) {
    res.status = status;
    res.set_content(body.dump(), json_type);
}

void check(bool good, const std::string& what) {
    if (!good) throw std::invalid_argument(what);
}

// The behaviour switches of both trees.
void check_switches(const RedfishConfig& rf) {
    const std::string& required = rf.if_match_required;
    check(required.empty() || required == "PreconditionRequired" || required == "PreconditionHeaderMissing",
          "if_match_required must be \"\", PreconditionRequired or PreconditionHeaderMissing");
    check(rf.sessions_at.empty() || (rf.sessions_at.starts_with("/redfish/v1/") && !rf.sessions_at.ends_with('/')),
          "sessions_at must be a path under /redfish/v1/ without a trailing slash");
    check(rf.busy.exchange.empty() || is_exchange_name(rf.busy.exchange), "no exchange named " + rf.busy.exchange);
    check(rf.busy.count >= 0 && rf.busy.seconds >= 0, "busy's count and seconds must not be negative");
    check(rf.expand_refused == 0 || rf.expand_refused == 400 || rf.expand_refused == 501,
          "expand_refused must be 0, 400 or 501");
    check(rf.already_status == 0 || rf.already_status == 409 || rf.already_status == 400,
          "already_status must be 0, 409 or 400");
    check(rf.flood_members >= 0 && rf.flood_bytes >= 0, "flood_members and flood_bytes must not be negative");
}

// A mockup tree describes itself: the switches of the built-in tree stay as they are.
void check_mockup(const RedfishConfig& rf) {
    const RedfishConfig built_in;
    check(rf.expand == built_in.expand && rf.systems == built_in.systems &&
              rf.settings_object == built_in.settings_object &&
              rf.no_push_power_button == built_in.no_push_power_button &&
              rf.reset_action_info == built_in.reset_action_info &&
              rf.no_uefi_boot_next == built_in.no_uefi_boot_next &&
              rf.no_allowable_values == built_in.no_allowable_values && rf.no_boot_order == built_in.no_boot_order &&
              rf.order_races == built_in.order_races && rf.patch_status != 202 && rf.reset_status != 202,
          "a mockup tree describes itself: no switch of the built-in tree (no-expand, systems, settings-object, "
          "no-push-power-button, reset-action-info, no-uefi-boot-next, no-allowable-values, no-boot-order, "
          "order-race, a 202 status) goes with it");
}

void check_config(const Config& config) {
    const auto& devices = config.boot_devices;
    if (!devices.is_array() || !std::ranges::all_of(devices, &json::is_object))
        throw std::invalid_argument("boot_devices must be an array of objects");
    for (const auto& [name, fault] : config.faults)
        if (!is_exchange_name(name)) throw std::invalid_argument("no exchange named " + name);
    const RedfishConfig& rf = config.redfish;
    check(rf.max_sessions >= 0, "max_sessions must not be negative");
    check(rf.session_limit_status == 503 || rf.session_limit_status == 400, "session_limit_status must be 503 or 400");
    check(rf.login_status == 201 || rf.login_status == 200 || rf.login_status == 204,
          "login_status must be 201, 200 or 204");
    check(rf.logout_status == 204 || rf.logout_status == 200, "logout_status must be 204 or 200");
    check(rf.systems == 1 || rf.systems == 2, "systems must be 1 or 2");
    check(rf.patch_status == 200 || rf.patch_status == 204 || rf.patch_status == 202,
          "patch_status must be 200, 204 or 202");
    check(rf.reset_status == 204 || rf.reset_status == 200 || rf.reset_status == 202,
          "reset_status must be 204, 200 or 202");
    check(rf.power_delay_ms >= 0 && rf.order_races >= 0, "power_delay_ms and order_races must not be negative");
    check_switches(rf);
    if (!config.mockup_dir.empty()) check_mockup(rf);
}

// System 1 of the configured devices, powered on; a second one, when
// switched on, of the same devices in the reverse order and powered off, so
// that it is told apart at a glance.
State initial_state(const Config& config) {
    State state;
    state.systems.push_back(make_system("1", config.boot_devices, true));
    if (config.redfish.systems == 2) {
        json reversed = config.boot_devices;
        std::reverse(reversed.begin(), reversed.end());
        state.systems.push_back(make_system("2", reversed, false));
    }
    state.order_races = config.redfish.order_races;
    return state;
}

// httplib hands each accepted socket to its task queue: the one place that
// sees every TCP connection, TLS or not.
class CountingPool : public httplib::ThreadPool {
public:
    explicit CountingPool(std::atomic<int>& count) : ThreadPool(worker_count), count_(count) {}
    void enqueue(std::function<void()> fn) override {
        ++count_;
        ThreadPool::enqueue(std::move(fn));
    }

private:
    std::atomic<int>& count_;
};

// The fault that applies, in the order documented on Fault.
const char* fault_name(const Fault& f) {
    return f.stall           ? "stall"
           : f.status        ? "status"
           : f.malformed     ? "malformed"
           : !f.body.empty() ? "body"
           : f.drop          ? "drop"
           : f.drip          ? "drip"
           : f.huge          ? "huge"
                             : nullptr;
}

// httplib lets a connection idle in keep-alive for up to 5 s, and stop()
// would wait for it. So each server keeps the sockets of its live TLS
// connections and cuts them when it stops. OpenSSL tells when a connection
// starts (info callback) and ends (the free callback of an ex_data slot);
// httplib frees the SSL before it closes the socket, so a kept descriptor is
// never one already reused for something else.
class LiveSockets {
public:
    void add(const SSL* ssl) {
        std::lock_guard lock(mu_);
        fds_[ssl] = SSL_get_fd(ssl);
    }
    void remove(const SSL* ssl) {
        std::lock_guard lock(mu_);
        fds_.erase(ssl);
    }
    void shutdown_all() {
        std::lock_guard lock(mu_);
        for (const auto& [ssl, fd] : fds_) shutdown(fd, SHUT_RDWR);
    }

    // Makes the connections of ctx report to this.
    void watch(SSL_CTX* ctx) {
        SSL_CTX_set_ex_data(ctx, ctx_slot(), this);
        SSL_CTX_set_info_callback(ctx, &on_info);
    }

private:
    static void on_info(const SSL* ssl, int where, int) {
        if (!(where & SSL_CB_HANDSHAKE_START)) return;
        auto* self = static_cast<LiveSockets*>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), ctx_slot()));
        // OpenSSL passes a const SSL to info callbacks, yet ex_data needs it mutable.
        SSL_set_ex_data(const_cast<SSL*>(ssl), ssl_slot(), self);
        self->add(ssl);
    }
    static void on_free(void* ssl, void* self, CRYPTO_EX_DATA*, int, long, void*) {
        if (self) static_cast<LiveSockets*>(self)->remove(static_cast<SSL*>(ssl));
    }
    // Slots are per process; the data in them tells the servers apart.
    static int ctx_slot() {
        static const int slot = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
        return slot;
    }
    static int ssl_slot() {
        static const int slot = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, &on_free);
        return slot;
    }

    std::mutex mu_;
    std::map<const SSL*, int> fds_;
};

bool peer_gone(int fd) {
    pollfd p{fd, POLLRDHUP, 0};
    return poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

}  // namespace

json default_boot_devices() {
    return json::parse(R"json([
        {"device": "Embedded LOM 1 Port 1 : Ethernet 1Gb 4-port Adapter - NIC (PXE IPv4)",
         "id": "Boot0009", "type": "pxe", "enabled": true},
        {"device": "Generic USB Boot", "id": "Boot000A", "type": "usb", "enabled": true},
        {"device": "Embedded RAID 1 : Storage Controller - 558.9 GiB, RAID 1 Logical Drive(Target:0, Lun:0)",
         "id": "Boot000B", "type": "disk", "enabled": true},
        {"device": "Windows Boot Manager", "id": "Boot0000", "type": "os", "enabled": true},
        {"device": "iLO Virtual USB 3 : iLO Virtual CD-ROM", "id": "Boot000C", "type": "virtual",
         "enabled": true}
    ])json");
}

json load_boot_devices(const std::string& path) {
    std::ifstream in(path);
    if (!in) throw std::runtime_error("cannot read " + path);
    json doc = json::parse(in, nullptr, false);
    if (doc.is_object()) doc = member(doc, "boot_devices");
    if (!doc.is_array()) throw std::runtime_error(path + ": expected an array of boot devices");
    return doc;
}

struct Server::Impl {
    Config cfg;  // cfg.faults is guarded by mu, the rest is constant
    httplib::SSLServer http;
    std::thread thread;
    int port = -1;
    std::atomic<bool> stopping{false};
    std::atomic<int> connections{0};
    std::atomic<long> handshake_base{0};  // OpenSSL's counter cannot be reset
    LiveSockets live;

    mutable std::mutex mu;                         // guards all below
    mutable State shared;                          // mutable: a read settles the power first
    std::unique_ptr<mockup_front::Mockup> mockup;  // serves the tree of cfg.mockup_dir, when set
    std::vector<Exchange> exchanges;
    int busy_answered = 0;  // the answers of cfg.redfish.busy so far

    // As httplib sets up a server of a certificate and key file, and the
    // settings of an old iLO before the certificate is loaded.
    bool set_up_tls(SSL_CTX& ctx) const {
        SSL_CTX_set_options(&ctx, SSL_OP_NO_COMPRESSION | SSL_OP_NO_SESSION_RESUMPTION_ON_RENEGOTIATION);
        if (cfg.old_tls) {
            SSL_CTX_set_security_level(&ctx, 0);
            SSL_CTX_set_cipher_list(&ctx, "DEFAULT:@SECLEVEL=0");
            SSL_CTX_set_min_proto_version(&ctx, TLS1_VERSION);
            if (cfg.tls_1_1_only) SSL_CTX_set_max_proto_version(&ctx, TLS1_1_VERSION);
        } else {
            SSL_CTX_set_min_proto_version(&ctx, TLS1_2_VERSION);
        }
        return SSL_CTX_use_certificate_chain_file(&ctx, cfg.cert_file.c_str()) == 1 &&
               SSL_CTX_use_PrivateKey_file(&ctx, cfg.key_file.c_str(), SSL_FILETYPE_PEM) == 1;
    }

    explicit Impl(Config c) : cfg(std::move(c)), http([this](SSL_CTX& ctx) { return set_up_tls(ctx); }) {
        check_config(cfg);
        shared = initial_state(cfg);
        if (!cfg.mockup_dir.empty()) mockup = std::make_unique<mockup_front::Mockup>(cfg);
        if (!http.is_valid())
            throw std::runtime_error("cannot use certificate " + cfg.cert_file + " with key " + cfg.key_file);
        http.new_task_queue = [this] { return new CountingPool(connections); };
        // httplib's default closes a connection after 5 requests; a real iLO
        // keeps it, and benchmarks count connections.
        http.set_keep_alive_max_count(cfg.close_after_each_answer ? 1 : 1000);
        // httplib writes headers and body separately; with Nagle the body
        // waits for the client's delayed ACK, 40 ms per answer.
        http.set_tcp_nodelay(true);
        live.watch(http.ssl_context());
        const auto handler = [this](const httplib::Request& req, httplib::Response& res) { handle(req, res); };
        // Without a body and without Content-Length too: httplib refuses such
        // a POST before a plain handler sees it. A body sent is read (and
        // ignored), so that it is not taken for the next request.
        http.Post("/sim/reset-counters",
                  [this](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& read) {
                      if (req.has_header("Content-Length") || req.has_header("Transfer-Encoding"))
                          read([](const char*, std::size_t) { return true; });
                      handle_sim(req, res);
                  });
        http.Get(".*", handler);
        http.Post(".*", handler);
        // Only Redfish knows these methods; elsewhere httplib answers as before.
        http.Patch("/redfish(/.*)?", handler);
        http.Delete("/redfish(/.*)?", handler);
        http.Put("/redfish(/.*)?", handler);

        port = cfg.port == 0 ? http.bind_to_any_port(cfg.host)
                             : (http.bind_to_port(cfg.host, cfg.port) ? cfg.port : -1);
        if (port < 0) throw std::runtime_error("cannot listen on " + cfg.host + ":" + std::to_string(cfg.port));
        thread = std::thread([this] { http.listen_after_bind(); });
        while (!http.is_running()) std::this_thread::sleep_for(1ms);
    }

    ~Impl() { stop(); }

    void stop() {
        http.stop();
        // Cut the connections before the handlers see `stopping`, so that a
        // stalled handler that returns has nobody left to answer.
        live.shutdown_all();
        stopping = true;
        if (thread.joinable()) thread.join();
    }

    // Sleeps in small steps so that stop() never waits long for a handler.
    // False when the server is stopping.
    bool pause(std::chrono::milliseconds total) const {
        const auto until = std::chrono::steady_clock::now() + total;
        while (!stopping && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(5ms);
        return !stopping;
    }

    Fault fault_for(const std::string& name) const {
        std::lock_guard lock(mu);
        auto it = cfg.faults.find(name);
        if (it == cfg.faults.end()) it = cfg.faults.find("all");
        return it == cfg.faults.end() ? Fault{} : it->second;
    }

    int count_locked(const std::string& name, int status = 0) const {
        return static_cast<int>(std::ranges::count_if(exchanges, [&](const Exchange& e) {
            return e.name == name && (status == 0 || e.status == status);
        }));
    }

    void handle(const httplib::Request& req, httplib::Response& res) {
        if (req.path.starts_with("/sim/")) return handle_sim(req, res);
        const bool redfish = mockup || redfish_front::is_redfish_path(req.path);
        const bool has_body = req.method == "POST" || req.method == "PATCH";
        const json body = has_body ? json::parse(req.body, nullptr, false) : json();
        const std::string name = exchange_name(redfish, req, body);
        const Fault fault = fault_for(name);
        pause(std::chrono::milliseconds(cfg.delay_ms));
        const int status = fault.stall ? 0 : respond(redfish, name, req, body, fault, res);
        record(req, name, status, fault);
        if (fault.stall) stall(req);
    }

    std::string exchange_name(bool redfish, const httplib::Request& req, const json& body) {
        if (mockup) {
            std::lock_guard lock(mu);
            return mockup->exchange_name(req, body);
        }
        return redfish ? redfish_front::exchange_name(req, body, cfg.redfish) : json_front::exchange_name(req, body);
    }

    void handle_sim(const httplib::Request& req, httplib::Response& res) {
        if (req.method == "GET" && req.path == "/sim/state") {
            set_json(res, 200, state());
        } else if (req.method == "POST" && req.path == "/sim/reset-counters") {
            reset_counters();
            set_json(res, 200, json::object());
        } else {
            set_json(res, 404, error_body("not found"));
        }
    }

    void record(const httplib::Request& req, const std::string& name, int status, const Fault& fault) {
        std::lock_guard lock(mu);
        const auto query = req.target.find('?');
        exchanges.push_back({name, req.method, req.path, req.get_header_value("Content-Type"), req.body,
                             req.get_header_value("Cookie"), status, req.get_header_value("X-Auth-Token"),
                             req.get_header_value("If-Match"),
                             query == std::string::npos ? "" : req.target.substr(query + 1)});
        // Name and status only: bodies and cookies hold passwords and keys.
        std::string line = "ilo-sim: " + name + " " + (status ? std::to_string(status) : "-");
        if (const char* what = fault_name(fault)) line += std::string(" (simulated ") + what + ")";
        std::cerr << line + "\n" << std::flush;
    }

    // Never answers: waits until the server stops (which cuts the
    // connection first) or the client hangs up.
    void stall(const httplib::Request& req) const {
        const int fd = req.ssl ? SSL_get_fd(req.ssl) : -1;
        while (!stopping && !peer_gone(fd)) std::this_thread::sleep_for(5ms);
    }

    // The fault's answer, the trailing slash's redirect, the busy answer, or the normal one.
    int respond(bool redfish, const std::string& name, const httplib::Request& req, const json& body,
                const Fault& fault, httplib::Response& res) {
        if (const int status = answer_fault(redfish, name, req, fault, res)) return status;
        const RedfishConfig& rf = cfg.redfish;
        if (rf.slash_redirect && redfish_front::is_redfish_path(req.path) && !req.path.ends_with('/')) {
            const auto query = req.target.find('?');
            res.set_header("Location", req.path + "/" + (query == std::string::npos ? "" : req.target.substr(query)));
            return res.status = 308;
        }
        std::lock_guard lock(mu);
        if (redfish && busy_answered < rf.busy.count && (rf.busy.exchange == name || rf.busy.exchange == "all")) {
            ++busy_answered;
            redfish_answers::busy_answer(rf.busy, res);
            return res.status;
        }
        const auto now = Clock::now();
        if (mockup) return mockup->answer(req, body, res, now);
        for (SystemState& system : shared.systems) system.settle(now);
        return redfish ? redfish_front::answer(shared, cfg, req, body, res, now)
                       : json_front::answer(shared, cfg, name, req, body, res);
    }

    // The answer of the fault, if it asks for one; 0 when it does not.
    int answer_fault(bool redfish, const std::string& name, const httplib::Request& req, const Fault& fault,
                     httplib::Response& res) {
        if (fault.status && !fault.body.empty()) {
            res.set_content(fault.body, json_type);
            return res.status = fault.status;
        }
        if (fault.status) {
            if (redfish) {
                redfish_answers::fault_answer(fault.status, name, cfg.redfish, req, res);
            } else {
                set_json(res, fault.status, error_body("simulated failure"));
            }
            if (fault.status / 100 == 3) res.set_header("Location", "http://127.0.0.1:1/elsewhere");
            return fault.status;
        }
        if (fault.malformed) {
            res.set_content(R"({"boot_devices": [)", json_type);
            return res.status = 200;
        }
        if (!fault.body.empty()) {
            res.set_content(fault.body, json_type);
            return res.status = 200;
        }
        static const std::string prefix = R"({"boot_devices": [{"device": "Generic USB Boot", )";
        if (fault.drop) {
            // httplib closes the connection when a provider returns false.
            res.set_content_provider(prefix.size() + 1000, json_type,
                                     [](std::size_t, std::size_t, httplib::DataSink& sink) {
                                         sink.write(prefix.data(), prefix.size());
                                         return false;
                                     });
            return res.status = 200;
        }
        if (fault.drip) {
            // With plain "application/json" httplib would gzip the chunks for
            // a client that accepts it, and gzip holds back single bytes.
            res.set_chunked_content_provider("application/json; charset=utf-8",
                                             [this](std::size_t offset, httplib::DataSink& sink) {
                                                 const char c = offset < prefix.size() ? prefix[offset] : ' ';
                                                 return pause(200ms) && sink.write(&c, 1);
                                             });
            return res.status = 200;
        }
        if (fault.huge) {
            set_json(res, 200, {{"boot_devices", json::array()}, {"padding", std::string(2 << 20, 'x')}});
            return 200;
        }
        return 0;
    }

    // The systems with their power settled; call with mu held.
    State& settled() const {
        for (SystemState& system : shared.systems) system.settle(Clock::now());
        return shared;
    }

    int handshakes() const { return static_cast<int>(SSL_CTX_sess_accept_good(http.ssl_context()) - handshake_base); }

    // Logins and logouts answered with success on one interface.
    int successes(const std::string& name, bool redfish) const {
        return static_cast<int>(std::ranges::count_if(exchanges, [&](const Exchange& e) {
            return e.name == name && redfish_front::is_redfish_path(e.path) == redfish &&
                   (redfish ? e.status / 100 == 2 : e.status == 200);
        }));
    }

    json state() const {
        std::lock_guard lock(mu);
        json counts = json::object();
        for (const char* name : exchange_names) counts[name] = count_locked(name);
        for (const char* name : redfish_exchange_names) counts[name] = count_locked(name);
        counts["unknown"] = count_locked("unknown");
        if (mockup) {
            json state = mockup->state(Clock::now());
            state["redfish_logins"] = successes("login", true);
            state["redfish_logouts"] = successes("logout", true);
            state["counts"] = counts;
            state["connections"] = connections.load();
            state["handshakes"] = handshakes();
            return state;
        }
        const SystemState& system = settled().systems.front();
        json names = json::array();
        for (const auto& device : system.devices) names.push_back(member(device.entry, "device"));
        return {{"boot_devices", names},
                {"one_time_boot", member(system.one_time, "uefi_device")},
                {"power", system.on ? "ON" : "OFF"},
                {"sessions", shared.json_sessions.size()},
                {"logins", successes("login", false)},
                {"logouts", successes("logout", false)},
                {"redfish_sessions", shared.redfish_sessions.size()},
                {"redfish_logins", successes("login", true)},
                {"redfish_logouts", successes("logout", true)},
                {"boot_order", system.references()},
                {"boot_override",
                 {{"enabled", system.boot.enabled},
                  {"target", system.boot.target},
                  {"boot_next", system.boot.boot_next},
                  {"uefi_target", system.boot.uefi_target}}},
                {"pending_settings", system.pending},
                {"power_state", system.power_state()},
                {"counts", counts},
                {"connections", connections.load()},
                {"handshakes", handshakes()}};
    }

    void reset_counters() {
        std::lock_guard lock(mu);
        exchanges.clear();
        connections = 0;
        busy_answered = 0;
        handshake_base = SSL_CTX_sess_accept_good(http.ssl_context());
    }
};

Server::Server(Config config) : impl_(std::make_unique<Impl>(std::move(config))) {}
Server::~Server() = default;

int Server::port() const { return impl_->port; }
void Server::stop() { impl_->stop(); }

std::vector<Exchange> Server::exchanges() const {
    std::lock_guard lock(impl_->mu);
    return impl_->exchanges;
}

int Server::count(const std::string& exchange_name) const {
    std::lock_guard lock(impl_->mu);
    return impl_->count_locked(exchange_name);
}

json Server::boot_devices() const {
    std::lock_guard lock(impl_->mu);
    return impl_->shared.systems.front().entries();
}

json Server::one_time_boot() const {
    std::lock_guard lock(impl_->mu);
    return impl_->shared.systems.front().one_time;
}

bool Server::power_on() const {
    std::lock_guard lock(impl_->mu);
    if (impl_->mockup) return impl_->mockup->power_on(Clock::now());
    return impl_->settled().systems.front().on;
}

json Server::redfish_system(const std::string& id) const {
    std::lock_guard lock(impl_->mu);
    if (impl_->mockup) return impl_->mockup->system(id, Clock::now());
    const SystemState* system = impl_->settled().system(id);
    return system ? redfish_front::system_resource(*system, impl_->cfg.redfish) : json();
}

int Server::connections() const { return impl_->connections; }
int Server::handshakes() const { return impl_->handshakes(); }

std::string Server::session_key() const {
    std::lock_guard lock(impl_->mu);
    return impl_->shared.last_json_key;
}

std::vector<std::string> Server::redfish_tokens() const {
    std::lock_guard lock(impl_->mu);
    return impl_->mockup ? impl_->mockup->tokens() : impl_->shared.redfish_tokens;
}

void Server::set_fault(const std::string& exchange, Fault fault) {
    if (!is_exchange_name(exchange)) throw std::invalid_argument("no exchange named " + exchange);
    std::lock_guard lock(impl_->mu);
    impl_->cfg.faults[exchange] = std::move(fault);
}

json Server::state() const { return impl_->state(); }
void Server::reset_counters() { impl_->reset_counters(); }

void Server::use_certificate(const std::string& cert_file, const std::string& key_file) {
    SSL_CTX* context = impl_->http.ssl_context();
    if (SSL_CTX_use_certificate_chain_file(context, cert_file.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(context, key_file.c_str(), SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_check_private_key(context) != 1) {
        throw std::runtime_error("cannot use certificate " + cert_file + " with key " + key_file);
    }
}

}  // namespace ilosim
