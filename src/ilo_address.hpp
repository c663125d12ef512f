#pragma once

#include <string>

namespace torvane {

// Where the iLO is: ILO_URL's host and port, parsed once (ilo_address() in
// settings.hpp), for whatever needs them apart: the known iLOs' key, the
// name the certificate must carry, the prompt and the status line.
struct IloAddress {
    std::string host;  // a name, an IPv4 address or an IPv6 address (without brackets)
    std::string zone;  // an IPv6 address's zone (the interface), "" for none
    std::string port;  // "" when the URL names none: 443

    bool is_ipv6() const { return host.find(':') != std::string::npos; }

    // As a URL writes it: "host[:port]", an IPv6 address in brackets with
    // its zone as "%25zone".
    std::string authority() const {
        const std::string shown_host = is_ipv6() ? "[" + host + (zone.empty() ? "" : "%25" + zone) + "]" : host;
        return port.empty() ? shown_host : shown_host + ":" + port;
    }
    std::string url() const { return "https://" + authority(); }
};

}  // namespace torvane
