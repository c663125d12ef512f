// A simulated iLO: the six JSON exchanges torvane uses, served over
// HTTPS with a real session model and switchable faults. The tests run it
// in-process through this API; the ilo-sim program wraps it for scripts.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace ilosim {

// The exchange names, as used for faults, counts and the log.
inline constexpr const char* exchange_names[] = {
    "login", "logout", "get_boot_order", "set_persistent_boot", "set_one_time_boot", "press_power_button"};

// What to do instead of the normal answer. The first set member wins, in
// this order: stall, status, malformed, body, drop, drip, huge.
struct Fault {
    int status = 0;          // answer this status with {"message":"simulated failure"}
    bool stall = false;      // never answer (until the client hangs up or the server stops)
    bool malformed = false;  // 200 with a body that is not JSON
    bool drop = false;       // 200, Content-Length larger than what is sent, then close
    bool drip = false;       // 200, chunked, one byte every ~200 ms forever
    bool huge = false;       // 200 with a valid JSON body larger than 1 MiB
    std::string body{};      // when set: 200 (or `status`) with exactly this body
};

// Five realistic UEFI entries, each with members beyond "device" and "id".
nlohmann::ordered_json default_boot_devices();

// Reads a devices fixture: an array of entries, or an object holding one as
// "boot_devices". Throws std::runtime_error when unreadable or of another shape.
nlohmann::ordered_json load_boot_devices(const std::string& path);

struct Config {
    std::string host = "127.0.0.1";
    int port = 0;                     // 0 picks a free port
    std::string cert_file, key_file;  // PEM
    std::string user = "Administrator";
    std::string password = "password";
    nlohmann::ordered_json boot_devices = default_boot_devices();
    int delay_ms = 0;  // added before every answer of the six exchanges
    // Key: an exchange name or "all"; an exchange's own entry wins over "all".
    std::map<std::string, Fault> faults;
    bool omit_session_key = false;                 // login answers 200 {} and opens no session
    std::optional<std::string> fixed_session_key;  // for benchmarks only
    // As an old iLO: OpenSSL's security level 0 (so that RSA-1024 and SHA-1
    // certificates load and weak algorithms are offered), and with
    // `tls_1_1_only` nothing newer than TLS 1.1.
    bool old_tls = false;
    bool tls_1_1_only = false;
    // Every answer closes its connection, as some services do: each
    // exchange comes on a new connection, with a handshake of its own.
    bool close_after_each_answer = false;
};

// One request (any path but /sim/), in arrival order. Recorded when the
// answer is decided, so a stalled exchange shows at once.
struct Exchange {
    std::string name;  // one of exchange_names, or "unknown"
    std::string method, path, content_type, body, cookie;
    int status = 0;  // 0 when never answered (stall)
};

class Server {
public:
    // Binds, starts serving on a background thread and returns once it runs,
    // so port() is valid and connections succeed at once. Throws
    // std::runtime_error when the certificate or the address is unusable.
    explicit Server(Config);
    ~Server();  // stops
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    int port() const;
    void stop();  // idempotent; returns within ~100 ms unless clients idle in keep-alive

    std::vector<Exchange> exchanges() const;  // thread-safe copy
    int count(const std::string& exchange_name) const;
    nlohmann::ordered_json boot_devices() const;
    // {"device":"UEFI Target","uefi_device":name,"uefi_device_id":id}, null when unset.
    nlohmann::ordered_json one_time_boot() const;
    bool power_on() const;
    int connections() const;          // TCP connections accepted
    int handshakes() const;           // TLS handshakes completed
    std::string session_key() const;  // the last key handed out ("" if none)
    void set_fault(const std::string& exchange, Fault);

    // What GET /sim/state answers: state and counters, never a secret.
    nlohmann::ordered_json state() const;
    // What POST /sim/reset-counters does: forgets exchanges and zeroes the
    // connection and handshake counters.
    void reset_counters();
    // Presents another certificate from the next handshake on, as an iLO
    // does after its certificate is replaced (or a man in the middle would).
    // Meant for between two runs; throws std::runtime_error when unusable.
    void use_certificate(const std::string& cert_file, const std::string& key_file);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace ilosim
