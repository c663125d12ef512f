/*
 * Turns named values into one checked Settings, or throws an Error that names the source of the
 * first value refused. A plain Lookup goes through take_settings, which gives each value its
 * variable's name as source; take_settings_from then takes address, user, CA file, pins, interface
 * and password in that order. Addresses are taken apart by libcurl's URL parser and the CA file is
 * read into memory. No state is kept between calls.
 */
#include "settings.hpp"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <curl/curl.h>
#include <memory>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sys/stat.h>

#include "error.hpp"
#include "limits.hpp"
#include "posix.hpp"
#include "trust/pins.hpp"

namespace torvane {
namespace {

using UrlHandle = std::unique_ptr<CURLU, decltype(&curl_url_cleanup)>;

// Gives nullopt for a part the URL does not have, so callers can test for mere presence. libcurl
// allocates the text, hence the copy and curl_free. With flags 0 a missing port stays missing
// instead of becoming 443.
std::optional<std::string> url_part(CURLU* url, CURLUPart part) {
    char* text = nullptr;
    if (curl_url_get(url, part, &text, 0) != CURLUE_OK || !text) {
        return std::nullopt;
    }
    std::string value(text);
    curl_free(text);
    return value;
}

// The cast matters: std::isspace is undefined for a negative value, which a byte above 0x7f is
// wherever char is signed.
bool is_blank(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// The login sends both as JSON text, and the JSON writer refuses bytes that
// are not UTF-8 with a message quoting them. Asked of the same writer here,
// so that it agrees, and the caller says what is wrong without a byte of it.
bool is_utf8(const std::string& text) {
    // The dumped text is thrown away; only whether dump() throws counts, since its default error
    // handler is the strict one.
    try {
        (void)nlohmann::json(text).dump();
        return true;
    } catch (const nlohmann::json::type_error&) {
        return false;
    }
}

// Read once, bounded in size and in time: a FIFO nobody writes, a device
// that never ends or a pipe that stalls all end promptly, and a process
// substitution (read only once) works.
std::string read_ca_file(const std::string& path, const std::string& source) {
    // O_NONBLOCK lets the open of a FIFO without a writer return at once, and O_NOCTTY keeps a
    // terminal named by mistake from becoming the controlling one.
    const posix::Fd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!file.valid()) {
        throw Error(source + ": cannot read " + path + ": " + std::strerror(errno), ErrorKind::settings);
    }
    struct stat status {};
    // Asked of the open descriptor, not of the path, so what is tested is what is read. A
    // directory opens read-only without an error and is turned away here.
    if (::fstat(file.get(), &status) != 0 || !(S_ISREG(status.st_mode) || S_ISFIFO(status.st_mode))) {
        throw Error(source + ": " + path + " is not a file or a pipe", ErrorKind::settings);
    }
    posix::BoundedRead read = posix::read_bounded(file.get(), limits::max_text_bytes, limits::time_limit);
    switch (read.end) {
    case posix::ReadEnd::whole: break;
    case posix::ReadEnd::too_large:
        throw Error(source + ": " + path + " is larger than " + std::string(limits::max_text_shown) +
                        ", far more than a CA bundle",
                    ErrorKind::settings);
    case posix::ReadEnd::too_slow:
        throw Error(source + ": " + path + " gave no end within " + std::string(limits::time_limit_shown),
                    ErrorKind::settings);
    case posix::ReadEnd::failed:
        throw Error(source + ": cannot read " + path + ": " + std::strerror(read.error_number), ErrorKind::settings);
    }
    std::string& text = read.text;
    if (text.starts_with("\xef\xbb\xbf")) {
        text.erase(0, 3);  // the byte-order mark an editor may put first; no PEM reader takes it
    }
    const std::string begin = "-----BEGIN CERTIFICATE-----";
    // The marker must begin a line, at offset 0 or right after a newline; other text may come
    // before it. This relies on the byte-order mark being gone: with it, a marker on the first
    // line would sit at offset 3 and fail both tests.
    if (text.rfind(begin, 0) != 0 && text.find("\n" + begin) == std::string::npos) {
        throw Error(source + ": " + path + " holds no PEM certificate", ErrorKind::settings);
    }
    if (!trust::readable_certificates(text)) {
        throw Error(source + ": " + path + " holds a PEM certificate that cannot be read (cut short or altered?)",
                    ErrorKind::settings);
    }
    // `text` is a reference into `read`, so a plain return would copy the whole bundle.
    return std::move(text);
}

}  // namespace

// `what` names the value in the message; the value itself stays out of it, as it may be the
// password.
void check_utf8(const std::string& value, const std::string& what) {
    if (!is_utf8(value)) {
        throw Error(what + " is not valid UTF-8, which the login needs; nothing was sent", ErrorKind::settings);
    }
}

// The text around an address as ILO_URL takes it: neither empty nor with
// blanks at its ends.
void check_address_text(const std::string& text, const std::string& source) {
    // True for "" and for slashes alone, such as "//". Past this test the text has at least one
    // character, which front() and back() below need.
    if (text.find_first_not_of('/') == std::string::npos) {
        throw Error(source + " is empty; set it to the iLO's address, e.g. https://ilo.example", ErrorKind::settings);
    }
    if (is_blank(text.front())) {
        throw Error(source + " begins with a blank character; remove it", ErrorKind::settings);
    }
    if (is_blank(text.back())) {
        throw Error(source + " ends with a blank character (a space, tab or line break); remove it",
                    ErrorKind::settings);
    }
}

IloAddress ilo_address(const std::string& text, const std::string& source) {
    // The text itself is never echoed: it may hold a password.
    const std::string bad = source + " must be https://host[:port], with no path, query or fragment";
    const std::string port_range = source + ": the port must be a number from 1 to 65535 (or left out for 443)";
    check_address_text(text, source);
    const std::string url = text.find("://") == std::string::npos ? "https://" + text : text;
    UrlHandle parsed(curl_url(), curl_url_cleanup);
    if (!parsed) {
        throw Error(bad, ErrorKind::settings);
    }
    // The parser itself refuses a port above 65535, such as 70000, with a code of its own, which
    // selects the more exact message.
    if (const CURLUcode refused = curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0); refused != CURLUE_OK) {
        throw Error(refused == CURLUE_BAD_PORT_NUMBER ? port_range : bad, ErrorKind::settings);
    }
    const auto scheme = url_part(parsed.get(), CURLUPART_SCHEME);
    if (!scheme || *scheme != "https") {
        throw Error(source + ": only https:// is supported, so that the password never crosses the network in clear",
                    ErrorKind::settings);
    }
    if (url_part(parsed.get(), CURLUPART_USER)) {
        throw Error(source + " must not hold a user name or password; set ILO_USER and ILO_PASSWORD instead",
                    ErrorKind::settings);
    }
    const auto path = url_part(parsed.get(), CURLUPART_PATH);
    const auto host = url_part(parsed.get(), CURLUPART_HOST);
    // libcurl reports the path "/" for a URL without one, so slashes alone must pass.
    if (url_part(parsed.get(), CURLUPART_QUERY) || url_part(parsed.get(), CURLUPART_FRAGMENT) ||
        (path && path->find_first_not_of('/') != std::string::npos) || !host || host->empty()) {
        throw Error(bad, ErrorKind::settings);
    }
    const auto port = url_part(parsed.get(), CURLUPART_PORT);
    // The lower end of the range: a port of 0 that the parser let through is refused here.
    if (port && port->find_first_not_of('0') == std::string::npos) {
        throw Error(port_range, ErrorKind::settings);
    }
    IloAddress address{*host, "", port.value_or("")};
    // libcurl returns an IPv6 host in its brackets: "[fe80::1]" has 9 characters, and the 7 from
    // index 1 give "fe80::1".
    if (host->front() == '[') {
        address.host = host->substr(1, host->size() - 2);
        // An IPv6 link-local address needs its zone (the interface) to be
        // reached; the host part comes without it.
        address.zone = url_part(parsed.get(), CURLUPART_ZONEID).value_or("");
    }
    return address;
}

