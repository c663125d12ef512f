#pragma once

#include <string_view>

namespace torvane {

// The exchanges with the iLO, each named in one place: the name that
// messages give it ("the boot-order read (URL) failed: ...") and the words
// of the status line while it keeps the run waiting.
enum class Exchange {
    certificate_check,  // a handshake that sends nothing
    service_read,       // Redfish: the service root, the systems
    login,
    boot_order_read,
    boot_order_change,
    power_press,
    power_state_read,  // Redfish: the power state, before and after a press
    logout,
};

struct ExchangeWords {
    std::string_view name;     // in messages
    std::string_view waiting;  // on the status line; the login's is followed by the iLO's address
};

constexpr ExchangeWords words(Exchange exchange) {
    switch (exchange) {
    case Exchange::certificate_check: return {"certificate check", "Checking the iLO's certificate"};
    case Exchange::service_read: return {"service read", "Reading the Redfish service"};
    case Exchange::login: return {"login", "Logging in to"};
    case Exchange::boot_order_read: return {"boot-order read", "Reading the boot order"};
    case Exchange::boot_order_change: return {"boot-order change", "Setting the boot order"};
    case Exchange::power_press: return {"power press", "Pressing the power button"};
    case Exchange::power_state_read: return {"power-state read", "Reading the power state"};
    case Exchange::logout: return {"logout", "Logging out"};
    }
    return {"exchange", "Waiting for the iLO"};
}

}  // namespace torvane
