#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace torvane {

struct Response {
    long status = 0;
    std::string body;
};

// One persistent HTTPS session: one libcurl handle whose in-memory cookie
// jar and connection are kept from request to request. Only HTTPS is spoken,
// redirects are never followed, the peer's certificate and host name are
// verified, and each exchange as a whole is limited to 10 seconds.
//
// A signal recorded by the interrupt module aborts the request in flight and
// throws interrupt::Interrupted; the session stays usable for a new request,
// which opens a new connection with the same cookies.
class HttpsSession {
public:
    // `ca_file`: PEM certificates trusted in place of the system store; empty
    // for the system store.
    explicit HttpsSession(const std::string& ca_file);
    ~HttpsSession();
    HttpsSession(const HttpsSession&) = delete;
    HttpsSession& operator=(const HttpsSession&) = delete;

    // `exchange` names the exchange in error messages ("login", "logout",
    // "boot-order read", ...). `limit_ms` bounds the whole exchange, the
    // name lookup included.
    Response get(const std::string& url, std::string_view exchange);
    Response post_json(const std::string& url, const std::string& body, std::string_view exchange,
                       long limit_ms = time_limit_ms);

    // Forgets every cookie and releases the connection; no request after it.
    void close();
    bool is_open() const { return handles_ != nullptr; }

    static constexpr long time_limit_ms = 10'000;
    static constexpr std::size_t max_answer_bytes = 1 << 20;

    struct Handles;  // libcurl's handles, kept out of this header

private:
    Response perform(const std::string& url, const std::string* body, std::string_view exchange, long limit_ms);
    std::unique_ptr<Handles> handles_;
};

}  // namespace torvane
