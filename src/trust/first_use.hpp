#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "https_session.hpp"
#include "ilo_address.hpp"

namespace torvane::trust {

// The pins of this run and where they come from.
struct Pinning {
    std::vector<std::string> pins;  // empty: the CA store (or ILO_CA_FILE) decides
    std::string source;             // "ILO_PINNED_KEY" (or pinned_key's), or the file and its lines
    std::vector<int> lines;         // the lines of the known iLOs' file that hold them; none for ILO_PINNED_KEY
    std::string known_ilos;         // the known iLOs' file, "" when there is none
};

// The order of trust: an explicit pin (`pinned_keys`, from ILO_PINNED_KEY
// or the settings file's pinned_key, as `pins_source` names it) decides
// alone; else the pins that the file `known_ilos` holds for the iLO's host
// and port; else none, and the CA store or ILO_CA_FILE decides. Throws
// Error for a refused file.
Pinning pinning_for(const IloAddress& address, const std::vector<std::string>& pinned_keys,
                    const std::string& known_ilos, const std::string& pins_source = "ILO_PINNED_KEY");

// Shows `text` and asks `question` on the terminal: true for yes, false for
// no, nullopt when there is no terminal.
using Question = std::function<std::optional<bool>(const std::string& text, const std::string& question)>;

// What follows when the iLO at `address` failed verification under `pinning`.
// With no pin known and a terminal there, the operator is shown the
// certificate and asked; a yes adds its pin to the known iLOs and returns
// it, for a new connection that trusts exactly that key. Every other way
// throws Error with one line that says what to do; nothing was sent. An
// old iLO's TLS (old_tls) and a key other than the one checked before the
// password (key_changed) are refused without a question.
std::vector<std::string> trust_on_first_use(const IloAddress& address, const Pinning& pinning,
                                            const PeerNotTrusted& refused, const Question& ask);

}  // namespace torvane::trust