std::string normalise_url(const std::string& text) { return ilo_address(text).url(); }

// An unset variable stays nullopt and an empty one stays an empty value; take_settings_from treats
// the two differently for some settings.
Settings take_settings(const Lookup& lookup) {
    return take_settings_from([&lookup](const std::string& variable) -> std::optional<Given> {
        if (auto value = lookup(variable)) {
            return Given{std::move(*value), variable};
        }
        return std::nullopt;
    });
}

// ILO_TLS_LEGACY, ILO_API and ILO_SYSTEM: how the session speaks.
void take_interface(Settings& settings, const Sources& sources) {
    // Empty counts as unset, but "0" or "true" is an error, not a way to say no.
    if (const auto legacy = sources("ILO_TLS_LEGACY"); legacy && !legacy->value.empty()) {
        if (legacy->value != "1") {
            throw Error(legacy->source +
                            " must be 1 (or unset): it accepts the old TLS of an iLO that cannot be updated",
                        ErrorKind::settings);
        }
        settings.tls_legacy = true;
    }
    if (const auto api = sources("ILO_API"); api && !api->value.empty()) {
        if (api->value != "json" && api->value != "redfish") {
            throw Error(api->source +
                            " must be json (the iLO's own JSON interface, the default) or redfish (DMTF Redfish)",
                        ErrorKind::settings);
        }
        settings.api = api->value == "redfish" ? Api::redfish : Api::json;
    }
    // Unlike the two above, an empty value is stored as it is.
    if (const auto system = sources("ILO_SYSTEM")) {
        settings.system = system->value;
        check_utf8(settings.system, system->source);
    }
}

