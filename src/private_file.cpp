#include "private_file.hpp"

#include <array>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "limits.hpp"
#include "posix.hpp"

namespace torvane::private_file {
namespace {

namespace fs = std::filesystem;

[[noreturn]] void fail(const std::string& what, const std::string& path, ErrorKind kind) {
    throw Error("cannot " + what + " " + path + ": " + std::strerror(errno), kind);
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

std::string mode_shown(mode_t mode) {
    char shown[8];
    std::snprintf(shown, sizeof shown, "%04o", static_cast<unsigned>(mode & 07777));
    return shown;
}

// One place on the way to the file `named`, as a refusal names it.
struct Place {
    const std::string& path;
    bool link;  // a symbolic link: only its owner counts
    bool end;   // the file itself, at the end of the chain
};

// Whoever may write `place` may change what the file says: it must be
// owned by this user or root and writable by nobody else; a secret file
// (the end of its chain) readable by nobody else either. A path that does
// not exist (yet) says nothing.
void check_owner_and_mode(const Place& place, const std::string& named, const Rule& rule) {
    struct stat status {};
    if ((place.link ? ::lstat(place.path.c_str(), &status) : ::stat(place.path.c_str(), &status)) != 0) {
        if (errno == ENOENT) {
            return;
        }
        fail("check", place.path, rule.kind);
    }
    const std::string what = std::string(rule.holds) + (place.path == named ? "" : " in " + named);
    const uid_t me = ::getuid();
    if (status.st_uid != me && status.st_uid != 0) {
        throw Error(place.path + " is owned by uid " + std::to_string(status.st_uid) +
                        ", not by you or root, so another user could change " + what +
                        "; refused, nothing was sent (chown " + (place.link ? "-h " : "") + std::to_string(me) + " " +
                        place.path + ", after checking its contents)",
                    rule.kind);
    }
    if (place.link) {
        return;
    }
    if (rule.secret && place.end && S_ISREG(status.st_mode) && (status.st_mode & 077) != 0) {
        throw Error(place.path + " is open to group or others (mode " + mode_shown(status.st_mode) +
                        "), so another user could read " + what + "; refused, nothing was sent (chmod go-rwx " +
                        place.path + ")",
                    rule.kind);
    }
    // In a sticky directory (/tmp) others may add entries but neither
    // rename nor remove this user's: what lies below stays as it was.
    const bool sticky_directory = S_ISDIR(status.st_mode) && (status.st_mode & S_ISVTX) != 0;
    if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0 && !sticky_directory) {
        throw Error(place.path + " is writable by group or others (mode " + mode_shown(status.st_mode) +
                        "), so another user could change " + what + "; refused, nothing was sent (chmod go-w " +
                        place.path + ", after checking its contents)",
                    rule.kind);
    }
}

}  // namespace

std::string directory_of(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Asked, as ssh's StrictModes asks, of the file, its directory and that
// directory's parent; and likewise of every link of the chain. Each
// directory is asked both as the chain names it and as it really is, where
// a link on the way leads elsewhere.
std::string checked(const std::string& path, const Rule& rule) {
    const std::vector<std::string> chain = link_chain(path, rule.kind);
    std::set<std::pair<std::string, bool>> asked;
    const auto check = [&](const std::string& where, bool link, bool end) {
        if (asked.emplace(where, link).second) {
            check_owner_and_mode({where, link, end}, path, rule);
        }
    };
    for (std::size_t i = 0; i < chain.size(); ++i) {
        const bool end = i + 1 == chain.size();
        check(chain[i], !end, end);
        for (const std::string& directory : {directory_of(chain[i]), real_directory(chain[i], rule.kind)}) {
            if (!directory.empty()) {
                check(directory, false, false);
                check(directory_of(directory), false, false);
            }
        }
    }
    return chain.back();
}

std::optional<std::string> read_checked(const std::string& end, const std::string& named, const Rule& rule) {
    // Non-blocking, so that a FIFO put in its place cannot stall the run;
    // `end` ends a checked chain, so a link put in its place is refused.
    const posix::Fd file(::open(end.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW));
    if (!file.valid()) {
        if (errno == ENOENT) {
            return std::nullopt;
        }
        fail("read", end == named ? end : end + " (where " + named + " leads)", rule.kind);
    }
    struct stat status {};
    if (::fstat(file.get(), &status) != 0) {
        fail("read", end, rule.kind);
    }
    if (!S_ISREG(status.st_mode)) {
        throw Error(end + " is not a regular file; refused", rule.kind);
    }
    posix::BoundedRead read = posix::read_bounded(file.get(), limits::max_text_bytes, limits::time_limit);
    if (read.end == posix::ReadEnd::too_large) {
        throw Error(end + " is larger than " + std::string(limits::max_text_shown) + "; refused", rule.kind);
    }
    if (read.end != posix::ReadEnd::whole) {  // failed: a regular file never keeps a read waiting
        errno = read.error_number;
        fail("read", end, rule.kind);
    }
    return std::move(read.text);
}

std::optional<std::string> read(const std::string& path, const Rule& rule) {
    // No file, nothing to trust: its directories are not asked about.
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0 && errno == ENOENT) {
        return std::nullopt;
    }
    return read_checked(checked(path, rule), path, rule);
}

}  // namespace torvane::private_file
