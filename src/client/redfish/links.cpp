/*
 * Turns the links and redirects a BMC answers with into paths to request on the origin that gave
 * them. split_uri and joined_uri take a reference apart and put it together again; resolved builds
 * on them, and origin_of reduces a URL to a form that compares as plain text. link_target throws
 * on a link it refuses, and service_links and redirect_of both go through it. session_path
 * collects the reasons for a refusal instead of throwing, and uses is_member to hold a login's
 * session inside the sessions collection. No state is kept between calls.
 */
#include "client/redfish/links.hpp"

#include <algorithm>
#include <cctype>
#include <vector>

#include "error.hpp"
#include "secrets.hpp"
#include "text.hpp"

namespace torvane::redfish {
namespace {

// Used by service_links as they stand, without going through link_target, when the root gives no
// string link.
constexpr std::string_view standard_systems = "/redfish/v1/Systems";
constexpr std::string_view standard_sessions = "/redfish/v1/SessionService/Sessions";

std::string lower(std::string_view text) {
    std::string out(text);
    // The lambda takes an unsigned char because std::tolower is undefined for the negative values
    // a plain char may hold.
    std::ranges::transform(out, out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

// A path and query that a request line can carry as they are.
bool sendable(std::string_view text) {
    // The bounds leave out the space (0x20), the control bytes below it, DEL (0x7f) and every byte
    // above; an empty text passes.
    return std::ranges::all_of(text, [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte > 0x20 && byte < 0x7f && c != '\\';
    });
}

// The base path's directory with `path` after it (RFC 3986 §5.2.3).
std::string merged(const UriParts& base, const std::string& path) {
    if (base.authority && base.path.empty()) {
        return "/" + path;
    }
    // Whatever follows the last slash is replaced: "1" against "/redfish/v1/Systems" gives
    // "/redfish/v1/1", but against "/redfish/v1/Systems/" it gives "/redfish/v1/Systems/1".
    const auto slash = base.path.rfind('/');
    return (slash == std::string::npos ? "" : base.path.substr(0, slash + 1)) + path;
}

// `path` with each percent-escape of a letter, digit or "-._~" read as
// that character: the same path to a server (RFC 3986 §6.2.2.2).
std::string unreserved_decoded(std::string_view path) {
    std::string out;
    for (std::size_t at = 0; at < path.size(); ++at) {
        // An escape cut short at the end, such as "%2", fails the length test and is copied as it
        // is.
        if (path[at] == '%' && at + 2 < path.size() && std::isxdigit(static_cast<unsigned char>(path[at + 1])) &&
            std::isxdigit(static_cast<unsigned char>(path[at + 2]))) {
            const char c = static_cast<char>(std::stoi(std::string(path.substr(at + 1, 2)), nullptr, 16));
            // Other escapes stay escaped, so "%2F" does not become a separator. The text is read
            // once only: "%252e" stays "%252e", since "%25" is a percent sign and not in this set.
            if (std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_' || c == '~') {
                out += c;
                at += 2;
                continue;
            }
        }
        out += path[at];
    }
    return out;
}

std::string without_trailing_slash(std::string path) {
    // The root "/" keeps its slash, and only one slash is taken off a longer path.
    if (path.size() > 1 && path.ends_with('/')) {
        path.pop_back();
    }
    return path;
}

// Why a reference the login gave cannot be the session's path; "" when it can.
std::string unusable(std::string_view login_url, std::string_view reference, std::string_view sessions) {
    const UriParts parts = split_uri(reference);
    if (parts.fragment) {
        return "has a fragment";
    }
    // A relative reference has no scheme and passes here; it takes the login URL's when resolved.
    if (parts.scheme && lower(*parts.scheme) != "https") {
        return "names another scheme";
    }
    const std::string target = resolved(login_url, reference);
    if (const auto origin = origin_of(target); origin != origin_of(login_url)) {
        return "is on another origin (" + origin.value_or("none") + ")";
    }
    const UriParts resolved_parts = split_uri(target);
    // The query is put back so that is_member sees its "?" and refuses the reference, even when
    // the query is empty.
    const std::string query = resolved_parts.query ? "?" + *resolved_parts.query : "";
    if (!sendable(resolved_parts.path + query) || !is_member(sessions, resolved_parts.path + query)) {
        return "is no member of the sessions collection " + std::string(sessions);
    }
    return "";
}

}  // namespace

UriParts split_uri(std::string_view reference) {
    UriParts parts;
    // A colon starts the path's own text once a "/", "?" or "#" has come before it: "/a:b" has no
    // scheme, while "a:b" has the scheme "a". When none of the three occurs, find_first_of gives
    // npos, which is greater than any colon's position.
    if (const auto colon = reference.find(':');
        colon != std::string_view::npos && colon > 0 && reference.find_first_of("/?#") > colon) {
        parts.scheme = std::string(reference.substr(0, colon));
        reference.remove_prefix(colon + 1);
    }
    if (reference.starts_with("//")) {
        // std::min turns npos into the text's length, for an authority with nothing after it.
        const auto end = std::min(reference.find_first_of("/?#", 2), reference.size());
        parts.authority = std::string(reference.substr(2, end - 2));
        reference.remove_prefix(end);
    }
    // The fragment has to come off before the query is looked for, because a "?" after the "#"
    // belongs to the fragment: "/a#b?c" has the fragment "b?c" and no query.
    if (const auto hash = reference.find('#'); hash != std::string_view::npos) {
        parts.fragment = std::string(reference.substr(hash + 1));
        reference = reference.substr(0, hash);
    }
    if (const auto question = reference.find('?'); question != std::string_view::npos) {
        parts.query = std::string(reference.substr(question + 1));
        reference = reference.substr(0, question);
    }
    parts.path = std::string(reference);
    return parts;
}

std::string joined_uri(const UriParts& parts) {
    std::string text;
    // Each part is tested for presence, not for being empty, so "/a?" comes back from split_uri
    // and this with its "?".
    if (parts.scheme) {
        text += *parts.scheme + ":";
    }
    if (parts.authority) {
        text += "//" + *parts.authority;
    }
    text += parts.path;
    if (parts.query) {
        text += "?" + *parts.query;
    }
    if (parts.fragment) {
        text += "#" + *parts.fragment;
    }
    return text;
}

std::string without_dot_segments(std::string_view path) {
    std::string in(path);
    std::string out;
    // Each round shortens `in`, moving segments to `out` or dropping them. For "/a/b/../c", `out`
    // grows to "/a/b", the "/../" takes it back to "/a" and leaves "/c" in `in`, and the result is
    // "/a/c".
    while (!in.empty()) {
        if (in.starts_with("../") || in.starts_with("./")) {
            in.erase(0, in.find('/') + 1);
        } else if (in.starts_with("/./") || in == "/.") {
            in.replace(0, 2, "");
            in = in.empty() ? "/" : in;
        } else if (in.starts_with("/../") || in == "/..") {
            in.replace(0, 3, "");
            in = in.empty() || in.front() != '/' ? "/" + in : in;
            // Drops the last segment of `out` with its slash; with no slash left, `out` becomes
            // empty, so further ".." segments change nothing.
            const auto slash = out.rfind('/');
            out.erase(slash == std::string::npos ? 0 : slash);
        } else if (in == "." || in == "..") {
            in.clear();
        } else {
            // The search starts at 1 so that a segment's leading slash moves with it; at least one
            // character moves, which keeps the loop ending.
            const auto end = std::min(in.find('/', 1), in.size());
            out += in.substr(0, end);
            in.erase(0, end);
        }
    }
    return out;
}

std::string resolved(std::string_view base_url, std::string_view reference) {
    const UriParts base = split_uri(base_url);
    UriParts target = split_uri(reference);
    if (!target.scheme) {
        if (target.authority) {
            target.path = without_dot_segments(target.path);
        } else {
            // A reference with no path stays on the base's path: "?x" replaces only the query, and
            // an empty one keeps the base's query too. The base's fragment is not taken over.
            if (target.path.empty()) {
                target.path = base.path;
                target.query = target.query ? target.query : base.query;
            } else {
                target.path = without_dot_segments(target.path.starts_with('/') ? target.path
                                                                                : merged(base, target.path));
            }
            target.authority = base.authority;
        }
        target.scheme = base.scheme;
    } else {
        target.path = without_dot_segments(target.path);
    }
    return joined_uri(target);
}

std::optional<std::string> origin_of(std::string_view url) {
    const UriParts parts = split_uri(url);
    if (!parts.scheme || !parts.authority) {
        return std::nullopt;
    }
    // Drops any user information before the "@". Without one, rfind gives npos, and adding 1 wraps
    // to 0, which keeps the whole authority.
    std::string host = lower(parts.authority->substr(parts.authority->rfind('@') + 1));
    std::string port;
    // A colon with a "]" after it is part of an IPv6 address: "[::1]" has no port, "[::1]:8443"
    // has port 8443.
    if (const auto colon = host.rfind(':'); colon != std::string::npos && host.find(']', colon) == std::string::npos) {
        port = host.substr(colon + 1);
        host.erase(colon);
    }
    const std::string scheme = lower(*parts.scheme);
    if (port.empty()) {
        port = scheme == "https" ? "443" : scheme == "http" ? "80" : "";
    }
    // Digits only and at most five of them, so std::stoul below can neither fail nor overflow; it
    // also drops leading zeros, making "0443" equal to "443".
    if (host.empty() || !std::ranges::all_of(port, [](unsigned char c) { return std::isdigit(c); }) ||
        port.size() > 5) {
        return std::nullopt;
    }
    return scheme + "://" + host + ":" + (port.empty() ? "" : std::to_string(std::stoul(port)));
}

std::string link_target(std::string_view base, std::string_view link) {
    const UriParts target = split_uri(resolved(base, link));
    const auto origin = origin_of(joined_uri(target));
    if (origin != origin_of(base)) {
        throw Error("the BMC gave a link to another origin (" + secrets::quoted(origin.value_or(std::string(link))) +
                        "); nothing is sent there",
                    ErrorKind::answer);
    }
    // An empty path on a host is its root.
    std::string path = (target.path.empty() ? "/" : target.path) + (target.query ? "?" + *target.query : "");
    // Checked after resolving, so that what the base adds to the path is covered as well.
    if (!sendable(path)) {
        throw Error("the BMC gave a link that is no path on it: " + secrets::quoted(link), ErrorKind::answer);
    }
    return path;
}

ServiceLinks service_links(const nlohmann::ordered_json& root, std::string_view root_url) {
    const auto link = [&](const nlohmann::ordered_json::json_pointer& pointer, std::string_view standard) {
        // An "@odata.id" of another type than string counts as missing and gives the standard
        // path, not an Error.
        const bool named = root.contains(pointer) && root.at(pointer).is_string();
        return named ? link_target(root_url, root.at(pointer).get<std::string>()) : std::string(standard);
    };
    using Pointer = nlohmann::ordered_json::json_pointer;
    return {link(Pointer("/Systems/@odata.id"), standard_systems),
            link(Pointer("/Links/Sessions/@odata.id"), standard_sessions)};
}

bool is_member(std::string_view collection, std::string_view path) {
    // Lower case serves only these refusals, so that "%2F" and "%2f" are both caught; the
    // comparison below keeps the case of the path.
    const std::string raw = lower(path);
    if (raw.find('?') != std::string::npos || raw.find("%2f") != std::string::npos ||
        raw.find("%5c") != std::string::npos || raw.find('\\') != std::string::npos) {
        return false;
    }
    // Escapes are decoded before dot segments are removed; the other way round, "%2e%2e" would
    // become a ".." after the step that removes it. "Sessions/%2e%2e/x" thus ends beside the
    // collection and fails the prefix test.
    const std::string parent = without_trailing_slash(without_dot_segments(unreserved_decoded(collection)));
    const std::string member = without_trailing_slash(without_dot_segments(unreserved_decoded(path)));
    // The closing slash keeps "/Sessions2/1" from passing as a member of "/Sessions".
    const std::string prefix = parent == "/" ? parent : parent + "/";
    // The collection itself is no longer than the prefix and fails, and a second slash after the
    // prefix means a deeper resource.
    return member.size() > prefix.size() && member.starts_with(prefix) &&
           member.find('/', prefix.size()) == std::string::npos;
}

SessionPath session_path(std::string_view login_url, std::string_view location,
                         const std::optional<std::string>& body_id, std::string_view sessions) {
    SessionPath found;
    std::vector<std::string> whys;
    const auto consider = [&](std::string_view what, std::string_view reference) {
        if (const std::string why = unusable(login_url, reference, sessions); !why.empty()) {
            whys.push_back(std::string(what) + " " + secrets::quoted(reference) + " " + why);
        } else if (!found.path) {
            // This is the path as resolved, with any trailing slash or escape kept; the normal
            // form is_member compares is not what gets requested.
            found.path = split_uri(resolved(login_url, reference)).path;
        }
    };
    if (location.empty()) {
        whys.emplace_back("it gave no Location");
    } else {
        consider("its Location", location);
    }
    // A reason added here after a good Location is dropped, since `why` is filled only when no
    // path was found.
    if (!body_id) {
        whys.emplace_back("its body names no @odata.id");
    } else if (!found.path) {
        consider("its body's @odata.id", *body_id);
    }
    if (!found.path) {
        found.why = joined(whys, "; ");
    }
    return found;
}

std::optional<Redirect> redirect_of(Method method, const Response& answer, std::string_view request_url, int hops) {
    const long status = answer.status;
    if (status != 301 && status != 302 && status != 307 && status != 308) {
        return std::nullopt;
    }
    const bool keeps_method = status == 307 || status == 308;
    // This comes before the Location and hop checks, so a change answered with 301 or 302 gives
    // nullopt and not an Error, even when the Location is missing.
    if (!keeps_method && method != Method::get && method != Method::delete_) {
        return std::nullopt;
    }
    const std::string location = answer.header("Location");
    const std::string shown = "status " + std::to_string(status);
    if (location.empty()) {
        throw Error("the BMC answered " + shown + " with no Location to go to", ErrorKind::answer);
    }
    // `hops` counts from 0, so values 0 to 4 are followed and 5 throws.
    if (hops >= max_redirects) {
        throw Error("the BMC answered " + shown + " after " + std::to_string(max_redirects) +
                        " redirects already; no more are followed",
                    ErrorKind::answer);
    }
    // A relative Location resolves against `request_url`, so on a chain of redirects that must be
    // the URL of the latest request, not of the first.
    return Redirect{link_target(request_url, location), method, keeps_method};
}

}  // namespace torvane::redfish
