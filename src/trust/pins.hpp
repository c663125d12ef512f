#pragma once

#include <string>
#include <vector>

namespace torvane::trust {

// A key pin: "sha256//" and the base64 of the SHA-256 of a certificate's
// SubjectPublicKeyInfo (DER), the form libcurl's pinned public key takes.

// Splits "PIN[;PIN...]" and checks each pin. Throws Error naming `source`
// (and never anything but the pin's position) when one is malformed.
std::vector<std::string> parse_pins(const std::string& text, const std::string& source);

// True for one well-formed pin: the 32 bytes of a SHA-256 in canonical base64.
bool is_pin(const std::string& text);

// What the operator is shown of a certificate before trusting it.
struct Certificate {
    std::string subject, issuer;        // one line each, as RFC 2253 writes them
    std::string not_before, not_after;  // "2026-12-14 12:00:00 UTC"
    std::vector<std::string> names;     // subject alternative names, "DNS:x" or "IP:x"
    std::string fingerprint;            // SHA-256 of the whole certificate, "AB:CD:..."
    std::string pin;
    // What an old iLO's certificate may lack, in words, for the refusal that
    // it caused; none for a sound one. Weak: what security level 0
    // (ILO_TLS_LEGACY=1) accepts ("its certificate's key is too small (RSA,
    // 1024 bits)", "... is signed with SHA-1"); faults: what no setting
    // accepts ("... expired on DATE", "... is not valid before DATE", "...
    // names no host at all").
    std::vector<std::string> weak, faults;
};

// Reads one PEM certificate; Error when it is none.
Certificate describe(const std::string& pem);

// True when `pem` is one or more PEM certificates that can all be read.
bool readable_certificates(const std::string& pem);

}  // namespace torvane::trust
