#include "trust/known_ilos.hpp"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <sstream>

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "config_directory.hpp"
#include "error.hpp"
#include "posix.hpp"
#include "private_file.hpp"
#include "trust/pins.hpp"

namespace torvane::trust {
namespace {

// The known iLOs' file, as its refusals name it.
constexpr private_file::Rule known_ilos_file{"the trusted keys", ErrorKind::trust};

using private_file::directory_of;

std::string checked_file(const std::string& path) { return private_file::checked(path, known_ilos_file); }

[[noreturn]] void fail(const std::string& what, const std::string& path) {
    throw Error("cannot " + what + " " + path + ": " + std::strerror(errno), ErrorKind::trust);
}

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// "host:port" with a non-empty host and a port of digits; an IPv6 address
// in brackets (without them, where its own colons end is anybody's guess).
bool is_host_port(const std::string& text) {
    const auto colon = text.rfind(':');
    const bool bracketed = text.front() == '[' && colon > 0 && text[colon - 1] == ']';
    return colon != std::string::npos && colon > 0 && colon + 1 < text.size() &&
           text.find_first_not_of("0123456789", colon + 1) == std::string::npos &&
           (bracketed || text.find(':') == colon);
}

// An IPv6 address in its one canonical text (RFC 5952, as inet_ntop writes
// it), its zone kept; nullopt when `text` is none.
std::optional<std::string> canonical_ipv6(const std::string& text) {
    const auto zone = text.find('%');
    in6_addr address{};
    char shown[INET6_ADDRSTRLEN];
    if (::inet_pton(AF_INET6, text.substr(0, zone).c_str(), &address) != 1 ||
        ::inet_ntop(AF_INET6, &address, shown, sizeof shown) == nullptr) {
        return std::nullopt;
    }
    return std::string(shown) + (zone == std::string::npos ? "" : text.substr(zone));
}

// `host` (an IPv6 address without its brackets) in the form that look-ups
// compare.
std::string canonical(std::string host, bool ipv6) {
    host = lower(std::move(host));
    if (ipv6) {
        return canonical_ipv6(host).value_or(host);
    }
    if (host.size() > 1 && host.back() == '.') {
        host.pop_back();  // the root of the DNS, written or not
    }
    return host;
}

// The text of `path`, the end of the checked chain of `named`; nullopt
// when it does not exist.
std::optional<std::string> read_checked(const std::string& path, const std::string& named) {
    return private_file::read_checked(path, named, known_ilos_file);
}

// Like mkdir -p, each directory it makes 0700.
void make_directories(const std::string& directory) {
    for (std::size_t end = directory.find('/', 1);; end = directory.find('/', end + 1)) {
        const std::string part = directory.substr(0, end);
        if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
            fail("create", part);
        }
        if (end == std::string::npos) {
            return;
        }
    }
}

// The pins of `host_port` in `text`, every line checked. A byte-order mark
// that an editor put at the start is not part of the first line.
std::vector<KnownPin> pins_in(const std::string& text, const std::string& path, const std::string& host_port) {
    std::vector<KnownPin> found;
    std::istringstream lines(text.starts_with("\xef\xbb\xbf") ? text.substr(3) : text);
    std::string line;
    for (int number = 1; std::getline(lines, line); ++number) {
        std::istringstream fields(line.substr(0, line.find('#')));
        std::string host, pin, extra;
        if (!(fields >> host)) {
            continue;  // blank or comment
        }
        if (!(fields >> pin) || (fields >> extra) || !is_host_port(host) || !is_pin(pin)) {
            throw Error(path + " line " + std::to_string(number) + " is not \"host:port sha256//BASE64\"",
                        ErrorKind::trust);
        }
        if (canonical_host_port(host) == host_port) {
            found.push_back({pin, number});
        }
    }
    return found;
}

// The directory of the file, open and locked so that one writer at a time
// changes the file: two first uses at once both stay. Not valid when the
// directory does not exist.
posix::Fd locked(const std::string& directory) {
    posix::Fd lock(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!lock.valid() && errno == ENOENT) {
        return lock;
    }
    if (!lock.valid() || ::flock(lock.get(), LOCK_EX) != 0) {
        fail("lock", directory);
    }
    return lock;
}

// `text` becomes the whole of the file at `path`, by a complete new copy
// and one rename, so that a crash leaves the old file or the new one, never
// a half line. `lock` is its directory, locked.
void replace(const std::string& path, const std::string& text, const posix::Fd& lock) {
    const std::string temporary = path + ".new";
    ::unlink(temporary.c_str());  // left by a crash; the lock is ours
    {
        const posix::Fd out(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
        if (!out.valid() || posix::write_all(out.get(), text) != 0) {
            fail("write", temporary);
        }
        if (::fsync(out.get()) != 0) {
            ::unlink(temporary.c_str());
            fail("write", temporary);
        }
    }
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        ::unlink(temporary.c_str());
        fail("write", path);
    }
    ::fsync(lock.get());  // the rename itself survives a crash
}

// `text` without the lines `gone` (numbered from 1 as pins_in numbers
// them); every other byte as it was.
std::string without_lines(const std::string& text, const std::vector<KnownPin>& gone) {
    std::string kept;
    int number = 1;
    for (std::size_t start = 0; start < text.size(); ++number) {
        const std::size_t end = text.find('\n', start);
        const std::size_t next = end == std::string::npos ? text.size() : end + 1;
        if (std::none_of(gone.begin(), gone.end(), [number](const KnownPin& pin) { return pin.line == number; })) {
            kept.append(text, start, next - start);
        }
        start = next;
    }
    return kept;
}

}  // namespace

