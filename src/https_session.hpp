#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "error.hpp"
#include "exchange.hpp"
#include "limits.hpp"
#include "proxy.hpp"

namespace torvane {

struct Response {
    long status = 0;
    std::string body;
    // The answer's headers, as received.
    std::vector<std::pair<std::string, std::string>> headers{};
    // The value of the header `name`, in any case; "" when it has none.
    std::string header(std::string_view name) const;
};

enum class Method { get, post, patch, delete_ };

// One request beyond the session's own settings.
struct Request {
    Method method = Method::get;
    std::string url;
    const std::string* body = nullptr;   // sent as application/json, with POST and PATCH
    std::vector<std::string> headers{};  // "Name: value" each
};

// Whom the session trusts.
struct PeerTrust {
    // PEM certificates trusted in place of the system store; empty for the
    // system store.
    std::string ca_certificates;
    // "sha256//BASE64" pins of the peer's public key. When there is any, the
    // peer is trusted exactly when its key matches one, whoever signed its
    // certificate and for whatever name: a pin says more than both.
    std::vector<std::string> pins;
    // TLS 1.0 and 1.1 and the weak algorithms of old iLOs accepted
    // (OpenSSL's security level 0); the peer is verified all the same.
    bool legacy = false;
    // The pin of the key that check_peer saw (or that the operator trusted)
    // before the password was asked. When set, every connection must show
    // exactly this key besides passing the CA or the pins, and a refused
    // one is a key_changed: never a question, since the password is typed.
    std::string checked_key{};
};

// What a handshake that sends nothing learns of a peer: its certificate,
// and what an old iLO may offer that the system's TLS refuses.
struct PeerTls {
    std::string certificate_pem;  // the peer's own certificate; "" when it could not be fetched
    std::string protocol;         // "TLSv1.1", ...
    int dh_bits = 0;              // the size of its Diffie-Hellman key, when it used one
};

// Thrown by a request whose peer failed verification, or that the
// system's TLS settings refuse where the legacy ones would not (old_tls:
// found before any question, even where the certificate failed first);
// nothing was sent to it. Carries what is known of the peer so that the
// caller can show it. key_changed: a connection showed another key than
// PeerTrust::checked_key, and the message says so in full.
struct PeerNotTrusted : Error {
    enum class Reason { certificate, host_name, pin, old_tls, key_changed };
    PeerNotTrusted(const std::string& message, Reason why, std::string library_detail, PeerTls peer_tls,
                   bool legacy_settings = false)
        : Error(message, ErrorKind::trust),
          reason(why),
          detail(std::move(library_detail)),
          certificate_pem(peer_tls.certificate_pem),
          peer(std::move(peer_tls)),
          legacy(legacy_settings) {}
    Reason reason;
    std::string detail;           // libcurl's own words for the refusal, the end of the message
    std::string certificate_pem;  // the peer's own certificate; "" when it could not be fetched
    PeerTls peer;
    bool legacy;  // refused under ILO_TLS_LEGACY's settings: an old protocol or weak algorithm is not why
};

// Told when an exchange has waited `patience_ms` without an answer, and
// again when that exchange ends, whichever way. A quick exchange calls
// neither.
struct WaitReport {
    std::function<void(Exchange exchange)> still_waiting;
    std::function<void()> over;
    static constexpr long patience_ms = 500;
};

// One persistent HTTPS session: one libcurl handle whose in-memory cookie
// jar and connection are kept from request to request. Only HTTPS is spoken,
// redirects are never followed, the peer is verified (its certificate and
// host name, or its key against the pins), and each exchange as a whole is
// limited in time (limits::time_limit).
//
// A signal recorded by the interrupt module aborts the request in flight and
// throws interrupt::Interrupted; the session stays usable for a new request,
// which opens a new connection with the same cookies. A request may instead
// be given a little time to finish first (its answer is then returned, and
// the signal stays pending).
class HttpsSession {
public:
    explicit HttpsSession(const PeerTrust& trust, const Proxy& proxy = {});
    ~HttpsSession();
    HttpsSession(const HttpsSession&) = delete;
    HttpsSession& operator=(const HttpsSession&) = delete;

    // `exchange` names the exchange in error messages and on the status
    // line. `limit_ms` bounds the whole exchange, the name lookup included;
    // `finish_after_signal_ms` is how long it may go on after a signal,
    // within that limit (0: it is abandoned at once).
    Response send(const Request& request, Exchange exchange, long limit_ms = time_limit_ms,
                  long finish_after_signal_ms = 0);
    Response get(const std::string& url, Exchange exchange);
    Response post_json(const std::string& url, const std::string& body, Exchange exchange,
                       long limit_ms = time_limit_ms, long finish_after_signal_ms = 0);

    // From now on, exchanges that keep the caller waiting are reported.
    void report_waits(WaitReport report) { waits_ = std::move(report); }

    // Forgets every cookie and releases the connection; no request after it.
    void close();
    bool is_open() const { return handles_ != nullptr; }

    static constexpr long time_limit_ms = std::chrono::milliseconds(limits::time_limit).count();

    struct Handles;  // libcurl's handles, kept out of this header

private:
    Response perform(const Request& request, Exchange exchange, long limit_ms, long finish_after_signal_ms);
    PeerTrust trust_;
    Proxy proxy_;
    std::unique_ptr<Handles> handles_;
    WaitReport waits_;
};

// A TLS handshake with the iLO at `url`, trusting as a session with `trust`
// would, that sends nothing: throws PeerNotTrusted as a request would, or
// Error when the iLO cannot be reached. Returns the pin of the key it saw,
// for PeerTrust::checked_key. Lets a caller settle trust before it asks for
// the password, and hold the login to what was settled.
std::string check_peer(const std::string& url, const PeerTrust& trust, const Proxy& proxy = {});

// The proxy that `lookup` (the environment) names for https://, as libcurl
// would take it: https_proxy, HTTPS_PROXY, all_proxy, then ALL_PROXY; and
// no_proxy, then NO_PROXY.
Proxy proxy_from(const std::function<std::optional<std::string>(const std::string&)>& lookup);

// The user names and passwords in the proxy variables (https_proxy,
// HTTPS_PROXY, all_proxy, ALL_PROXY), as written and percent-decoded, for
// secrets to hide: libcurl quotes a proxy setting it cannot use whole in
// its message, whatever quotes the password holds. The run keeps them as
// secrets as it takes the settings.
std::vector<std::string> proxy_secrets(const std::function<std::optional<std::string>(const std::string&)>& lookup);

// `text` (a library's message) with the user name and password taken out
// of every URL in it: "'http://bob:pw@proxy:3128'" becomes "'http://proxy:3128'".
std::string without_user_info(std::string text);

}  // namespace torvane