Settings take_settings_from(const Sources& sources) {
    Settings settings;
    // Only an unset address is reported here; an empty one is refused by ilo_address under its own
    // source.
    const auto url = sources("ILO_URL");
    if (!url) {
        throw Error("ILO_URL is not set; set it to the iLO's address, e.g. https://ilo.example", ErrorKind::settings);
    }
    settings.address = ilo_address(url->value, url->source);
    settings.url = settings.address.url();

    const auto user = sources("ILO_USER");
    // An empty user name falls back to the default just as an unset one does.
    const bool user_given = user && !user->value.empty();
    settings.user = user_given ? user->value : "Administrator";
    settings.user_source = user_given ? user->source : "the default";
    check_utf8(settings.user, settings.user_source);

    if (const auto ca_file = sources("ILO_CA_FILE"); ca_file && !ca_file->value.empty()) {
        settings.ca_certificates = read_ca_file(ca_file->value, ca_file->source);
    }
    if (const auto pins = sources("ILO_PINNED_KEY"); pins && !pins->value.empty()) {
        settings.pinned_keys = trust::parse_pins(pins->value, pins->source);
        settings.pinned_keys_source = pins->source;
    }
    take_interface(settings, sources);
    // Looked up last, so an error in an earlier setting is thrown before the password is fetched.
    // Only an unset one is left to be asked for; an empty one counts as given.
    if (auto password = sources("ILO_PASSWORD")) {
        settings.password = std::move(password->value);
        check_utf8(settings.password, password->source);
    } else {
        settings.password_to_ask = true;
    }
    return settings;
}

// Copies the value, since getenv's pointer may not outlive a later change to the environment.
std::optional<std::string> from_environment(const std::string& name) {
    if (const char* value = std::getenv(name.c_str())) {
        return std::string(value);
    }
    return std::nullopt;
}

}  // namespace torvane
