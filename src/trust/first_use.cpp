#include "trust/first_use.hpp"

#include "display.hpp"
#include "error.hpp"
#include "text.hpp"
#include "trust/known_ilos.hpp"
#include "trust/pins.hpp"

namespace torvane::trust {
namespace {

// What the certificate is for: its alternative names, else its subject.
std::string issued_for(const Certificate& certificate) {
    return certificate.names.empty() ? certificate.subject : joined(certificate.names, ", ");
}

std::string shown(const Certificate& certificate, const std::string& key, const std::string& problem) {
    // Every field came from the network: its controls (a line feed among
    // them) escaped here, the rest by the question for its terminal.
    const auto field = [](const std::string& value) { return display::safe_text(value, display::not_a_terminal); };
    std::string text = "The iLO at " + key + " is not trusted: " + field(problem) + "\n" +
                       "  Subject:      " + (certificate.subject.empty() ? "(none)" : field(certificate.subject)) +
                       "\n" + "  Issuer:       " + field(certificate.issuer) + "\n";
    if (!certificate.names.empty()) {
        text += "  Names:        " + field(issued_for(certificate)) + "\n";
    }
    return text + "  Valid:        " + certificate.not_before + " to " + certificate.not_after + "\n" +
           "  SHA-256:      " + certificate.fingerprint + "\n" + "  Key pin:      " + certificate.pin + "\n";
}

// How to trust the key without a terminal.
std::string how_to_pin(const Certificate& certificate, const std::string& key, const std::string& known_ilos) {
    if (known_ilos.empty()) {
        return "ILO_PINNED_KEY=" + certificate.pin +
               " (no known_ilos can be used: neither XDG_CONFIG_HOME nor HOME names a directory)";
    }
    return "ILO_PINNED_KEY=" + certificate.pin + " or the line \"" + key + " " + certificate.pin + "\" in " +
           known_ilos;
}

std::string tls_version(const std::string& protocol) {
    return protocol == "TLSv1" ? "TLS 1.0" : protocol == "TLSv1.1" ? "TLS 1.1" : protocol;
}

// What an old iLO's handshake offers that the system's TLS refuses.
std::vector<std::string> handshake_faults(const PeerTls& peer) {
    std::vector<std::string> faults;
    if (peer.protocol == "TLSv1" || peer.protocol == "TLSv1.1") {
        faults.push_back("it offers only " + tls_version(peer.protocol) + ", older than TLS 1.2");
    }
    if (peer.dh_bits > 0 && peer.dh_bits < 2048) {
        faults.push_back("its Diffie-Hellman key is too small (" + std::to_string(peer.dh_bits) + " bits)");
    }
    return faults;
}

// Why the system's TLS settings refused a handshake with an old iLO, and
// the way through: an update, or the explicit legacy settings for a run.
std::string old_tls_refusal(const std::string& key, const PeerNotTrusted& refused) {
    std::vector<std::string> causes = handshake_faults(refused.peer);
    if (!refused.certificate_pem.empty()) {
        const Certificate certificate = describe(refused.certificate_pem);
        causes.insert(causes.end(), certificate.weak.begin(), certificate.weak.end());
    }
    if (causes.empty()) {
        causes.push_back(refused.detail);
    }
    return "the iLO at " + key + " cannot be reached with this system's TLS settings: " + joined(causes, "; ") +
           "; nothing was sent. Update the iLO's firmware (and its certificate); for an iLO that cannot be updated, "
           "ILO_TLS_LEGACY=1 accepts this for a run, the iLO still verified by its CA or pin";
}

// A key other than the pinned one is refused outright, never asked about.
void refuse_unpinned_key(const std::string& key, const Pinning& pinning, const Certificate& certificate) {
    const std::string presented = certificate.pin + ", SHA-256 fingerprint " + certificate.fingerprint + ")";
    if (!pinning.lines.empty()) {
        // Never offered in the same run: this is what an interception looks like.
        const bool one_line = pinning.lines.size() == 1;
        throw Error("the iLO at " + key + " no longer has the key pinned for it in " + pinning.source +
                        " (it now shows " + presented +
                        "; someone may be intercepting the connection, so nothing was sent. If its certificate was "
                        "changed on purpose, remove " +
                        (one_line ? "that line" : "those lines") +
                        " (torvane --forget-key does) and run torvane again; a known_ilos pin decides before any "
                        "CA, ILO_CA_FILE's included",
                    ErrorKind::trust);
    }
    if (!pinning.pins.empty()) {
        throw Error("the iLO at " + key + " has a key that matches no pin in " + pinning.source + " (it shows " +
                        presented + "; nothing was sent",
                    ErrorKind::trust);
    }
}

// What is wrong with the iLO's certificate, worst first.
struct Problem {
    std::string text;
    bool faulty = false;  // an old iLO's faults, not just an unknown signer or name
    bool weak = false;    // faults that ILO_TLS_LEGACY=1 lets through
};

Problem problem_of(const IloAddress& address, const PeerNotTrusted& refused, const Certificate& certificate) {
    // The faults of an old iLO first: they are why it failed, whoever
    // signed its certificate. Under the legacy settings its weak key or
    // signature was accepted, so it is not why.
    std::vector<std::string> faults = refused.legacy ? std::vector<std::string>{} : certificate.weak;
    const bool weak = !faults.empty();
    faults.insert(faults.end(), certificate.faults.begin(), certificate.faults.end());
    if (!faults.empty()) {
        return {joined(faults, "; "), true, weak};
    }
    if (refused.reason == PeerNotTrusted::Reason::host_name) {
        return {"its certificate is for " + issued_for(certificate) + ", not " + canonical_host(address)};
    }
    return {refused.detail};
}

// The refusal where no question could be asked: what to do instead.
Error unanswered_refusal(const std::string& key, const Pinning& pinning, const PeerNotTrusted& refused,
                         const Certificate& certificate, const Problem& problem) {
    const std::string first_use = pinning.known_ilos.empty()
                                      ? ""
                                      : "run torvane once on a terminal to trust it on first use, ";
    const std::string advice = problem.faulty
                                   ? "update the iLO's firmware or certificate; until then " +
                                         std::string(problem.weak ? "set ILO_TLS_LEGACY=1 for a run, " : "") +
                                         first_use + "or trust its key with "
                               : refused.reason == PeerNotTrusted::Reason::host_name
                                   ? "reach it by that name in ILO_URL, or trust its key with "
                                   : "set ILO_CA_FILE to the PEM file of the CA that signed it, " + first_use +
                                         "or trust its key with ";
    return Error("the iLO at " + key + " is not trusted: " + problem.text + " (SHA-256 fingerprint " +
                     certificate.fingerprint + "); " + advice + how_to_pin(certificate, key, pinning.known_ilos),
                 ErrorKind::trust);
}

}  // namespace

Pinning pinning_for(const IloAddress& address, const std::vector<std::string>& pinned_keys,
                    const std::string& known_ilos, const std::string& pins_source) {
    Pinning pinning;
    pinning.known_ilos = known_ilos;
    if (!pinned_keys.empty()) {
        pinning.pins = pinned_keys;
        pinning.source = pins_source;
        return pinning;
    }
    if (known_ilos.empty()) {
        return pinning;
    }
    std::vector<std::string> numbers;
    for (const KnownPin& known : look_up(known_ilos, host_port(address))) {
        pinning.pins.push_back(known.pin);
        pinning.lines.push_back(known.line);
        numbers.push_back(std::to_string(known.line));
    }
    if (!numbers.empty()) {
        pinning.source = known_ilos + (numbers.size() == 1 ? " line " : " lines ") + joined(numbers, ", ");
    }
    return pinning;
}

std::vector<std::string> trust_on_first_use(const IloAddress& address, const Pinning& pinning,
                                            const PeerNotTrusted& refused, const Question& ask) {
    const std::string key = host_port(address);
    if (refused.reason == PeerNotTrusted::Reason::key_changed) {
        throw Error(refused.what(), ErrorKind::trust);  // after the check: never asked about
    }
    if (refused.reason == PeerNotTrusted::Reason::old_tls) {
        throw Error(old_tls_refusal(key, refused), ErrorKind::trust);  // a pin would not help
    }
    if (refused.certificate_pem.empty()) {
        throw Error(std::string(refused.what()) +
                        "; its certificate could not be fetched to show it; set ILO_CA_FILE to the PEM file of the CA "
                        "that signed it, or ILO_PINNED_KEY to its key's pin",
                    ErrorKind::trust);
    }
    const Certificate certificate = describe(refused.certificate_pem);
    refuse_unpinned_key(key, pinning, certificate);

    const Problem problem = problem_of(address, refused, certificate);
    // Without a file to keep it in, a yes could not be kept: not asked.
    const auto answer = pinning.known_ilos.empty()
                            ? std::nullopt
                            : ask(shown(certificate, key, problem.text), "Trust this iLO from now on? [y/N] ");
    if (!answer) {
        throw unanswered_refusal(key, pinning, refused, certificate, problem);
    }
    if (!*answer) {
        throw Error("the iLO at " + key + " was not trusted; nothing was sent", ErrorKind::trust);
    }
    remember(pinning.known_ilos, key, certificate.pin);
    return {certificate.pin};
}

}  // namespace torvane::trust
