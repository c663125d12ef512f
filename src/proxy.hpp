#pragma once

#include <string>

namespace torvane {

// The proxy every connection goes through, as the settings found it in
// the environment (proxy_from): the variable that named it and its setting
// as written, and the hosts that no_proxy sends direct; none when empty.
struct Proxy {
    std::string variable;
    std::string setting;
    std::string no_proxy;
};

}  // namespace torvane
