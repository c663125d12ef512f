// Where the Redfish client follows a link, and where its token may go:
// references resolved as RFC 3986 resolves them, one origin, the session's
// path, redirects.

#include "client/redfish/links.hpp"

#include <gtest/gtest.h>

#include "support/error_of.hpp"

using namespace torvane;
using namespace torvane::redfish;
using testing_support::error_of;

namespace {

// The examples of RFC 3986 §5.4, normal and abnormal: a reference is
// resolved exactly as a server would read it.
TEST(RedfishLinks, ReferencesResolveAsTheRfcSays) {
    // The base has a parameter and a query so that the rows show what a reference replaces. The
    // last segment "d;p" gives way to a relative path, while an empty reference keeps both path
    // and query.
    const std::string base = "http://a/b/c/d;p?q";
    const struct {
        std::string reference, target;
    } cases[] = {
        {"g:h", "g:h"},
        {"g", "http://a/b/c/g"},
        {"./g", "http://a/b/c/g"},
        {"g/", "http://a/b/c/g/"},
        {"/g", "http://a/g"},
        {"//g", "http://g"},
        {"?y", "http://a/b/c/d;p?y"},
        {"g?y", "http://a/b/c/g?y"},
        {"#s", "http://a/b/c/d;p?q#s"},
        {"g#s", "http://a/b/c/g#s"},
        {"g?y#s", "http://a/b/c/g?y#s"},
        {";x", "http://a/b/c/;x"},
        {"g;x?y#s", "http://a/b/c/g;x?y#s"},
        {"", "http://a/b/c/d;p?q"},
        {".", "http://a/b/c/"},
        {"./", "http://a/b/c/"},
        {"..", "http://a/b/"},
        {"../g", "http://a/b/g"},
        {"../..", "http://a/"},
        {"../../g", "http://a/g"},
        {"../../../g", "http://a/g"},
        {"../../../../g", "http://a/g"},
        {"/./g", "http://a/g"},
        {"/../g", "http://a/g"},
        {"g.", "http://a/b/c/g."},
        {".g", "http://a/b/c/.g"},
        {"g..", "http://a/b/c/g.."},
        {"..g", "http://a/b/c/..g"},
        {"./../g", "http://a/b/g"},
        {"./g/.", "http://a/b/c/g/"},
        {"g/./h", "http://a/b/c/g/h"},
        {"g/../h", "http://a/b/c/h"},
        {"g;x=1/./y", "http://a/b/c/g;x=1/y"},
        {"g;x=1/../y", "http://a/b/c/y"},
        {"g?y/./x", "http://a/b/c/g?y/./x"},
        {"g?y/../x", "http://a/b/c/g?y/../x"},
        {"g#s/./x", "http://a/b/c/g#s/./x"},
        {"g#s/../x", "http://a/b/c/g#s/../x"},
        {"http:g", "http:g"},
    };
    // "../g" is joined to "/b/c/" and its dots taken out, giving "/b/g". More steps up than there
    // are segments stop at the root, so "../../../../g" is "/g". Dots after "?" or "#" are left
    // alone, and a reference with a scheme of its own stands as it is, even "http:g".
    for (const auto& c : cases) {
        EXPECT_EQ(resolved(base, c.reference), c.target) << c.reference;
    }
}

// Two origins can be compared as plain strings only if equal ones are spelled alike. So scheme and
// host are put in lower case, a user name is dropped, a missing port is filled in from the scheme
// and ":0443" becomes ":443".
TEST(RedfishLinks, OriginsCompareInOneCanonicalForm) {
    const struct {
        std::string url;
        // There is no origin where the port is not a number or the URL names no scheme. A link
        // such as "//bmc.example/..." must therefore be resolved against a base first.
        std::optional<std::string> origin;
    } cases[] = {
        {"https://bmc.example/redfish/v1", "https://bmc.example:443"},
        {"HTTPS://BMC.Example:443/x", "https://bmc.example:443"},
        {"https://bmc.example:0443", "https://bmc.example:443"},
        {"https://user@bmc.example:8443/", "https://bmc.example:8443"},
        {"https://[FE80::1%25eth0]:8443/", "https://[fe80::1%25eth0]:8443"},
        {"https://[::1]/", "https://[::1]:443"},
        {"http://bmc.example/", "http://bmc.example:80"},
        {"https://bmc.example:port/", std::nullopt},
        {"/redfish/v1", std::nullopt},
        {"//bmc.example/redfish/v1", std::nullopt},
    };
    // An IPv6 host keeps its brackets and its zone, so the colons of the address are not mistaken
    // for the one before the port.
    for (const auto& c : cases) {
        EXPECT_EQ(origin_of(c.url), c.origin) << c.url;
    }
}

// A link is followed on the origin of the request that gave it, as a path:
// relative or absolute, but never to another host, port or scheme.
TEST(RedfishLinks, FollowedOnTheSameOriginOnly) {
    // The base has no trailing slash, so its last segment is replaced: "Systems/1" becomes
    // "/redfish/v1/Systems/1", not "/redfish/v1/Systems/Systems/1".
    const std::string base = "https://bmc.example/redfish/v1/Systems";
    const struct {
        // What comes back is a path with its query, since a "$skip" must reach the server, but
        // without the fragment. An absolute link with no path gives "/".
        std::string link, path;  // path "": refused
        // The words say which rule refused the link: its origin differs once port and case are
        // made alike, or its path holds a character that cannot stand in one, such as a space, a
        // line break, a backslash or a raw non-ASCII byte. A line break let through would split
        // the request line.
        std::string refusal = "";
    } cases[] = {
        {"/redfish/v1/Systems/1", "/redfish/v1/Systems/1"},
        {"Systems/1", "/redfish/v1/Systems/1"},
        {"https://bmc.example:443/redfish/v1/Systems/1", "/redfish/v1/Systems/1"},
        {"https://BMC.EXAMPLE/redfish/v1/Systems/1", "/redfish/v1/Systems/1"},
        {"//bmc.example/redfish/v1/Systems/1", "/redfish/v1/Systems/1"},
        {"/redfish/v1/Systems/1/../2", "/redfish/v1/Systems/2"},
        {"/redfish/v1/Systems/1/BootOptions?$skip=20", "/redfish/v1/Systems/1/BootOptions?$skip=20"},
        {"/redfish/v1/Chassis/1/Power#/PowerSupplies/0", "/redfish/v1/Chassis/1/Power"},
        {"https://bmc.example", "/"},
        {"https://elsewhere.example/redfish/v1/Systems/1", "", "another origin (https://elsewhere.example:443)"},
        {"https://bmc.example:8443/redfish/v1/Systems/1", "", "another origin (https://bmc.example:8443)"},
        {"http://bmc.example/redfish/v1/Systems/1", "", "another origin (http://bmc.example:80)"},
        {"//elsewhere.example/redfish/v1", "", "another origin (https://elsewhere.example:443)"},
        {"mailto:ops@example.org", "", "another origin (mailto:ops@example.org)"},
        {"/redfish/v1/Systems/1 HTTP/1.1\r\nX: y", "", "no path on it"},
        {"/redfish/v1/Syst\xc3\xa9ms", "", "no path on it"},
        {"/redfish/v1\\Systems", "", "no path on it"},
    };
    for (const auto& c : cases) {
        if (c.path.empty()) {
            // The refusal quotes the origin in its canonical form, so the default port shows even
            // where the link left it out. For "mailto:", which has no host, the whole link is
            // quoted.
            EXPECT_NE(error_of([&] { link_target(base, c.link); }).find(c.refusal), std::string::npos) << c.link;
        } else {
            EXPECT_EQ(link_target(base, c.link), c.path) << c.link;
        }
    }
}

TEST(RedfishLinks, ServiceRootNamesTheCollections) {
    // The trailing slash matters: the relative link "Systems/" resolves to "/redfish/v1/Systems/"
    // here, but would give "/redfish/Systems/" from a base without it.
    const std::string root_url = "https://bmc.example/redfish/v1/";
    using json = nlohmann::ordered_json;
    const struct {
        json root;
        // These are resolved paths: "AccountService/../Sessions/" loses its dots, and a trailing
        // slash the service root gave is kept.
        std::string systems, sessions;
    } cases[] = {
        {{{"Systems", {{"@odata.id", "/redfish/v1/Systems"}}},
          {"Links", {{"Sessions", {{"@odata.id", "/redfish/v1/SessionService/Sessions"}}}}}},
         "/redfish/v1/Systems",
         "/redfish/v1/SessionService/Sessions"},
        // Sessions elsewhere; links relative, with a trailing slash, with dots.
        {{{"Systems", {{"@odata.id", "Systems/"}}},
          {"Links", {{"Sessions", {{"@odata.id", "/redfish/v1/AccountService/../Sessions/"}}}}}},
         "/redfish/v1/Systems/",
         "/redfish/v1/Sessions/"},
        // Named nowhere: the standard places.
        {json::object(), "/redfish/v1/Systems", "/redfish/v1/SessionService/Sessions"},
        {{{"Systems", {{"@odata.id", nullptr}}}, {"Links", "none"}},
         "/redfish/v1/Systems",
         "/redfish/v1/SessionService/Sessions"},
    };
    // Each link falls back to its standard place alone and without an error where it is absent,
    // null, or inside something that is not an object, as with "Links" given as a string.
    for (const auto& c : cases) {
        const ServiceLinks links = service_links(c.root, root_url);
        EXPECT_EQ(links.systems, c.systems) << c.root;
        EXPECT_EQ(links.sessions, c.sessions) << c.root;
    }
    // A link to another host is refused instead of being replaced by the standard place; the
    // fallback is for links that name nothing usable.
    const json elsewhere = {{"Links", {{"Sessions", {{"@odata.id", "https://evil.example/redfish/v1/Sessions"}}}}}};
    EXPECT_NE(error_of([&] { service_links(elsewhere, root_url); }).find("evil.example"), std::string::npos);
}

// The path is brought to its plain form before it is compared, and then exactly one segment must
// follow the collection. A check of the prefix alone would accept "Sessions7" and
// "Sessions/../../Systems/1", which is really "/redfish/v1/Systems/1".
TEST(RedfishLinks, OnlyOneMemberBelowTheSessionsCollection) {
    const std::string sessions = "/redfish/v1/SessionService/Sessions";
    const struct {
        std::string path;
        // An encoded letter such as "%41" is fine, and "%2e%2e" counts as two dots. Encoded
        // separators, "%2F" and "%5c", rule a path out, because a server that decodes them would
        // see more than one segment. A query rules it out too.
        bool member;
    } cases[] = {
        {"/redfish/v1/SessionService/Sessions/7", true},
        {"/redfish/v1/SessionService/Sessions/7/", true},
        {"/redfish/v1/SessionService/Sessions/./7", true},
        {"/redfish/v1/SessionService/Sessions/%41b-c_d~e", true},
        {"/redfish/v1/SessionService/Sessions", false},
        {"/redfish/v1/SessionService/Sessions/", false},
        {"/redfish/v1/SessionService/Sessions/7/x", false},
        {"/redfish/v1/SessionService/Sessions/../../Systems/1", false},
        {"/redfish/v1/SessionService/Sessions/%2e%2e/%2E%2E/Systems/1", false},
        {"/redfish/v1/SessionService/Sessions/..%2F..%2FSystems", false},
        {"/redfish/v1/SessionService/Sessions/..%5cSystems", false},
        {"/redfish/v1/SessionService/Sessions7", false},
        {"/redfish/v1/SessionService/Sessions/7?$select=Id", false},
        {"/redfish/v1/Systems/1", false},
    };
    // The collection may itself be named with or without a trailing slash, as the service root's
    // links are, so each row is asked both ways and must give the same answer.
    for (const auto& c : cases) {
        EXPECT_EQ(is_member(sessions, c.path), c.member) << c.path;
        EXPECT_EQ(is_member(sessions + "/", c.path), c.member) << c.path;
    }
}

// Each form a login's Location takes: the session is logged out at the
// Location where it is usable, else at the body's "@odata.id", else the
// operator hears why it may be left open.
TEST(RedfishLinks, TheSessionIsFoundWhereverTheLoginPutsIt) {
    // This is the URL the login was sent to and the base for its Location: "Sessions/7" replaces
    // the last segment and so names member 7 of the collection.
    const std::string login = "https://bmc.example/redfish/v1/SessionService/Sessions";
    const std::string sessions = "/redfish/v1/SessionService/Sessions";
    const std::string member = "/redfish/v1/SessionService/Sessions/7";
    // The same member as the body would name it; rows that pair it with an unusable Location show
    // the fallback at work.
    const std::optional<std::string> body = member;
    const std::optional<std::string> none;
    const struct {
        std::string location;
        // The body's "@odata.id", where it has one. It must pass the membership check as well:
        // "/redfish/v1/Systems/1" is turned down.
        std::optional<std::string> body_id;
        std::optional<std::string> path;
        // Part of the explanation expected when no path is found. It gives a reason for both
        // sources, first the Location and then the body.
        std::string why = "";
    } cases[] = {
        {member, none, member},
        {"Sessions/7", none, member},
        {"https://bmc.example/redfish/v1/SessionService/Sessions/7", none, member},
        {"https://BMC.example:443/redfish/v1/SessionService/Sessions/7", none, member},
        {"", body, member},
        {"//elsewhere.example/redfish/v1/SessionService/Sessions/7", body, member},
        {"/redfish/v1/SessionService/Sessions/7#top", body, member},
        {"http://bmc.example/redfish/v1/SessionService/Sessions/7", body, member},
        {"/redfish/v1/SessionService/Sessions/../../Systems/1", body, member},
        {"Sessions/1", std::optional<std::string>("/redfish/v1/SessionService/Sessions/2"),
         "/redfish/v1/SessionService/Sessions/1"},
        {"", none, std::nullopt, "it gave no Location; its body names no @odata.id"},
        {"/redfish/v1/SessionService/Sessions/../../Systems/1", none, std::nullopt,
         "its Location /redfish/v1/SessionService/Sessions/../../Systems/1 is no member of the sessions collection "
         "/redfish/v1/SessionService/Sessions; its body names no @odata.id"},
        {"//elsewhere.example/x", std::optional<std::string>("/redfish/v1/Systems/1"), std::nullopt,
         "its Location //elsewhere.example/x is on another origin (https://elsewhere.example:443); its body's "
         "@odata.id /redfish/v1/Systems/1 is no member of the sessions collection"},
        {"ftp://bmc.example/s", none, std::nullopt, "its Location ftp://bmc.example/s names another scheme"},
        {"Sessions/7#x", none, std::nullopt, "its Location Sessions/7#x has a fragment"},
    };
    for (const auto& c : cases) {
        // A usable Location wins over the body: "Sessions/1" is taken although the body says
        // "Sessions/2". A fragment makes a Location unusable here, while a followed link merely
        // loses it.
        const SessionPath found = session_path(login, c.location, c.body_id, sessions);
        EXPECT_EQ(found.path, c.path) << c.location;
        const std::string why = secrets::hidden(found.why, {});
        // A path and an explanation exclude each other: the text is empty exactly when a path was
        // found.
        EXPECT_EQ(why.empty(), c.path.has_value()) << c.location << ": " << why;
        // For rows with a path the expected words are empty, and an empty string is found in any
        // text, so this line tests only the rows that fail.
        EXPECT_NE(why.find(c.why), std::string::npos) << c.location << ": " << why;
    }
    // Sessions elsewhere, as the service root names them.
    const SessionPath elsewhere = session_path("https://bmc.example/redfish/v1/Sessions", "/redfish/v1/Sessions/ab12",
                                               none, "/redfish/v1/Sessions");
    // Membership is judged against the collection passed in, so a service that keeps its sessions
    // outside SessionService can be logged out of as well.
    EXPECT_EQ(elsewhere.path, "/redfish/v1/Sessions/ab12");
}

TEST(RedfishLinks, SameOriginRedirectsFollowedAFewTimes) {
    // A relative Location is resolved against this URL, so "1/Actions/ComputerSystem.Reset/"
    // replaces the final "1" and lands below the same system.
    const std::string url = "https://bmc.example/redfish/v1/Systems/1";
    const auto answer = [](long status, std::string location) {
        Response response{status, "", {}};
        // An empty location leaves the header out altogether, which is how the row refused with
        // "no Location" is made.
        if (!location.empty()) {
            // The name is stored in lower case while the rows below ask for "Location", so the
            // lookup has to ignore case.
            response.headers.emplace_back("location", std::move(location));
        }
        return response;
    };
    const struct {
        Method method;
        Response answer;
        // The redirects already followed before this answer: with 4 behind it one more is taken,
        // with 5 it is refused. The limit ends a loop of redirects that point at each other.
        int hops;
        std::optional<std::string> path;  // nullopt: not followed, or refused when `refusal` is given
        // Whether the request's body goes along again. It does for the PATCH and the POST answered
        // 308 and 307, and does not for the GET and the DELETE, which have none to repeat.
        bool with_body = false;
        std::string refusal = "";
    } cases[] = {
        {Method::patch, answer(308, "/redfish/v1/Systems/1/"), 0, "/redfish/v1/Systems/1/", true},
        {Method::post, answer(307, "1/Actions/ComputerSystem.Reset/"), 0,
         "/redfish/v1/Systems/1/Actions/ComputerSystem.Reset/", true},
        {Method::get, answer(301, "https://bmc.example:443/redfish/v1/Systems/1/"), 4, "/redfish/v1/Systems/1/"},
        {Method::delete_, answer(302, "/redfish/v1/SessionService/Sessions/7/"), 0,
         "/redfish/v1/SessionService/Sessions/7/"},
        // A change or a press answered 301 or 302 is not followed: the
        // answer stands.
        {Method::patch, answer(301, "/redfish/v1/Systems/1/"), 0, std::nullopt},
        {Method::post, answer(302, "/redfish/v1/Systems/1/"), 0, std::nullopt},
        {Method::get, answer(303, "/redfish/v1/Systems/2"), 0, std::nullopt},
        {Method::get, answer(200, "/redfish/v1/Systems/2"), 0, std::nullopt},
        {Method::get, answer(308, "https://other.example/redfish/v1/Systems/1/"), 0, std::nullopt, false,
         "another origin (https://other.example:443)"},
        {Method::get, answer(308, "/redfish/v1/Systems/1/"), 5, std::nullopt, false, "after 5 redirects"},
        {Method::get, answer(307, ""), 0, std::nullopt, false, "no Location"},
    };
    for (const auto& c : cases) {
        const std::string row = std::to_string(c.answer.status) + " " + c.answer.header("Location");
        // A refusal is an error, unlike a status that is simply not followed, which gives an empty
        // result. These rows are therefore checked apart and go no further.
        if (!c.refusal.empty()) {
            EXPECT_NE(error_of([&] { redirect_of(c.method, c.answer, url, c.hops); }).find(c.refusal),
                      std::string::npos)
                << row;
            continue;
        }
        const auto redirect = redirect_of(c.method, c.answer, url, c.hops);
        // This has to stop the test on a mismatch, because the lines below read the expected path
        // whenever a redirect came back.
        ASSERT_EQ(redirect.has_value(), c.path.has_value()) << row;
        if (redirect) {
            EXPECT_EQ(redirect->path, *c.path) << row;
            // The method stays as it was: a DELETE answered 302 is sent again as a DELETE, not
            // turned into a GET.
            EXPECT_EQ(redirect->method, c.method) << row;
            EXPECT_EQ(redirect->with_body, c.with_body) << row;
        }
    }
}

}  // namespace
