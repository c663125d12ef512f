#include "trust/known_ilos.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <set>
#include <sstream>

#include <arpa/inet.h>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "error.hpp"
#include "limits.hpp"
#include "posix.hpp"
#include "trust/pins.hpp"

namespace torvane::trust {
namespace {

namespace fs = std::filesystem;

// The known iLOs' file, as its refusals name it.
constexpr OwnFile known_ilos_file{"the trusted keys", ErrorKind::trust};

[[noreturn]] void fail(const std::string& what, const std::string& path, ErrorKind kind = ErrorKind::trust) {
    throw Error("cannot " + what + " " + path + ": " + std::strerror(errno), kind);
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

std::string directory_of(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Symbolic links followed at most before a chain counts as a loop, as the
// kernel counts them.
constexpr std::size_t most_links = 40;

// The directory of `path` with no link left in it; "" when it does not
// exist.
std::string real_directory(const std::string& path, ErrorKind kind) {
    char real[PATH_MAX];
    if (::realpath(directory_of(path).c_str(), real) == nullptr) {
        if (errno == ENOENT) {
            return "";
        }
        fail("check", directory_of(path), kind);
    }
    return real;
}

bool is_link(const std::string& path) {
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0 && S_ISLNK(status.st_mode);
}

// `path` and, while it is a symbolic link, each link's target in turn (a
// relative one from its link's directory) up to the first that is no link:
// the file itself, or where it is to be. Throws Error for a loop.
std::vector<std::string> link_chain(const std::string& path, ErrorKind kind) {
    std::vector<std::string> chain = {path};
    while (is_link(chain.back())) {
        if (chain.size() > most_links) {
            errno = ELOOP;
            fail("follow the link", path, kind);
        }
        std::array<char, PATH_MAX> target{};
        const ssize_t size = ::readlink(chain.back().c_str(), target.data(), target.size());
        if (size <= 0 || static_cast<std::size_t>(size) == target.size()) {
            fail("follow the link", chain.back(), kind);
        }
        const fs::path next(std::string(target.data(), static_cast<std::size_t>(size)));
        const fs::path from = next.is_absolute() ? next : fs::path(real_directory(chain.back(), kind)) / next;
        chain.push_back(from.lexically_normal().string());
    }
    return chain;
}

// Whoever may write `path` may put a pin in the file: it must be owned by
// this user or root and writable by nobody else (a symbolic link only owned
// so: its own mode means nothing). A path that does not exist (yet) says
// nothing.
void check_owner_and_mode(const std::string& path, bool link, const OwnFile& own) {
    struct stat status {};
    if ((link ? ::lstat(path.c_str(), &status) : ::stat(path.c_str(), &status)) != 0) {
        if (errno == ENOENT) {
            return;
        }
        fail("check", path, own.kind);
    }
    const uid_t me = ::getuid();
    if (status.st_uid != me && status.st_uid != 0) {
        throw Error(path + " is owned by uid " + std::to_string(status.st_uid) +
                        ", not by you or root, so another user could change " + own.holds +
                        "; refused, nothing was sent (chown " + std::to_string(me) + " " + path +
                        ", after checking its contents)",
                    own.kind);
    }
    if (!link && (status.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(status.st_mode & 07777));
        throw Error(path + " is writable by group or others (mode " + mode + "), so another user could change " +
                        own.holds + "; refused, nothing was sent (chmod go-w " + path +
                        ", after checking its contents)",
                    own.kind);
    }
}

// The file that `path` names through any chain of symbolic links, once
// nobody but this user (or root) could have written it or changed where it
// leads. Asked, as ssh's StrictModes asks, of the file, its directory and
// that directory's parent; and likewise of every link of the chain. Each
// directory is asked both as the chain names it and as it really is, where
// a link on the way leads elsewhere. Throws Error.
std::string checked_file(const std::string& path, const OwnFile& own = known_ilos_file) {
    const std::vector<std::string> chain = link_chain(path, own.kind);
    std::set<std::pair<std::string, bool>> checked;
    const auto check = [&](const std::string& where, bool link) {
        if (checked.emplace(where, link).second) {
            check_owner_and_mode(where, link, own);
        }
    };
    for (std::size_t i = 0; i < chain.size(); ++i) {
        check(chain[i], i + 1 < chain.size());
        for (const std::string& directory : {directory_of(chain[i]), real_directory(chain[i], own.kind)}) {
            if (!directory.empty()) {
                check(directory, false);
                check(directory_of(directory), false);
            }
        }
    }
    return chain.back();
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

// The file's text; nullopt when it does not exist. Refuses what anyone but
// this user could have written.
std::optional<std::string> read_checked(const std::string& path, const OwnFile& own = known_ilos_file) {
    // Non-blocking, so that a FIFO put in its place cannot stall the run;
    // `path` ends a checked chain, so a link put in its place is refused.
    const posix::Fd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW));
    if (!file.valid()) {
        if (errno == ENOENT) {
            return std::nullopt;
        }
        fail("read", path, own.kind);
    }
    struct stat status {};
    if (::fstat(file.get(), &status) != 0) {
        fail("read", path, own.kind);
    }
    if (!S_ISREG(status.st_mode)) {
        throw Error(path + " is not a regular file; refused", own.kind);
    }
    posix::BoundedRead read = posix::read_bounded(file.get(), limits::max_text_bytes, limits::time_limit);
    if (read.end == posix::ReadEnd::too_large) {
        throw Error(path + " is larger than " + std::string(limits::max_text_shown) + "; refused", own.kind);
    }
    if (read.end != posix::ReadEnd::whole) {  // failed: a regular file never keeps a read waiting
        errno = read.error_number;
        fail("read", path, own.kind);
    }
    return std::move(read.text);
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
    // Relative values are to be ignored, as the XDG base directory rules say.
    if (const auto config = lookup("XDG_CONFIG_HOME"); config && config->rfind('/', 0) == 0) {
        return *config + "/torvane/known_ilos";
    }
    if (const auto home = lookup("HOME"); home && home->rfind('/', 0) == 0) {
        return *home + "/.config/torvane/known_ilos";
    }
    return "";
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
    const auto text = read_checked(checked_file(path));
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
    const auto text = read_checked(path);
    const std::vector<KnownPin> removed = text ? pins_in(*text, link, host_port) : std::vector<KnownPin>{};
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
    std::string text = read_checked(path).value_or("");
    pins_in(text, path, host_port);  // a file that cannot be read back is not added to
    if (!text.empty() && text.back() != '\n') {
        text += '\n';
    }
    text += host_port + " " + pin + "\n";
    replace(path, text, lock);
}

std::optional<std::string> read_own_file(const std::string& path, const OwnFile& own) {
    // No file, nothing to trust: its directories are not asked about.
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0 && errno == ENOENT) {
        return std::nullopt;
    }
    return read_checked(checked_file(path, own), own);
}

}  // namespace torvane::trust
