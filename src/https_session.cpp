#include "https_session.hpp"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <curl/curl.h>
#include <optional>
#include <string_view>

#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <sys/stat.h>

#include "error.hpp"
#include "interrupt.hpp"
#include "limits.hpp"
#include "secrets.hpp"
#include "text.hpp"
#include "trust/pins.hpp"

namespace torvane {

struct HttpsSession::Handles {
    CURLM* multi = nullptr;
    CURL* easy = nullptr;
    char error_text[CURL_ERROR_SIZE] = {};
    std::string answer;
    std::vector<std::pair<std::string, std::string>> headers;
    std::size_t header_bytes = 0;
    bool answer_too_large = false;

    ~Handles() {
        if (easy) curl_easy_cleanup(easy);
        if (multi) curl_multi_cleanup(multi);
    }
};

namespace {

void init_curl_once() {
    static const bool done = [] {
        if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
            throw Error("cannot initialise libcurl");
        }
        return true;
    }();
    (void)done;
}

template <typename T>
void set(CURL* easy, CURLoption option, T value) {
    if (curl_easy_setopt(easy, option, value) != CURLE_OK) {
        throw Error("libcurl refused a session setting");
    }
}

// Keeps the answer in memory, and refuses it once it outgrows what a real
// iLO ever sends, before it fills the memory.
size_t collect_answer(char* data, size_t size, size_t count, void* user) {
    auto* handles = static_cast<HttpsSession::Handles*>(user);
    const size_t n = size * count;
    if (handles->answer.size() + n > limits::max_text_bytes) {
        handles->answer_too_large = true;
        return 0;
    }
    handles->answer.append(data, n);
    return n;
}

// Keeps each header line of the answer as a name and a value; a status
// line starts the headers over (an interim answer's are not the answer's).
// Refuses more than an answer's size limit in all.
size_t collect_header(char* data, size_t size, size_t count, void* user) {
    auto* handles = static_cast<HttpsSession::Handles*>(user);
    const size_t n = size * count;
    handles->header_bytes += n;
    if (handles->header_bytes > limits::max_text_bytes) {
        handles->answer_too_large = true;
        return 0;
    }
    std::string_view line(data, n);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
        line.remove_suffix(1);
    }
    if (line.starts_with("HTTP/")) {
        handles->headers.clear();
    } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
        std::string_view value = line.substr(colon + 1);
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) {
            value.remove_prefix(1);
        }
        while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) {
            value.remove_suffix(1);
        }
        handles->headers.emplace_back(line.substr(0, colon), value);
    }
    return n;
}