std::string known_ilos_path(const std::function<std::optional<std::string>(const std::string&)>& lookup) {
    const std::string directory = config_directory(lookup);
    return directory.empty() ? "" : directory + "/known_ilos";
}

std::string canonical_host_port(const std::string& key) {
    const auto colon = key.rfind(':');
    std::string host = key.substr(0, colon);
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
        host.replace(1, host.size() - 2, canonical(host.substr(1, host.size() - 2), true));
    } else {
        host = canonical(host, false);
    }
    return host + key.substr(colon);
}

std::string canonical_host(const IloAddress& address) {
    return canonical(address.zone.empty() ? address.host : address.host + "%" + address.zone, address.is_ipv6());
}

std::string host_port(const IloAddress& address) {
    const std::string host = canonical_host(address);
    return (address.is_ipv6() ? "[" + host + "]" : host) + ":" + (address.port.empty() ? "443" : address.port);
}

std::vector<KnownPin> look_up(const std::string& path, const std::string& host_port) {
    const auto text = read_checked(checked_file(path), path);
    return text ? pins_in(*text, path, host_port) : std::vector<KnownPin>{};
}

std::vector<KnownPin> forget(const std::string& link, const std::string& host_port) {
    if (link.empty()) {
        throw Error("no known_ilos can be used: neither XDG_CONFIG_HOME nor HOME names a directory", ErrorKind::trust);
    }
    const std::string path = checked_file(link);  // through its whole chain, as remember() writes
    const posix::Fd lock = locked(directory_of(path));
    if (!lock.valid()) {
        return {};  // no directory, so no file
    }
    const auto text = read_checked(path, link);
    std::vector<KnownPin> removed = text ? pins_in(*text, link, host_port) : std::vector<KnownPin>{};
    if (!removed.empty()) {
        replace(path, without_lines(*text, removed), lock);
    }
    return removed;
}

void remember(const std::string& link, const std::string& host_port, const std::string& pin) {
    if (link.empty()) {
        throw Error("cannot remember the iLO: neither XDG_CONFIG_HOME nor HOME names a directory", ErrorKind::trust);
    }
    make_directories(directory_of(link));
    const std::string path = checked_file(link);  // a link is written through only where its whole chain passes
    const std::string directory = directory_of(path);

    const posix::Fd lock = locked(directory);
    if (!lock.valid()) {
        fail("lock", directory);
    }
    std::string text = read_checked(path, link).value_or("");
    // Read again under the lock (a file that cannot be read back is not
    // added to): a run that asked at the same moment may have written it.
    for (const KnownPin& known : pins_in(text, link, host_port)) {
        if (known.pin == pin) {
            return;
        }
        throw Error("the iLO at " + host_port + " was pinned meanwhile, by another run, to another key (" + link +
                        " line " + std::to_string(known.line) +
                        "); someone may be intercepting one of the connections, so nothing was sent and nothing "
                        "added: run torvane again",
                    ErrorKind::trust);
    }
    if (!text.empty() && text.back() != '\n') {
        text += '\n';
    }
    text += host_port + " " + pin + "\n";
    replace(path, text, lock);
}

}  // namespace torvane::trust
