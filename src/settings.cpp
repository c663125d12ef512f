#include "settings.hpp"

#include <cctype>
#include <cstdlib>
#include <curl/curl.h>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>

#include "error.hpp"

namespace torvane {
namespace {

using UrlHandle = std::unique_ptr<CURLU, decltype(&curl_url_cleanup)>;

std::optional<std::string> url_part(CURLU* url, CURLUPart part) {
    char* text = nullptr;
    if (curl_url_get(url, part, &text, 0) != CURLUE_OK || !text) {
        return std::nullopt;
    }
    std::string value(text);
    curl_free(text);
    return value;
}

bool is_blank(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// The login sends both as JSON text, and the JSON writer refuses bytes that
// are not UTF-8 with a message quoting them. Asked of the same writer here,
// so that it agrees, and the caller says what is wrong without a byte of it.
bool is_utf8(const std::string& text) {
    try {
        (void)nlohmann::json(text).dump();
        return true;
    } catch (const nlohmann::json::type_error&) {
        return false;
    }
}

void check_utf8(const std::string& value, const std::string& what) {
    if (!is_utf8(value)) {
        throw Error(what + " is not valid UTF-8, which the login needs; nothing was sent");
    }
}

void check_ca_file(const std::string& path) {
    std::ifstream file(path);
    if (!file) {
        throw Error("ILO_CA_FILE: cannot read " + path);
    }
    std::string line;
    while (std::getline(file, line)) {
        if (line.rfind("-----BEGIN CERTIFICATE-----", 0) == 0) {
            return;
        }
    }
    throw Error("ILO_CA_FILE: " + path + " holds no PEM certificate");
}

}  // namespace

std::string normalise_url(const std::string& text) {
    // The text itself is never echoed: it may hold a password.
    const std::string bad = "ILO_URL must be https://host[:port], with no path, query or fragment";
    const std::string port_range = "ILO_URL: the port must be a number from 1 to 65535 (or left out for 443)";
    if (text.find_first_not_of('/') == std::string::npos) {
        throw Error("ILO_URL is empty; set it to the iLO's address, e.g. https://ilo.example");
    }
    if (is_blank(text.front())) {
        throw Error("ILO_URL begins with a blank character; remove it");
    }
    if (is_blank(text.back())) {
        throw Error("ILO_URL ends with a blank character (a space, tab or line break); remove it");
    }
    const std::string url = text.find("://") == std::string::npos ? "https://" + text : text;
    UrlHandle parsed(curl_url(), curl_url_cleanup);
    if (!parsed) {
        throw Error(bad);
    }
    if (const CURLUcode refused = curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0); refused != CURLUE_OK) {
        throw Error(refused == CURLUE_BAD_PORT_NUMBER ? port_range : bad);
    }
    const auto scheme = url_part(parsed.get(), CURLUPART_SCHEME);
    if (!scheme || *scheme != "https") {
        throw Error("ILO_URL: only https:// is supported, so that the password never crosses the network in clear");
    }
    if (url_part(parsed.get(), CURLUPART_USER)) {
        throw Error("ILO_URL must not hold a user name or password; set ILO_USER and ILO_PASSWORD instead");
    }
    const auto path = url_part(parsed.get(), CURLUPART_PATH);
    if (url_part(parsed.get(), CURLUPART_QUERY) ||
        url_part(parsed.get(), CURLUPART_FRAGMENT) || (path && path->find_first_not_of('/') != std::string::npos)) {
        throw Error(bad);
    }
    const auto host = url_part(parsed.get(), CURLUPART_HOST);
    if (!host || host->empty()) {
        throw Error(bad);
    }
    const auto port = url_part(parsed.get(), CURLUPART_PORT);
    if (port && port->find_first_not_of('0') == std::string::npos) {
        throw Error(port_range);
    }
    // An IPv6 link-local address needs its zone (the interface) to be
    // reached; the host part comes without it.
    std::string authority = *host;
    if (const auto zone = url_part(parsed.get(), CURLUPART_ZONEID); zone && authority.ends_with(']')) {
        authority.insert(authority.size() - 1, "%25" + *zone);
    }
    return "https://" + authority + (port ? ":" + *port : "");
}

Settings take_settings(const Lookup& lookup, const PasswordPrompt& prompt) {
    Settings settings;
    const auto url = lookup("ILO_URL");
    if (!url) {
        throw Error("ILO_URL is not set; set it to the iLO's address, e.g. https://ilo.example");
    }
    settings.url = normalise_url(*url);

    const auto user = lookup("ILO_USER");
    settings.user = user && !user->empty() ? *user : "Administrator";
    check_utf8(settings.user, "ILO_USER");

    if (const auto ca_file = lookup("ILO_CA_FILE"); ca_file && !ca_file->empty()) {
        check_ca_file(*ca_file);
        settings.ca_file = *ca_file;
    }

    if (auto password = lookup("ILO_PASSWORD")) {
        settings.password = std::move(*password);
        check_utf8(settings.password, "ILO_PASSWORD");
    } else if (auto typed = prompt(settings.user + "@" + settings.url.substr(8) + "'s iLO password: ")) {
        settings.password = std::move(*typed);
        check_utf8(settings.password, "the password typed");
    } else {
        throw Error("ILO_PASSWORD is not set and there is no terminal to ask for it");
    }
    return settings;
}

std::optional<std::string> from_environment(const std::string& name) {
    if (const char* value = std::getenv(name.c_str())) {
        return std::string(value);
    }
    return std::nullopt;
}

}  // namespace torvane
