#pragma once

// A file that only this user could have written: the known iLOs' file, the
// settings file and a password file. As ssh's StrictModes wants, the file,
// its directory and that directory's parent must each be owned by this user
// or root and writable by nobody else, and so must every symbolic link on
// the way to it (owned so: a link's own mode means nothing), with its
// directory and that directory's parent; each directory both as the chain
// names it and as it really is. A secret file (a password) is besides open
// to nobody else at all. Otherwise, or when it is not a regular file, it is
// refused, naming the file and what is wrong, with the fix.

#include <optional>
#include <string>

#include "error.hpp"

namespace torvane::private_file {

// What a file holds, as its refusals name it ("the trusted keys"), and the
// kind of Error that refuses it. A secret one may be read by nobody else.
struct Rule {
    const char* holds = "";
    ErrorKind kind = ErrorKind::settings;
    bool secret = false;
};

// The file that `path` names through any chain of symbolic links, once
// nobody but this user (or root) could have written it or changed where it
// leads; its directories are asked even where it does not exist (yet).
// Throws Error of `rule.kind` naming `path`.
std::string checked(const std::string& path, const Rule& rule);

// The text of `end`, the file that checked() found for `named`: opened
// without following a link (a link put in its place is refused), a regular
// file, bounded in size and time as every read is; nullopt when it does not
// exist. Throws Error of `rule.kind`.
std::optional<std::string> read_checked(const std::string& end, const std::string& named, const Rule& rule);

// Both: the text of the file at `path` once checked; nullopt, with nothing
// checked, when it does not exist.
std::optional<std::string> read(const std::string& path, const Rule& rule);

// The directory part of `path` ("/" for a file at the root).
std::string directory_of(const std::string& path);

}  // namespace torvane::private_file