// The proxy variables that libcurl reads for https://, in its order.
constexpr const char* proxy_variables[] = {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"};

// Where a proxy setting's user information lies as written, [first,
// second): from the scheme (or the start) to its last '@', whatever it
// holds, since a setting that libcurl cannot parse is the one it quotes
// whole. nullopt when it has none.
std::optional<std::pair<std::size_t, std::size_t>> user_info_of(const std::string& setting) {
    const auto scheme = setting.find("://");
    const std::size_t start = scheme == std::string::npos ? 0 : scheme + 3;
    const auto at = setting.rfind('@');
    if (at == std::string::npos || at < start) {
        return std::nullopt;
    }
    return std::pair{start, at};
}

// The proxy, for error messages: its address without any user name or
// password in it and the variable that named it; "" when there is none.
std::string through(const Proxy& proxy) {
    if (proxy.setting.empty()) {
        return "";
    }
    std::string shown = "(unreadable)";
    if (CURLU* url = curl_url()) {
        char* text = nullptr;
        if (curl_url_set(url, CURLUPART_URL, proxy.setting.c_str(), CURLU_GUESS_SCHEME) == CURLUE_OK &&
            curl_url_set(url, CURLUPART_USER, nullptr, 0) == CURLUE_OK &&
            curl_url_set(url, CURLUPART_PASSWORD, nullptr, 0) == CURLUE_OK &&
            curl_url_get(url, CURLUPART_URL, &text, 0) == CURLUE_OK) {
            shown = text;
        }
        curl_free(text);
        curl_url_cleanup(url);
    }
    return " through the proxy " + shown + " (" + proxy.variable +
           (proxy.no_proxy.empty() ? "" : ", unless no_proxy names the iLO") + ")";
}

// The proxy of every connection, as the settings found it: libcurl reads
// the environment itself unless told, and is told even of none.
void use_proxy(CURL* easy, const Proxy& proxy) {
    set(easy, CURLOPT_PROXY, proxy.setting.c_str());
    set(easy, CURLOPT_NOPROXY, proxy.no_proxy.c_str());
}

using EasyHandle = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;

// What libcurl says about a failure, without the user information of any
// URL it quotes: a proxy setting it cannot use comes back whole in its
// message ("Unsupported proxy syntax in 'http://user:password@host'"),
// where it is taken out as written, whatever quotes it holds. A message
// marks it as a library's words (secrets::quoted), which the secrets,
// the proxy's among them, are looked for in.
std::string library_detail(const char* error_text, CURLcode result, const Proxy& proxy) {
    std::string text = error_text[0] ? error_text : curl_easy_strerror(result);
    const std::string& setting = proxy.setting;
    if (const auto user_info = user_info_of(setting)) {
        const std::string shown = std::string(setting).erase(user_info->first,
                                                             user_info->second + 1 - user_info->first);
        for (auto at = text.find(setting); at != std::string::npos; at = text.find(setting, at + shown.size())) {
            text.replace(at, setting.size(), shown);
        }
    }
    return without_user_info(std::move(text));
}

// The leaf's PEM from what libcurl gathered of the peer's chain; "" when none.
std::string leaf_certificate(CURL* easy) {
    curl_certinfo* chain = nullptr;
    if (curl_easy_getinfo(easy, CURLINFO_CERTINFO, &chain) != CURLE_OK || !chain || chain->num_of_certs < 1) {
        return "";
    }
    const std::string_view field = "Cert:";
    for (const curl_slist* item = chain->certinfo[0]; item; item = item->next) {
        if (std::string_view(item->data).substr(0, field.size()) == field) {
            return item->data + field.size();
        }
    }
    return "";
}

// TLS 1.0 and up, and OpenSSL's security level 0, which accepts the keys,
// signatures and Diffie-Hellman groups of old iLOs.
constexpr const char* legacy_ciphers = "DEFAULT:@SECLEVEL=0";

// Notes the protocol and the Diffie-Hellman key of the handshake, once
// done, in the PeerTls that the context carries.
void note_handshake(const SSL* ssl, int where, int) {
    if ((where & SSL_CB_HANDSHAKE_DONE) == 0) {
        return;
    }
    auto* found = static_cast<PeerTls*>(SSL_CTX_get_app_data(SSL_get_SSL_CTX(ssl)));
    found->protocol = SSL_get_version(ssl);
    EVP_PKEY* key = nullptr;
    if (SSL_get_peer_tmp_key(const_cast<SSL*>(ssl), &key) == 1) {
        if (EVP_PKEY_get_base_id(key) == EVP_PKEY_DH) {
            found->dh_bits = EVP_PKEY_get_bits(key);
        }
        EVP_PKEY_free(key);
    }
}

CURLcode watch_handshake(CURL*, void* context, void* found) {
    SSL_CTX_set_app_data(static_cast<SSL_CTX*>(context), found);
    SSL_CTX_set_info_callback(static_cast<SSL_CTX*>(context), note_handshake);
    return CURLE_OK;
}

// A handshake with the peer that verifies nothing and sends nothing, to
// learn its certificate and what it offers: with the system's TLS settings,
// or the legacy ones. nullopt when it fails.
std::optional<PeerTls> probe_peer(const std::string& url, bool legacy, const Proxy& proxy) {
    PeerTls found;
    EasyHandle probe(curl_easy_init(), curl_easy_cleanup);
    if (!probe) {
        return std::nullopt;
    }
    CURL* easy = probe.get();
    bool ready = curl_easy_setopt(easy, CURLOPT_URL, url.c_str()) == CURLE_OK &&
                 curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "https") == CURLE_OK &&
                 curl_easy_setopt(easy, CURLOPT_CONNECT_ONLY, 1L) == CURLE_OK &&
                 curl_easy_setopt(easy, CURLOPT_PROXY, proxy.setting.c_str()) == CURLE_OK &&
                 curl_easy_setopt(easy, CURLOPT_NOPROXY, proxy.no_proxy.c_str()) == CURLE_OK &&
                 curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 0L) == CURLE_OK &&
                 curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 0L) == CURLE_OK &&
                 curl_easy_setopt(easy, CURLOPT_CERTINFO, 1L) == CURLE_OK &&
                 curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, watch_handshake) == CURLE_OK &&
                 curl_easy_setopt(easy, CURLOPT_SSL_CTX_DATA, &found) == CURLE_OK &&
                 curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, HttpsSession::time_limit_ms) == CURLE_OK &&
                 curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L) == CURLE_OK;
    if (legacy) {
        ready = ready &&
                curl_easy_setopt(easy, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_0)) == CURLE_OK &&
                curl_easy_setopt(easy, CURLOPT_SSL_CIPHER_LIST, legacy_ciphers) == CURLE_OK;
    }
    if (!ready || curl_easy_perform(easy) != CURLE_OK) {
        return std::nullopt;
    }
    found.certificate_pem = leaf_certificate(easy);
    return found;
}

