#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "error.hpp"
#include "ilo_address.hpp"

namespace torvane::trust {

// The known iLOs: a text file of lines "host:port sha256//BASE64", with
// blank lines and comments from '#' to the end of a line (an IPv6 address
// in brackets). Only this user may write it (private_file.hpp): otherwise
// it is refused, so that nobody else can slip a pin in.

// $XDG_CONFIG_HOME/torvane/known_ilos, else ~/.config/torvane/known_ilos
// (from HOME); "" when neither variable gives an absolute directory.
std::string known_ilos_path(const std::function<std::optional<std::string>(const std::string&)>& lookup);

// The key under which the iLO at `address` is known: "host:port", the
// port 443 when none is given, in canonical_host_port's form.
std::string host_port(const IloAddress& address);

// Its host in that form, without brackets: the name that its certificate
// has to carry.
std::string canonical_host(const IloAddress& address);

// "host:port" in the one form that look-ups compare and first use writes:
// the host in lower case without a trailing dot, an IPv6 address in its
// canonical compressed form inside brackets ("[2001:db8::1]:443").
std::string canonical_host_port(const std::string& key);

struct KnownPin {
    std::string pin;
    int line = 0;  // 1-based
};

// The pins `path` holds for `host_port`, in file order; none when the file
// does not exist. Throws Error for a refused file or a malformed line.
std::vector<KnownPin> look_up(const std::string& path, const std::string& host_port);

// The lines of `host_port` leave `path` (through a chain of symbolic
// links, where all of it passes, so that the links stay), the file written
// as remember() writes it; the others, comments and blank lines stay as
// they were. Returns the lines removed, numbered as they were; none (and
// nothing written) when the file does not exist or names no such line.
// Throws Error.
std::vector<KnownPin> forget(const std::string& path, const std::string& host_port);

// Adds the line "host_port pin" to `path` (through a chain of symbolic
// links to its end, only where all of it passes, so that the links stay).
// The directory is created 0700 and the file 0600 when missing; the file is
// replaced by a complete new copy in one rename, so that a crash leaves the
// old file or the new one, never a half line. Concurrent runs take turns,
// and each reads the file again under the lock: a line of `host_port` with
// `pin` already there is not written twice, and one with another pin
// refuses this one. Throws Error.
void remember(const std::string& path, const std::string& host_port, const std::string& pin);

}  // namespace torvane::trust
