#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "client/which_api.hpp"
#include "ilo_address.hpp"
#include "proxy.hpp"

namespace torvane {

// How to reach and log in to the iLO. Taken from the environment:
// ILO_URL, ILO_USER, ILO_PASSWORD, ILO_CA_FILE, ILO_PINNED_KEY,
// ILO_TLS_LEGACY, ILO_API and ILO_SYSTEM; and from the settings file
// beneath it, where there is one (settings_file.hpp).
struct Settings {
    std::string url;     // https://host[:port], no trailing slash
    IloAddress address;  // the same host and port, apart
    std::string user;
    // Where the user name came from, as messages name it: "ILO_USER", "user
    // (PATH line 4)" (the iLO's table), "user of [defaults] (PATH line 2)",
    // or "the default".
    std::string user_source;
    std::string password;
    std::string ca_certificates;           // what ILO_CA_FILE held, read once; empty: the system's CA store
    std::vector<std::string> pinned_keys;  // "sha256//BASE64" each
    std::string pinned_keys_source;        // where they were given, as messages name it ("ILO_PINNED_KEY")
    bool password_to_ask = false;          // ILO_PASSWORD is unset: password_source::take() gets it
    bool tls_legacy = false;               // ILO_TLS_LEGACY=1: TLS 1.0/1.1 and weak algorithms, still verified
    Api api = Api::json;                   // ILO_API: json (the default) or redfish
    std::string system;                    // ILO_SYSTEM: the Redfish system's Id; "" when not set
    Proxy proxy;                           // https_proxy ... and no_proxy, as libcurl would take them

    // From the settings file.
    std::string ilo;  // the NAME of its [ilo.NAME] table that the run uses; "" for none
    // Where password_source::take() gets the password, when ILO_PASSWORD is
    // unset: this command (the program and its arguments), else this file;
    // neither: the prompt. Only described here: nothing runs or is read
    // until the iLO's trust is settled.
    std::vector<std::string> password_command;
    std::string password_file;
    std::string password_source;  // the one of them set, as messages name it: "password_command (PATH line 5)"
};

// One setting as given: its text, and its source as messages name it
// ("ILO_USER", or "user (/home/ops/.config/torvane/config line 4)").
struct Given {
    std::string value;
    std::string source;
};
// A setting by the name of its variable ("ILO_USER"); nullopt when unset.
using Sources = std::function<std::optional<Given>(const std::string& variable)>;

using Lookup = std::function<std::optional<std::string>(const std::string& name)>;

// Reads the settings through `lookup`. An unset ILO_PASSWORD is left to
// password_source::take(), so that the iLO can be checked before any
// password source is asked. Writes nothing on standard output. Throws Error
// with a clear message.
Settings take_settings(const Lookup& lookup);

// The settings as `sources` give them, each checked as its variable is and
// refused in the words of its source. The password fields of the settings
// file are the caller's.
Settings take_settings_from(const Sources& sources);

// Refuses `value` where it is not valid UTF-8, which the login needs,
// naming it `what` ("ILO_USER") and never quoting it.
void check_utf8(const std::string& value, const std::string& what);

// The environment as a Lookup.
std::optional<std::string> from_environment(const std::string& name);

// "host", "host:port" or "https://host[:port]" with any trailing slashes, as
// "https://host[:port]"; an IPv6 address keeps its zone ("[fe80::1%25eth0]").
// Refuses other schemes, paths, user names in the URL, queries, fragments,
// blanks around the text and ports outside 1 to 65535.
std::string normalise_url(const std::string& text);

// The same text's host and port, with the same checks; their url() is
// normalise_url's answer. Messages name the text `source`.
IloAddress ilo_address(const std::string& text, const std::string& source = "ILO_URL");

}  // namespace torvane