// Whom `easy` trusts: the CA store (or `trust`'s CA certificates), or
// exactly the pinned keys; and, once a key was checked, that key alone
// besides. The session and the peer check share it.
void trust_peer(CURL* easy, const PeerTrust& trust) {
    if (trust.legacy) {
        set(easy, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_0));
        set(easy, CURLOPT_SSL_CIPHER_LIST, legacy_ciphers);
    }
    // libcurl checks the pins with verification on or off, and aborts before
    // anything is sent; the chain is kept to report what was shown.
    const std::string pins = trust.checked_key.empty() ? joined(trust.pins, ";") : trust.checked_key;
    if (!pins.empty()) {
        set(easy, CURLOPT_PINNEDPUBLICKEY, pins.c_str());
        set(easy, CURLOPT_CERTINFO, 1L);
    }
    if (!trust.checked_key.empty()) {
        // A resumed TLS session shows no certificate: each new connection
        // makes a whole handshake, and shows its key.
        set(easy, CURLOPT_SSL_SESSIONID_CACHE, 0L);
    }
    // Under pins, the key alone decides, whoever signed its certificate and
    // for whatever name: a pin says more than both.
    set(easy, CURLOPT_SSL_VERIFYPEER, trust.pins.empty() ? 1L : 0L);
    set(easy, CURLOPT_SSL_VERIFYHOST, trust.pins.empty() ? 2L : 0L);
    if (!trust.ca_certificates.empty()) {
        curl_blob certificates{const_cast<char*>(trust.ca_certificates.data()), trust.ca_certificates.size(),
                               CURL_BLOB_COPY};
        set(easy, CURLOPT_CAINFO_BLOB, &certificates);
        set(easy, CURLOPT_CAPATH, static_cast<const char*>(nullptr));
    }
}

// The CA bundle that libcurl verifies by where ILO_CA_FILE is unset, when
// the system lacks it (a minimal one, without the ca-certificates package):
// libcurl's "error setting certificate file" names the file, not the cure.
void throw_if_no_ca_bundle(CURLcode result, const PeerTrust& trust) {
    if (result != CURLE_SSL_CACERT_BADFILE || !trust.ca_certificates.empty()) {
        return;
    }
    const char* bundle = curl_version_info(CURLVERSION_NOW)->cainfo;
    struct stat status {};
    if (bundle == nullptr || ::stat(bundle, &status) == 0 || errno != ENOENT) {
        return;  // there, but unusable: libcurl's words say how
    }
    throw Error("the system's CA bundle " + std::string(bundle) +
                    " is missing: install the ca-certificates package, or set ILO_CA_FILE to the PEM file of the CA "
                    "that signed the iLO's certificate; nothing was sent",
                ErrorKind::trust);
}

// A connection that showed another certificate than the one checked before
// the password was asked: never asked about, whatever it shows.
[[noreturn]] void throw_key_changed(CURL* easy, const std::string& url, Exchange exchange, CURLcode result,
                                    const std::string& detail) {
    std::string shown = "a certificate that fails verification (" + secrets::quoted(detail) + ")";
    if (const std::string pem = leaf_certificate(easy); result == CURLE_SSL_PINNEDPUBKEYNOTMATCH && !pem.empty()) {
        const trust::Certificate certificate = trust::describe(pem);
        shown = "another key (" + certificate.pin + ", SHA-256 fingerprint " + certificate.fingerprint + ")";
    }
    throw PeerNotTrusted("the " + std::string(words(exchange).name) + " (" + secrets::url(url) +
                             ") was refused: the iLO showed " + shown +
                             " where the key checked before the password was asked was expected; someone may be "
                             "intercepting the connection, so nothing was sent on it and nothing was pinned",
                         PeerNotTrusted::Reason::key_changed, detail, {});
}

