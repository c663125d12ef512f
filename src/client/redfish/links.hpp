#pragma once

// Where a Redfish client may follow a link, and so where its session token
// may go: every link a BMC gives (an "@odata.id", a Location header, a
// redirect, a nextLink) is a URI reference, resolved against the URL of the
// request it came with, and followed only on that request's origin. Pure:
// strings in, strings out; the client requests the path these give on the
// URL the settings name, never the BMC's own spelling of a host.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "https_session.hpp"

namespace torvane::redfish {

// A URI reference in its five parts, as RFC 3986 (appendix B) splits it. A
// part that is absent is nullopt: "?" alone is an empty query, present.
struct UriParts {
    std::optional<std::string> scheme;
    std::optional<std::string> authority;
    std::string path;
    std::optional<std::string> query;
    std::optional<std::string> fragment;
};

UriParts split_uri(std::string_view reference);

// The reference the parts make again (RFC 3986 §5.3).
std::string joined_uri(const UriParts& parts);

// `path` with its "." and ".." segments removed (RFC 3986 §5.2.4): a ".."
// above the root stays at the root.
std::string without_dot_segments(std::string_view path);

// `reference` resolved against `base`, an absolute URL, as RFC 3986 §5.2.2
// resolves it (strictly: a reference with a scheme is absolute, whatever
// the base's), its dot segments removed.
std::string resolved(std::string_view base, std::string_view reference);

// An absolute URL's origin in one canonical form, "scheme://host:port":
// scheme and host in lower case, the port as a number, a scheme's default
// port (https 443, http 80) written out. nullopt for a reference with no
// scheme or no host.
std::optional<std::string> origin_of(std::string_view url);

// The path (with its query; a fragment is never sent) to request for a link
// the BMC gave, resolved against `base`, the URL of the request that gave
// it. An Error (answer) for a link that leads to another origin, naming it,
// or that holds what a request line cannot (a space, a control or non-ASCII
// byte, a backslash): nothing is sent there.
std::string link_target(std::string_view base, std::string_view link);

// The paths a run needs from the service root (`root`, read at `root_url`):
// the systems collection (its "Systems") and the sessions collection (its
// "Links.Sessions"), each resolved as link_target resolves it (a trailing
// slash kept: some BMCs redirect a path without it); where the root names
// none, the standard place. An Error as link_target's for a link to
// another origin.
struct ServiceLinks {
    std::string systems;
    std::string sessions;
};
ServiceLinks service_links(const nlohmann::ordered_json& root, std::string_view root_url);

// Whether `path` (with its query, if any) names one member of the
// collection at `collection`: one segment below it, after percent-escaped
// letters, digits and "-._~" are read as themselves and dot segments are
// removed, so that no ".." (nor "%2e%2e") leaves the collection, and
// without an escaped slash or backslash that the BMC could read as one. A
// trailing slash on either is allowed; a query is not.
bool is_member(std::string_view collection, std::string_view path);

// Where the session of a login lives, for the logout's DELETE: the login's
// Location header (`location`, "" when it had none) resolved against the
// login's URL, where it is usable (on the same origin, without a fragment,
// a member of `sessions`, the sessions collection's path); else the login
// body's "@odata.id" (`body_id`) on the same terms. When neither is usable,
// `path` is nullopt and `why` says what each was, for the one line that
// tells the operator the session may be left open.
struct SessionPath {
    std::optional<std::string> path;
    std::string why;
};
SessionPath session_path(std::string_view login_url, std::string_view location,
                         const std::optional<std::string>& body_id, std::string_view sessions);

// Where a redirect sends the request it answers: the path on the same
// origin (as link_target gives it), the method, and whether the body goes
// along.
struct Redirect {
    std::string path;
    Method method = Method::get;
    bool with_body = false;
};

// The most redirects one request follows.
inline constexpr int max_redirects = 5;

// The redirect that `answer` to a `method` request of `request_url` is, if
// it is one the client follows: 307 and 308 with the same method and body;
// 301 and 302 for a GET or a DELETE only (no body to lose), since a client
// may turn what follows them into a GET: a change or a press answered so is
// not sent again, and the caller reports the answer. nullopt for any other
// status. An Error (answer), naming where it led, for a Location that is
// missing or another origin's, or for the redirect after `hops` (those
// followed so far) reached max_redirects: nothing is sent there.
std::optional<Redirect> redirect_of(Method method, const Response& answer, std::string_view request_url, int hops);

}  // namespace torvane::redfish