// Raises what a failed verification means: PeerNotTrusted, with the peer's
// certificate when it can be had. A handshake that this run's TLS settings
// refuse, or a verification that fails where they would refuse the
// handshake anyway (the certificate is checked first), is an old iLO's when
// the legacy settings get through: old_tls, with what it offered, so that
// no question is asked about an iLO that could not be reached after all.
// Returns for any other failure.
void throw_if_not_trusted(CURL* easy, const char* error_text, const std::string& url, Exchange exchange,
                          CURLcode result, const PeerTrust& trust, const Proxy& proxy) {
    const std::string detail = library_detail(error_text, result, proxy);
    const std::string message = "the " + std::string(words(exchange).name) + " (" + secrets::url(url) +
                                ") failed: " + secrets::quoted(detail);
    const bool refused = result == CURLE_PEER_FAILED_VERIFICATION || result == CURLE_SSL_PINNEDPUBKEYNOTMATCH;
    if (!trust.checked_key.empty()) {
        if (refused) {
            throw_key_changed(easy, url, exchange, result, detail);
        }
        return;
    }
    if (result == CURLE_SSL_PINNEDPUBKEYNOTMATCH) {
        // The handshake went through: what it showed is at hand.
        PeerTls peer;
        peer.certificate_pem = leaf_certificate(easy);
        throw PeerNotTrusted(message, PeerNotTrusted::Reason::pin, detail, std::move(peer), trust.legacy);
    }
    if (!refused && (result != CURLE_SSL_CONNECT_ERROR || trust.legacy)) {
        return;
    }
    // A failed verification aborts the handshake before libcurl keeps the
    // peer's certificate, so a connection that verifies nothing learns it.
    std::optional<PeerTls> peer = refused ? probe_peer(url, trust.legacy, proxy) : std::nullopt;
    if (!peer && !trust.legacy) {
        if (std::optional<PeerTls> old = probe_peer(url, true, proxy)) {
            throw PeerNotTrusted(message, PeerNotTrusted::Reason::old_tls, detail, std::move(*old));
        }
    }
    if (!refused) {
        return;
    }
    // libcurl words a refused chain so, and a host name that the certificate
    // does not name otherwise; its verify result tells them apart less well
    // (1 for a name, as for an unspecified chain error).
    const auto reason = detail.rfind("SSL certificate problem", 0) == 0 ? PeerNotTrusted::Reason::certificate
                                                                        : PeerNotTrusted::Reason::host_name;
    throw PeerNotTrusted(message, reason, detail, peer.value_or(PeerTls{}), trust.legacy);
}

// Takes the easy handle back out of the multi handle on every way out; a
// transfer removed before it ends is abandoned and its connection closed.
struct Transfer {
    CURLM* multi;
    CURL* easy;
    Transfer(CURLM* m, CURL* e) : multi(m), easy(e) {
        if (curl_multi_add_handle(multi, easy) != CURLM_OK) {
            throw Error("libcurl cannot start a request");
        }
    }
    ~Transfer() { curl_multi_remove_handle(multi, easy); }
    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;
};

// The longest sleep between two looks at a transfer; once a signal has come
// and the request may still finish, the wake pipe no longer wakes the sleep,
// so the looks come often.
constexpr long tick_ms = 1000;
constexpr long finishing_tick_ms = 50;

// Reports an exchange that has waited long enough, once, and its end.
class WaitWatch {
public:
    WaitWatch(const WaitReport& report, Exchange exchange)
        : report_(report), exchange_(exchange), start_(std::chrono::steady_clock::now()) {}
    ~WaitWatch() {
        if (reported_ && report_.over) {
            report_.over();
        }
    }
    WaitWatch(const WaitWatch&) = delete;
    WaitWatch& operator=(const WaitWatch&) = delete;

    // How long the next wait may sleep, at most `limit_ms`: no longer than
    // until the exchange has waited its patience.
    long next_wait_ms(long limit_ms) const {
        if (reported_ || !report_.still_waiting) {
            return limit_ms;
        }
        return std::clamp(WaitReport::patience_ms - waited_ms(), 0L, limit_ms);
    }

    void after_wait() {
        if (!reported_ && report_.still_waiting && waited_ms() >= WaitReport::patience_ms) {
            reported_ = true;
            report_.still_waiting(exchange_);
        }
    }

private:
    long waited_ms() const {
        return static_cast<long>(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start_).count());
    }

    const WaitReport& report_;
    Exchange exchange_;
    std::chrono::steady_clock::time_point start_;
    bool reported_ = false;
};

}  // namespace

std::string without_user_info(std::string text) {
    for (auto at = text.find('@'); at != std::string::npos; at = text.find('@', at + 1)) {
        // The URL is the quoted text around the '@' when it is quoted, else
        // the word; its user information runs from the scheme (or the URL's
        // start) to the last '@' of the URL.
        const auto quote = text.find_last_of("'\"", at);
        const bool quoted = quote != std::string::npos && text.find(text[quote], at) != std::string::npos;
        const auto blank = text.find_last_of(" \t", at);
        std::size_t start = quoted ? quote + 1 : blank == std::string::npos ? 0 : blank + 1;
        const auto end = quoted ? text.find(text[quote], at) : std::min(text.find_first_of(" \t/", at), text.size());
        if (const auto scheme = text.find("://", start); scheme != std::string::npos && scheme < at) {
            start = scheme + 3;
        }
        const auto last_at = text.rfind('@', end - 1);
        text.erase(start, last_at + 1 - start);
        at = start;
    }
    return text;
}

Proxy proxy_from(const std::function<std::optional<std::string>(const std::string&)>& lookup) {
    Proxy proxy;
    for (const char* name : proxy_variables) {
        if (const auto setting = lookup(name); setting && !setting->empty()) {
            proxy = {.variable = name, .setting = *setting, .no_proxy = ""};
            break;
        }
    }
    for (const char* name : {"no_proxy", "NO_PROXY"}) {
        if (const auto hosts = lookup(name); hosts && !hosts->empty()) {
            proxy.no_proxy = *hosts;
            break;
        }
    }
    return proxy;
}

std::vector<std::string> proxy_secrets(const std::function<std::optional<std::string>(const std::string&)>& lookup) {
    std::vector<std::string> secrets;
    for (const char* name : proxy_variables) {
        const std::string setting = lookup(name).value_or("");
        const auto user_info = user_info_of(setting);
        if (!user_info) {
            continue;
        }
        const std::string text = setting.substr(user_info->first, user_info->second - user_info->first);
        const auto colon = text.find(':');
        std::vector<std::string> parts = {text.substr(0, colon)};
        if (colon != std::string::npos) {
            parts.push_back(text.substr(colon + 1));
        }
        for (const std::string& part : parts) {
            secrets.push_back(part);
            // And as sent to the proxy, percent-decoded.
            int length = 0;
            if (char* decoded = curl_easy_unescape(nullptr, part.c_str(), static_cast<int>(part.size()), &length)) {
                if (std::string plain(decoded, static_cast<std::size_t>(length)); plain != part) {
                    secrets.push_back(std::move(plain));
                }
                curl_free(decoded);
            }
        }
    }
    std::erase(secrets, "");
    return secrets;
}

HttpsSession::HttpsSession(const PeerTrust& trust, const Proxy& proxy)
    : trust_(trust), proxy_(proxy), handles_(std::make_unique<Handles>()) {
    init_curl_once();
    handles_->multi = curl_multi_init();
    handles_->easy = curl_easy_init();
    if (!handles_->multi || !handles_->easy) {
        throw Error("cannot create an HTTPS session");
    }
    CURL* easy = handles_->easy;
    set(easy, CURLOPT_ERRORBUFFER, handles_->error_text);
    set(easy, CURLOPT_COOKIEFILE, "");  // cookie engine on, in memory only
    set(easy, CURLOPT_PROTOCOLS_STR, "https");
    set(easy, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    set(easy, CURLOPT_FOLLOWLOCATION, 0L);
    use_proxy(easy, proxy);
    trust_peer(easy, trust);
    set(easy, CURLOPT_NOSIGNAL, 1L);
    // A name lookup runs in a thread of libcurl's own that a stalled DNS
    // server can hold for close to a minute; the time limit gives up on it,
    // and this keeps the clean-up from waiting for it after all.
    set(easy, CURLOPT_QUICK_EXIT, 1L);
    set(easy, CURLOPT_USERAGENT, "torvane");
    set(easy, CURLOPT_WRITEFUNCTION, collect_answer);
    set(easy, CURLOPT_WRITEDATA, handles_.get());
    // No "Expect: 100-continue" wait before larger bodies.
    set(easy, CURLOPT_HEADERFUNCTION, collect_header);
    set(easy, CURLOPT_HEADERDATA, handles_.get());
}

HttpsSession::~HttpsSession() = default;

std::string Response::header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
        if (key.size() == name.size() && std::ranges::equal(key, name, [](char a, char b) {
                return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
            })) {
            return value;
        }
    }
    return "";
}

Response HttpsSession::send(const Request& request, Exchange exchange, long limit_ms, long finish_after_signal_ms) {
    return perform(request, exchange, limit_ms, finish_after_signal_ms);
}

Response HttpsSession::get(const std::string& url, Exchange exchange) {
    return perform(Request{.url = url}, exchange, time_limit_ms, 0);
}

Response HttpsSession::post_json(const std::string& url, const std::string& body, Exchange exchange, long limit_ms,
                                 long finish_after_signal_ms) {
    return perform(Request{.method = Method::post, .url = url, .body = &body}, exchange, limit_ms,
                   finish_after_signal_ms);
}

namespace {

using HeaderList = std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)>;

// One request's settings on the one easy handle, and the list of its
// headers, which must live until it ends.
HeaderList prepare(CURL* easy, const Request& request, long limit_ms) {
    set(easy, CURLOPT_URL, request.url.c_str());
    set(easy, CURLOPT_TIMEOUT_MS, limit_ms);
    std::vector<std::string> lines = request.headers;
    const bool with_body = request.body && (request.method == Method::post || request.method == Method::patch);
    if (with_body) {
        set(easy, CURLOPT_POST, 1L);
        set(easy, CURLOPT_POSTFIELDS, request.body->c_str());
        set(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
        lines.push_back("Content-Type: application/json");
        lines.push_back("Expect:");  // no "Expect: 100-continue" wait before larger bodies
    } else {
        set(easy, CURLOPT_HTTPGET, 1L);
    }
    const char* verb = request.method == Method::patch     ? "PATCH"
                       : request.method == Method::delete_ ? "DELETE"
                                                           : nullptr;
    set(easy, CURLOPT_CUSTOMREQUEST, verb);
    HeaderList headers(nullptr, curl_slist_free_all);
    for (const std::string& line : lines) {
        curl_slist* longer = curl_slist_append(headers.get(), line.c_str());
        if (!longer) {
            throw Error("cannot set a request's headers");
        }
        static_cast<void>(headers.release());
        headers.reset(longer);
    }
    set(easy, CURLOPT_HTTPHEADER, headers.get());
    return headers;
}

// Drives the request to its end, waking for the socket, the next tick or
// a handled signal; a signal abandons it at once, or once
// finish_after_signal_ms have passed.
CURLcode transfer(CURLM* multi, CURL* easy, const WaitReport& waits, const std::string& url, Exchange exchange,
                  long finish_after_signal_ms) {
    std::optional<std::chrono::steady_clock::time_point> finish_by;  // set by a signal
    WaitWatch watch(waits, exchange);
    Transfer transfer(multi, easy);
    for (;;) {
        int running = 0;
        if (curl_multi_perform(multi, &running) != CURLM_OK) {
            interrupt::check();
            throw Error("libcurl failed during the " + std::string(words(exchange).name) + " (" + secrets::url(url) +
                        ")");
        }
        if (running == 0) {
            break;
        }
        curl_waitfd wake{interrupt::wake_fd(), CURL_WAIT_POLLIN, 0};
        const unsigned wake_count = wake.fd >= 0 && !finish_by ? 1 : 0;
        const long wait_ms = watch.next_wait_ms(finish_by ? finishing_tick_ms : tick_ms);
        curl_multi_poll(multi, &wake, wake_count, static_cast<int>(wait_ms), nullptr);
        if (interrupt::pending() && finish_after_signal_ms > 0 && !finish_by) {
            finish_by = std::chrono::steady_clock::now() + std::chrono::milliseconds(finish_after_signal_ms);
        }
        if (!finish_by || std::chrono::steady_clock::now() >= *finish_by) {
            interrupt::check();
        }
        watch.after_wait();
    }
    CURLcode result = CURLE_OK;
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
        if (message->msg == CURLMSG_DONE && message->easy_handle == easy) {
            result = message->data.result;
        }
    }
    return result;
}

}  // namespace

Response HttpsSession::perform(const Request& request, Exchange exchange, long limit_ms, long finish_after_signal_ms) {
    if (!handles_) {
        throw Error("the iLO session is already closed");
    }
    interrupt::check();
    const std::string& url = request.url;
    const HeaderList headers = prepare(handles_->easy, request, limit_ms);
    handles_->answer.clear();
    handles_->headers.clear();
    handles_->header_bytes = 0;
    handles_->answer_too_large = false;
    handles_->error_text[0] = '\0';
    const CURLcode result = transfer(handles_->multi, handles_->easy, waits_, url, exchange, finish_after_signal_ms);
    // The list (a token in it, maybe) goes with this request.
    curl_easy_setopt(handles_->easy, CURLOPT_HTTPHEADER, static_cast<curl_slist*>(nullptr));

    const std::string what = std::string(words(exchange).name) + " (" + secrets::url(url) + ")";
    if (handles_->answer_too_large) {
        throw Error("the answer to the " + what + " is larger than " + std::string(limits::max_text_shown) +
                        "; refused",
                    ErrorKind::answer);
    }
    if (result != CURLE_OK) {
        throw_if_no_ca_bundle(result, trust_);
        throw_if_not_trusted(handles_->easy, handles_->error_text, url, exchange, result, trust_, proxy_);
        const std::string detail = library_detail(handles_->error_text, result, proxy_);
        const ErrorKind kind = result == CURLE_OPERATION_TIMEDOUT ? ErrorKind::timeout : ErrorKind::connection;
        throw Error("the " + what + " failed" + through(proxy_) + ": " + secrets::quoted(detail), kind);
    }
    Response response;
    curl_easy_getinfo(handles_->easy, CURLINFO_RESPONSE_CODE, &response.status);
    response.body = std::move(handles_->answer);
    response.headers = std::move(handles_->headers);
    return response;
}

std::string check_peer(const std::string& url, const PeerTrust& trust, const Proxy& proxy) {
    init_curl_once();
    EasyHandle probe(curl_easy_init(), curl_easy_cleanup);
    if (!probe) {
        throw Error("cannot create an HTTPS session");
    }
    CURL* easy = probe.get();
    char error_text[CURL_ERROR_SIZE] = {};
    set(easy, CURLOPT_ERRORBUFFER, error_text);
    set(easy, CURLOPT_URL, url.c_str());
    set(easy, CURLOPT_PROTOCOLS_STR, "https");
    set(easy, CURLOPT_CONNECT_ONLY, 1L);
    use_proxy(easy, proxy);
    trust_peer(easy, trust);
    set(easy, CURLOPT_CERTINFO, 1L);  // the key seen, which the login must show again
    set(easy, CURLOPT_TIMEOUT_MS, HttpsSession::time_limit_ms);
    set(easy, CURLOPT_NOSIGNAL, 1L);
    set(easy, CURLOPT_QUICK_EXIT, 1L);
    const CURLcode result = curl_easy_perform(easy);
    const Exchange exchange = Exchange::certificate_check;
    if (result != CURLE_OK) {
        throw_if_no_ca_bundle(result, trust);
        throw_if_not_trusted(easy, error_text, url, exchange, result, trust, proxy);
        const std::string detail = library_detail(error_text, result, proxy);
        throw Error("the " + std::string(words(exchange).name) + " (" + secrets::url(url) + ") failed" +
                        through(proxy) + ": " + secrets::quoted(detail),
                    result == CURLE_OPERATION_TIMEDOUT ? ErrorKind::timeout : ErrorKind::connection);
    }
    const std::string pem = leaf_certificate(easy);
    if (pem.empty()) {
        throw Error("the " + std::string(words(exchange).name) + " (" + secrets::url(url) +
                        ") could not read the certificate it was shown; nothing was sent",
                    ErrorKind::trust);
    }
    return trust::describe(pem).pin;
}

void HttpsSession::close() {
    if (handles_) {
        curl_easy_setopt(handles_->easy, CURLOPT_COOKIELIST, "ALL");
        handles_.reset();
    }
}

}  // namespace torvane
