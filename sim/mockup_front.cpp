/*
 * Plays a Redfish service from a folder of saved index.json resources. The tree is read once into
 * a map keyed by path; systems, session numbering and etags are derived from it before requests
 * are served. A request first settles due power transitions, then gets a role from its path,
 * passes the session, method and query checks, and ends in a login, logout, reset, PATCH or plain
 * read. Reads go through a function that lays live state such as power, open sessions and etags
 * over a copy of the stored resource, while PATCH and boot write into the stored tree itself.
 * Power changes have no timer: they complete when a later request or state query finds their time
 * has passed, and completing one that ends in power on is what applies pending boot settings.
 */
#include "sim/mockup_front.hpp"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "sim/redfish_answers.hpp"

namespace ilosim::mockup_front {
namespace {

using json = nlohmann::ordered_json;
using namespace redfish_answers;
namespace fs = std::filesystem;

// Has no trailing slash, because tree keys are built as base + "/" + folder and request paths are
// compared after normal() has stripped theirs.
constexpr std::string_view base = "/redfish/v1";
constexpr const char* standard_sessions = "/redfish/v1/SessionService/Sessions";

// The Boot properties a PATCH may change, where the resource shows them.
constexpr std::string_view writable[] = {"BootOrder",
                                         "BootNext",
                                         "BootSourceOverrideEnabled",
                                         "BootSourceOverrideTarget",
                                         "BootSourceOverrideMode",
                                         "UefiTargetBootSourceOverride"};

// The standard values, where neither the resource nor its twin lists any.
const std::vector<std::string> standard_values[] = {
    {"Disabled", "Once", "Continuous"},
    {"None", "Pxe", "Floppy", "Cd", "Usb", "Hdd", "BiosSetup", "Utilities", "Diags", "UefiShell", "UefiTarget",
     "SDCard", "UefiHttp", "RemoteDrive", "UefiBootNext", "Recovery"},
    {"Legacy", "UEFI"},
};
const std::vector<std::string> standard_resets = {
    "On",      "ForceOff",        "GracefulShutdown", "GracefulRestart", "ForceRestart", "Nmi",
    "ForceOn", "PushPowerButton", "PowerCycle",       "Suspend",         "Pause",        "Resume"};

// A path as the tree keys it: without query, fragment or trailing slash.
std::string normal(std::string_view path) {
    // When neither character is present both finds give npos, so the whole path is kept.
    // "/redfish/v1/Systems/?$expand=." becomes "/redfish/v1/Systems/" here and loses its slash in
    // the loop, which leaves a lone "/" alone.
    path = path.substr(0, std::min(path.find('?'), path.find('#')));
    while (path.size() > 1 && path.ends_with('/')) path.remove_suffix(1);
    return std::string(path);
}

// Gives "" for a path whose one slash is the leading one, and the path itself when it has no
// slash. Callers that compare the result with a path that may be empty must rule the empty one out
// first.
std::string parent_of(const std::string& path) { return path.substr(0, path.rfind('/')); }

// The path a link {"@odata.id": ...} names; "" when it is none.
std::string target_of(const json& reference) {
    const json id = member(reference, "@odata.id");
    return id.is_string() ? normal(id.get<std::string>()) : "";
}

std::string link_of(const json& object, const char* key) { return target_of(member(object, key)); }

// A value that is not a string is never contained, so callers that want a type error for it must
// test the type before calling.
bool contains(const std::vector<std::string>& values, const json& value) {
    return value.is_string() && std::ranges::find(values, value.get<std::string>()) != values.end();
}

// Elements that are not strings are dropped silently; anything but an array gives an empty list. A
// caller that must refuse mixed arrays has to check the elements itself, as check_property does
// for BootOrder.
std::vector<std::string> strings(const json& array) {
    std::vector<std::string> values;
    if (array.is_array())
        for (const json& value : array)
            if (value.is_string()) values.push_back(value.get<std::string>());
    return values;
}

std::string utc_now() {
    const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm parts{};
    gmtime_r(&now, &parts);
    char text[32];
    // The offset can be a literal because gmtime_r fills the parts in UTC. The result is 25
    // characters for a four-digit year, which fits the buffer with its terminator.
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S+00:00", &parts);
    return text;
}

// Every index.json under the folder, by the path it stands for.
std::map<std::string, json> read_tree(const std::string& dir) {
    // The folder may stand for the service root itself or hold it under redfish/v1. The nested
    // place is tried when the folder has no index.json of its own.
    fs::path root = dir;
    if (!fs::exists(root / "index.json") && fs::exists(root / "redfish" / "v1" / "index.json"))
        root = root / "redfish" / "v1";
    if (!fs::is_regular_file(root / "index.json"))
        throw std::runtime_error(dir +
                                 ": no index.json, so no service root (the folder must stand for /redfish/v1, "
                                 "as the Mockup Creator's short form has it)");
    std::map<std::string, json> tree;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (entry.path().filename() != "index.json" || !entry.is_regular_file()) continue;
        std::ifstream in(entry.path());
        // With exceptions switched off, a syntax error yields a discarded value, which the next
        // check turns into an error that names the file.
        json resource = json::parse(in, nullptr, false);
        if (resource.is_discarded() || !resource.is_object())
            throw std::runtime_error(entry.path().string() + ": not a JSON object");
        const std::string folder = entry.path().parent_path().lexically_relative(root).generic_string();
        // The root's own index.json has the relative folder "." and is stored under the base path;
        // "Systems/1" is stored as "/redfish/v1/Systems/1". Keys therefore come from the folders,
        // not from the @odata.id inside the resource.
        tree[folder == "." ? std::string(base) : std::string(base) + "/" + folder] = std::move(resource);
    }
    return tree;
}

}  // namespace

// A system of the tree and what a BMC keeps of it beyond the resource.
struct System {
    // Apart from options, reset and action_info, which may name paths the tree does not hold, a
    // non-empty path here is a key of the tree. Code that calls tree.at() with path or settings
    // relies on that.
    std::string path, settings, options, reset, action_info;  // "" where the tree has none
    // Lives beside the tree, whose stored PowerState is left as read. Readers must take the state
    // from here or through Tree::show.
    json power;                                               // PowerState: as the tree has it until a reset
    // A power change under way: the state it ends in, true for on, and the moment from which
    // settle may complete it.
    struct Transition {
        bool to;
        Clock::time_point until;
    };
    std::optional<Transition> transition;
    std::set<std::string> pending;                      // Boot properties of the settings object still to apply
    std::vector<std::string> references, device_paths;  // of the options the tree has
};

struct Tree {
    Config cfg;
    // Refers to this object's own cfg, so cfg has to be declared before it. A copied Tree would
    // keep a reference into the original's configuration, which is why the object should stay
    // where it was built.
    const RedfishConfig& rf = cfg.redfish;
    std::map<std::string, json> tree;
    std::map<std::string, std::string> etags;  // the current one of each resource that has one
    std::set<std::string> etag_in_body;        // those whose body shows it as @odata.etag
    // tree_sessions is where the tree keeps its session collection and sessions is where it is
    // served. They differ when rf.sessions_at moves it, and the old place then answers as moved.
    std::string session_service, tree_sessions, sessions, systems_path;
    // role_of hands out pointers to these elements, so the vector must not grow or shrink once
    // find_systems has filled it.
    std::vector<System> systems;
    int max_levels = 0;  // of $expand; 0 when not advertised
    std::vector<RedfishSession> open;
    // Logging out removes a session from open but leaves its token here.
    std::vector<std::string> tokens;  // every one handed out
    bool numbered_sessions = true;    // the tree's session Ids are numbers
    unsigned long next_session = 1;

    explicit Tree(const Config& config) : cfg(config), tree(read_tree(config.mockup_dir)) {
        // Cannot fail: read_tree throws unless the root's index.json exists, and stores it under
        // this key.
        const json& root = tree.at(std::string(base));
        session_service = link_of(root, "SessionService");
        tree_sessions = link_of(member(root, "Links"), "Sessions");
        // The session collection is looked for in the root's Links first, then in the session
        // service, and last at the standard path, so tree_sessions is never empty afterwards.
        if (tree_sessions.empty() && tree.contains(session_service))
            tree_sessions = link_of(tree.at(session_service), "Sessions");
        if (tree_sessions.empty()) tree_sessions = standard_sessions;
        sessions = rf.sessions_at.empty() ? tree_sessions : normal(rf.sessions_at);
        systems_path = link_of(root, "Systems");
        const json expand = member(member(root, "ProtocolFeaturesSupported"), "ExpandQuery");
        // One true flag is enough to advertise $expand. {"Levels": true, "MaxLevels": 6} gives 6,
        // the same without MaxLevels gives 1, and with no true flag max_levels stays 0.
        if (std::ranges::any_of(std::vector<const char*>{"ExpandAll", "Levels", "Links", "NoLinks"},
                                [&](const char* key) { return member(expand, key) == true; }))
            max_levels = member(expand, "MaxLevels").is_number_unsigned() ? expand["MaxLevels"].get<int>() : 1;
        find_systems();
        number_sessions();
        for (const auto& [path, resource] : tree) {
            const json etag = member(resource, "@odata.etag");
            if (etag.is_string()) {
                // An etag found in the body is kept for both header and body. A resource without
                // one gets a random quoted etag for the header when rf.etag_header asks for it,
                // and otherwise has no entry in etags at all.
                etags[path] = shaped(etag.get<std::string>(), rf.etag_form);
                etag_in_body.insert(path);
            } else if (rf.etag_header) {
                etags[path] = shaped("\"" + random_key() + "\"", rf.etag_form);
            }
        }
    }

    // Collects the systems in the order the collection lists them; the first one later stands for
    // the whole mockup in state() and power_on().
    void find_systems() {
        if (!tree.contains(systems_path)) return;
        for (const json& link : member(tree.at(systems_path), "Members")) {
            const std::string path = target_of(link);
            // A listed system without a resource of its own is left out, which lets later code
            // call tree.at(system.path) without a check.
            if (!tree.contains(path)) continue;
            const json& resource = tree.at(path);
            System& system = systems.emplace_back();
            system.path = path;
            const std::string settings = link_of(member(resource, "@Redfish.Settings"), "SettingsObject");
            // A settings link that leads nowhere in the tree is dropped, so the system then counts
            // as having no settings object and its Boot properties are patched directly.
            if (tree.contains(settings)) system.settings = settings;
            system.options = link_of(member(resource, "Boot"), "BootOptions");
            const json action = member(member(resource, "Actions"), "#ComputerSystem.Reset");
            if (member(action, "target").is_string()) system.reset = normal(action["target"].get<std::string>());
            const json info = member(action, "@Redfish.ActionInfo");
            if (info.is_string()) system.action_info = normal(info.get<std::string>());
            system.power = member(resource, "PowerState");
            if (!tree.contains(system.options)) continue;
            for (const json& option : member(tree.at(system.options), "Members")) {
                // Options that are linked but not in the tree are skipped. The references and
                // device paths gathered here are the values check_property accepts for BootNext
                // and UefiTargetBootSourceOverride.
                const auto it = tree.find(target_of(option));
                if (it == tree.end()) continue;
                if (member(it->second, "BootOptionReference").is_string())
                    system.references.push_back(it->second["BootOptionReference"]);
                if (member(it->second, "UefiDevicePath").is_string())
                    system.device_paths.push_back(it->second["UefiDevicePath"]);
            }
        }
    }

    // New session Ids as the tree's: the next number after those listed, or random hex.
    void number_sessions() {
        if (!tree.contains(tree_sessions)) return;
        for (const json& link : member(tree.at(tree_sessions), "Members")) {
            const std::string path = target_of(link);
            // An Id is taken only from a direct child of the collection. Another path gives "",
            // which counts as not a number and switches new Ids to random ones.
            const std::string id = parent_of(path) == tree_sessions ? path.substr(tree_sessions.size() + 1) : "";
            // At most nine digits, so std::stoul and the + 1 stay within even a 32-bit unsigned
            // long.
            const bool number = !id.empty() && id.size() < 10 &&
                                id.find_first_not_of("0123456789") == std::string::npos;
            if (!number) numbered_sessions = false;
            // With sessions 3 and 17 listed, next_session becomes 18. With an empty or absent
            // collection it stays 1.
            if (number) next_session = std::max(next_session, std::stoul(id) + 1);
        }
    }

    // What a path names, and the system it belongs to.
    std::pair<Resource, System*> role_of(const std::string& path) {
        if (path == "/redfish") return {Resource::versions, nullptr};
        if (path == base) return {Resource::root, nullptr};
        if (path == sessions) return {Resource::sessions, nullptr};
        if (parent_of(path) == sessions) return {Resource::session, nullptr};
        // Comes after the tests against sessions, so the place where the collection is served
        // keeps its role even if sessions_at names the same path as the tree.
        if (!rf.sessions_at.empty() && (path == tree_sessions || parent_of(path) == tree_sessions))
            return {Resource::moved, nullptr};
        if (path == session_service) return {Resource::session_service, nullptr};
        if (path == systems_path) return {Resource::systems, nullptr};
        for (System& s : systems) {
            if (path == s.path) return {Resource::system, &s};
            if (path == s.settings) return {Resource::settings, &s};
            if (path == s.options) return {Resource::boot_options, &s};
            // The empty check matters because parent_of gives "" for a path with a single slash,
            // which would otherwise match a system without boot options.
            if (!s.options.empty() && parent_of(path) == s.options) return {Resource::boot_option, &s};
            if (path == s.reset) return {Resource::reset, &s};
            if (path == s.action_info) return {Resource::reset_action_info, &s};
        }
        return {tree.contains(path) ? Resource::other : Resource::none, nullptr};
    }

    // Completes a transition whose time has come, and does nothing before that. Whoever reads or
    // changes a system's power should call this first with the current time, or a finished
    // transition still shows as PoweringOn or PoweringOff.
    void settle(System& system, Clock::time_point now) {
        if (!system.transition || now < system.transition->until) return;
        system.power = system.transition->to ? "On" : "Off";
        const bool boots = system.transition->to;
        system.transition.reset();
        if (boots) boot(system);
    }

    // A boot uses a one-time override up, then applies the pending settings.
    void boot(System& system) {
        json& resource = tree.at(system.path);
        if (!member(resource, "Boot").is_object()) return;
        json& boot = resource["Boot"];
        bool changed = false;
        // "Continuous" is left as it is. This runs before the pending settings are copied, so a
        // pending "Once" takes effect with this boot and is not used up until the next.
        if (member(boot, "BootSourceOverrideEnabled") == "Once") {
            boot["BootSourceOverrideEnabled"] = "Disabled";
            changed = true;
        }
        if (!system.pending.empty()) {
            // Pending keys are added only by a PATCH of the settings object, so a non-empty set
            // means system.settings is in the tree and its Boot holds those keys.
            const json& future = tree.at(system.settings)["Boot"];
            json related = json::array();
            for (const std::string& key : system.pending) {
                boot[key] = future[key];
                related.push_back("#/Boot/" + key);
            }
            json message = message_body()["@Message.ExtendedInfo"][0];
            message["RelatedProperties"] = related;
            // ordered_json keeps an object's members in a vector, so inserting a new key here can
            // move them. The reference boot must not be used from this point on.
            resource["@Redfish.Settings"]["Messages"] = json::array({message});
            resource["@Redfish.Settings"]["Time"] = utc_now();
            system.pending.clear();
            changed = true;
        }
        if (changed) changed_resource(system.path);
    }

    // Moves a resource's etag on after a change, so that an If-Match with the old one can be told
    // apart. Resources without an entry in etags are left without one.
    void changed_resource(const std::string& path) {
        if (const auto it = etags.find(path); it != etags.end()) it->second = next_etag(it->second);
    }

    // The body for both a login's reply and a session's GET. The token is not part of it; login
    // hands that out in a header.
    json session_resource(const RedfishSession& session) const {
        return {{"@odata.id", sessions + "/" + session.id},
                {"@odata.type", "#Session.v1_3_0.Session"},
                {"Id", session.id},
                {"Name", "User Session"},
                {"UserName", session.user}};
    }

    // A resource as its GET shows it now; null when there is none.
    json show(const std::string& path) {
        const auto [role, system] = role_of(path);
        if (role == Resource::boot_option) {
            // Generated options are asked for before the tree, since they have no stored resource.
            // A null answer means the path is not a generated one and the lookup goes on in the
            // tree.
            if (json flooded = flood_option(system->options, path, rf); !flooded.is_null()) return flooded;
        }
        if (role == Resource::session) {
            const auto it = std::ranges::find(open, path.substr(sessions.size() + 1), &RedfishSession::id);
            return it == open.end() ? json() : session_resource(*it);
        }
        if (role == Resource::sessions) return sessions_collection();
        const auto it = tree.find(path);
        // A moved session collection is still in the tree under its old path, so it has to be
        // hidden by role and not by lookup.
        if (it == tree.end() || role == Resource::none || role == Resource::moved) return nullptr;
        // A copy, so that the live values and configured changes laid over it below never reach
        // the stored tree.
        json resource = it->second;
        if (etag_in_body.contains(path)) resource["@odata.etag"] = etags.at(path);
        // With the sessions moved, both places that link to the collection must name the new path,
        // or a client following links would reach the one that answers 404.
        if (role == Resource::root && !rf.sessions_at.empty()) resource["Links"]["Sessions"] = link(sessions);
        if (role == Resource::session_service && !rf.sessions_at.empty()) resource["Sessions"] = link(sessions);
        // A system without a PowerState in the tree does not gain one until a reset has given it a
        // string value.
        if (role == Resource::system && (system->power.is_string() || resource.contains("PowerState")))
            resource["PowerState"] = system->power;
        if (role == Resource::system && rf.settings_object_unnamed) resource.erase("@Redfish.Settings");
        // A mode that cannot be written says so: no value is allowed.
        if (rf.mode_read_only && (role == Resource::system || role == Resource::settings) &&
            resource.contains("Boot") && resource["Boot"].contains("BootSourceOverrideMode"))
            resource["Boot"]["BootSourceOverrideMode@Redfish.AllowableValues"] = json::array();
        if (role == Resource::boot_options) {
            for (const json& flooded : flood_links(path, rf)) resource["Members"].push_back(flooded);
            // Counted again from the list, because the stored count does not include the generated
            // links just appended.
            resource["Members@odata.count"] = resource["Members"].size();
        }
        return resource;
    }

    // Uses the tree's collection as a template and replaces its members with the open sessions.
    // The sessions recorded in the tree serve to choose new Ids and are not listed.
    json sessions_collection() {
        json collection = tree.contains(tree_sessions)
                              ? tree.at(tree_sessions)
                              : json{{"@odata.type", "#SessionCollection.SessionCollection"}, {"Name", "Sessions"}};
        collection["@odata.id"] = sessions;
        collection["Members"] = json::array();
        for (const RedfishSession& session : open) collection["Members"].push_back(link(sessions + "/" + session.id));
        collection["Members@odata.count"] = open.size();
        if (etag_in_body.contains(tree_sessions)) collection["@odata.etag"] = etags.at(tree_sessions);
        return collection;
    }

    // `value` with the links that `expand` asks for inlined, `levels` deep.
    json expanded(const json& value, const Expand& expand, int levels, bool in_links) {
        // Levels are spent on following links, not on nesting inside a resource, so this is also
        // what ends the recursion when resources link to each other in a circle.
        if (levels <= 0) return value;
        // An object whose sole member is @odata.id is a link. A full resource has further members
        // and is walked through below instead.
        if (value.is_object() && value.size() == 1 && member(value, "@odata.id").is_string()) {
            const std::string path = normal(value["@odata.id"].get<std::string>());
            const auto [role, system] = role_of(path);
            const bool flooded = role == Resource::boot_option && !flood_option(system->options, path, rf).is_null();
            // Links under a "Links" member follow expand.links, the others expand.subordinate.
            // Generated boot options, and targets for which show gives null, stay plain links.
            const json resource = (in_links ? expand.links : expand.subordinate) && !flooded ? show(path) : json();
            // With levels 1 on the systems collection, each member is inlined and its own links
            // come back untouched at level 0. The inlined resource starts outside "Links" again,
            // whatever led to it.
            return resource.is_null() ? value : expanded(resource, expand, levels - 1, false);
        }
        if (!value.is_structured()) return value;
        json out = value;
        for (auto it = out.begin(); it != out.end(); ++it)
            *it = expanded(*it, expand, levels, in_links || (value.is_object() && it.key() == "Links"));
        return out;
    }
};

namespace {

// One request: checks the session, answers.
class Answer {
public:
    // Holds references to the request, the parsed body and the response, so it must not outlive
    // the call that made it.
    Answer(Tree& tree, const httplib::Request& req, const json& body, httplib::Response& res, Clock::time_point now)
        : t_(tree), rf_(tree.rf), req_(req), body_(body), res_(res), now_(now) {}

    int run() {
        // Settles all systems before the path is even looked at, so that the answer, and the state
        // a reset or PATCH starts from, are those of this moment.
        for (System& system : t_.systems) t_.settle(system, now_);
        const std::string path = normal(req_.path);
        const auto [role, system] = t_.role_of(path);
        const std::string method = method_of(req_);
        // Set before the first error can be built, because error() reads it to decide whether the
        // token is echoed.
        logout_ = method == "DELETE" && role == Resource::session;
        if (role == Resource::moved) return error(404, "ResourceMissingAtURI", {req_.path});
        const bool open = role == Resource::versions || role == Resource::root ||
                          (role == Resource::sessions && method == "POST");
        const std::string token = req_.get_header_value("X-Auth-Token");
        // Checked before the unknown-path test below: without a session, a path that does not
        // exist answers 401, and 404 needs a valid token.
        if (!open && (token.empty() || std::ranges::find(t_.open, token, &RedfishSession::token) == t_.open.end()))
            return error(401, "NoValidSession");
        if (role == Resource::none) return error(404, "ResourceMissingAtURI", {req_.path});
        if (const auto refused = refused_request(role, method, req_, body_, res_)) return reply(*refused);
        Expand expand;
        if (const auto refused = parse_query(req_.target, t_.max_levels, rf_, expand)) return reply(*refused);
        return serve(role, system, path, method, expand);
    }

private:
    // Reset and PATCH dereference system, so the earlier checks must have refused a PATCH on any
    // role without one. What falls through to the end is a read.
    int serve(Resource role, System* system, const std::string& path, const std::string& method, const Expand& expand) {
        if (role == Resource::versions) return reply(200, {{"v1", std::string(base) + "/"}});
        if (role == Resource::sessions && method == "POST") return login();
        if (role == Resource::session && method == "DELETE") return logout(path);
        if (role == Resource::reset) return reset(*system);
        if (method == "PATCH") return patch(*system, role == Resource::settings);
        const json resource = t_.show(path);
        // Reached for a session path whose Id is not open, since role_of judges by the path alone.
        if (resource.is_null()) return error(404, "ResourceMissingAtURI", {req_.path});
        if (const auto it = t_.etags.find(path); it != t_.etags.end()) res_.set_header("ETag", it->second);
        return reply(200, t_.expanded(resource, expand, expand.levels, false));
    }

    int reply(int status, const json& body) {
        res_.status = status;
        // A 204 carries no content, so the body passed with it is ignored.
        if (status != 204) res_.set_content(body.dump(), content_type);
        return status;
    }
    int reply(const Refusal& refused) { return reply(refused.status, refused.body); }

    // A refused logout quotes the token when switched so.
    int error(int status, std::string_view id, const std::vector<std::string>& args = {},
              const std::string& message = "A general error has occurred. See ExtendedInfo for more information.") {
        json body = error_body(id, args, message);
        if (logout_) echo_token(body, rf_, req_);
        return reply(status, body);
    }

    // Checks run from the form of the body to the credentials to the session limit, so a full
    // service still answers wrong credentials with 401 and not with the limit's status.
    int login() {
        for (const char* key : {"UserName", "Password"})
            if (!member(body_, key).is_string()) return error(400, "CreateFailedMissingReqProperties", {key});
        if (body_["UserName"] != t_.cfg.user || body_["Password"] != t_.cfg.password)
            return error(401, "ResourceAtUriUnauthorized", {t_.sessions, "invalid user name or password"});
        // Counts the sessions open now, so a logout frees a place. With max_sessions 2, the third
        // login is refused until one of the two is deleted.
        if (static_cast<int>(t_.open.size()) >= rf_.max_sessions)
            return error(rf_.session_limit_status, "SessionLimitExceeded");
        const std::string token = random_key();
        // The session's Id is the token itself when so configured, else the next number when the
        // tree's Ids are numbers, else random. next_session advances only in the second case.
        const std::string id = rf_.session_named_by_token ? token
                               : t_.numbered_sessions     ? std::to_string(t_.next_session++)
                                                          : random_key();
        // The reference points into the vector and is read for the reply below, so nothing may add
        // or remove sessions in between.
        const RedfishSession& session = t_.open.emplace_back(RedfishSession{id, token, t_.cfg.user});
        t_.tokens.push_back(token);
        const std::string path = t_.sessions + "/" + id;
        res_.set_header("X-Auth-Token", token);
        const std::string first_system = t_.systems.empty() ? "" : t_.systems.front().path;
        // Without a value, the reply goes out with no Location header.
        if (const auto location = session_location(rf_, req_, path, t_.sessions, first_system))
            res_.set_header("Location", *location);
        // Sends the status and the headers set above but no session resource. The token header is
        // therefore what a client has to go by.
        if (rf_.login_without_body || rf_.login_status == 204) {
            res_.status = rf_.login_status;
            return res_.status;
        }
        return reply(rf_.login_status, t_.session_resource(session));
    }

    int logout(const std::string& path) {
        // The Id is what follows the collection's path and its slash. role_of has already made
        // sure that the path lies directly below it.
        const auto it = std::ranges::find(t_.open, path.substr(t_.sessions.size() + 1), &RedfishSession::id);
        if (it == t_.open.end()) return error(404, "ResourceMissingAtURI", {req_.path});
        t_.open.erase(it);
        return reply(rf_.logout_status, message_body());
    }

    // The values a Boot property may take: the resource's own, else its twin's, else the standard ones.
    std::vector<std::string> allowable(const System& system, bool settings, const std::string& key) const {
        const std::string annotation = key + "@Redfish.AllowableValues";
        const std::string own = settings ? system.settings : system.path;
        const std::string twin = settings ? system.path : system.settings;
        for (const std::string& path : {own, twin}) {
            if (path.empty()) continue;
            const json values = member(member(t_.tree.at(path), "Boot"), annotation.c_str());
            // An empty list counts as found: it stops the search and allows no value, instead of
            // falling back to the twin or the standard.
            if (values.is_array()) return strings(values);
        }
        // Three keys reach this point, since check_property handles BootOrder, BootNext and
        // UefiTargetBootSourceOverride itself. Index 2 is thus BootSourceOverrideMode, and the
        // order must match standard_values.
        const auto index = key == "BootSourceOverrideEnabled" ? 0 : key == "BootSourceOverrideTarget" ? 1 : 2;
        return standard_values[index];
    }

    // Refuses one Boot property of a PATCH, as the resource shows its properties.
    std::optional<Refusal> check_property(const System& system, bool settings, const std::string& key,
                                          const json& value) const {
        const json shown_boot = member(t_.tree.at(settings ? system.settings : system.path), "Boot");
        const std::string where = "Boot/" + key;
        // An absent property is reported as unknown even when it is in the writable list; the list
        // and the read-only mode are consulted for properties the resource has.
        if (!shown_boot.contains(key)) return Refusal{400, error_body("PropertyUnknown", {where})};
        if (std::ranges::find(writable, key) == std::end(writable) ||
            (key == "BootSourceOverrideMode" && rf_.mode_read_only))
            return Refusal{400, error_body("PropertyNotWritable", {where})};
        const Refusal not_in_list{400, error_body("PropertyValueNotInList", {shown(value), key})};
        const Refusal wrong_type{400, error_body("PropertyValueTypeError", {shown(value), key})};
        if (key == "BootOrder") {
            if (!value.is_array() || !std::ranges::all_of(value, &json::is_string)) return wrong_type;
            std::vector<std::string> sent = strings(value);
            // The order sent must be a rearrangement of the system's current one, also when the
            // settings object is patched. With "Boot0000" and "Boot0001" in force, the reverse
            // order passes, while leaving one out or naming one twice is refused.
            std::vector<std::string> now = strings(member(member(t_.tree.at(system.path), "Boot"), "BootOrder"));
            std::ranges::sort(sent);
            std::ranges::sort(now);
            if (sent != now) return not_in_list;
        } else if (key == "BootNext" || key == "UefiTargetBootSourceOverride") {
            // Null is accepted and clears the property. A string has to match one of the boot
            // options found in the tree; generated options are not among them.
            if (!value.is_null() && !value.is_string()) return wrong_type;
            if (!value.is_null() && !contains(key == "BootNext" ? system.references : system.device_paths, value))
                return not_in_list;
        } else {
            if (!value.is_string()) return wrong_type;
            if (!contains(allowable(system, settings, key), value)) return not_in_list;
        }
        return std::nullopt;
    }

    // The override that `boot` leaves `shown_boot` with names the device its target needs.
    std::optional<Refusal> check_override(json shown_boot, const json& boot) const {
        // Merges into the by-value copy, so the check sees the state after the PATCH while the
        // tree is unchanged. Sending the target "UefiTarget" alone passes if the resource already
        // holds a device path, and fails if that is null.
        shown_boot.update(boot);
        if (member(shown_boot, "BootSourceOverrideEnabled") == "Disabled") return std::nullopt;
        const json target = member(shown_boot, "BootSourceOverrideTarget");
        if (target == "UefiBootNext" && !member(shown_boot, "BootNext").is_string())
            return Refusal{400, error_body("PropertyMissing", {"Boot/BootNext"})};
        if (target == "UefiTarget" && !member(shown_boot, "UefiTargetBootSourceOverride").is_string())
            return Refusal{400, error_body("PropertyMissing", {"Boot/UefiTargetBootSourceOverride"})};
        return std::nullopt;
    }

    // A PATCH of the system, or of its settings object.
    int patch(System& system, bool settings) {
        const std::string path = settings ? system.settings : system.path;
        const auto etag = t_.etags.find(path);
        // If-Match is judged before the body, so a refused etag is reported even when the body is
        // faulty too. A resource without an etag passes "".
        if (const auto refused = check_if_match(req_, etag == t_.etags.end() ? "" : etag->second, rf_))
            return reply(*refused);
        if (body_.empty()) return error(400, "EmptyJSON");
        for (const auto& [key, value] : body_.items())
            if (key != "Boot")
                return error(400, t_.tree.at(path).contains(key) ? "PropertyNotWritable" : "PropertyUnknown", {key});
        // The key is sure to exist: the body is not empty and the loop has refused other keys. It
        // is copied because the mode may be added to it below.
        json boot = body_["Boot"];
        if (!boot.is_object()) return error(400, "PropertyValueTypeError", {shown(boot), "Boot"});
        const json held = system.settings.empty() ? json::object() : member(t_.tree.at(system.settings), "Boot");
        for (const auto& [key, value] : boot.items()) {
            // A property held by the settings object can be changed only there. Without a settings
            // object held is empty, and the system takes the change itself.
            if (!settings && held.contains(key) && std::ranges::find(writable, key) != std::end(writable))
                return refused_on_system(system, key);
            if (const auto refused = check_property(system, settings, key, value)) return reply(*refused);
        }
        if (const auto refused = check_override(member(t_.tree.at(path), "Boot"), boot)) return reply(*refused);
        // BootOrder alone does not touch the override. With mode_reverts on, a PATCH of just
        // BootNext also writes mode_default into BootSourceOverrideMode, provided the resource has
        // that property.
        const bool carries_override = std::ranges::any_of(boot.items(),
                                                          [](const auto& item) { return item.key() != "BootOrder"; });
        if (rf_.mode_reverts && carries_override && !boot.contains("BootSourceOverrideMode") &&
            member(t_.tree.at(path), "Boot").contains("BootSourceOverrideMode"))
            boot["BootSourceOverrideMode"] = rf_.mode_default;
        return apply(system, settings, path, boot);
    }

    int apply(System& system, bool settings, const std::string& path, const json& boot) {
        // The resource, etags and pending set are saved together, because all three change below
        // and must go back together when values_revert is on.
        const json kept = t_.tree.at(path);
        const auto kept_etags = t_.etags;
        const auto kept_pending = system.pending;
        for (const auto& [key, value] : boot.items()) {
            t_.tree.at(path)["Boot"][key] = value;
            // Marks the property for the next boot. A PATCH of the system itself needs no mark,
            // since it has just changed the values in force.
            if (settings) system.pending.insert(key);
        }
        t_.changed_resource(path);
        if (const auto it = t_.etags.find(path); it != t_.etags.end()) res_.set_header("ETag", it->second);
        // Has to be built before the values are put back, so that the reply and its ETag show the
        // change even when it does not last.
        const int status = settings ? reply(200, message_body("ResetRequired", {system.reset, "ForceRestart"}))
                           : rf_.patch_status == 204 ? reply(204, {})
                                                     : reply(200, t_.show(path));
        if (rf_.values_revert) {
            t_.tree.at(path) = kept;
            t_.etags = kept_etags;
            system.pending = kept_pending;
        }
        return status;
    }

    // A Boot property that the settings object holds, sent to the system.
    int refused_on_system(const System& system, const std::string& key) {
        json refused = error_body("PropertyNotWritable", {"Boot/" + key});
        refused["error"]["@Message.ExtendedInfo"][0]["Resolution"] = "Boot/" + key +
                                                                     " is changed through the settings object " +
                                                                     system.settings + ".";
        if (rf_.name_settings_object) refused["@Redfish.Settings"] = {{"SettingsObject", link(system.settings)}};
        return reply(400, refused);
    }

    // ResetType's allowable values: the action's own, else its ActionInfo's, else the standard ones.
    std::vector<std::string> reset_types(const System& system) const {
        // Reads the stored resource, and an action that carries its own list wins even if that
        // list is empty. The standard values apply when there is neither such a list nor a
        // ResetType parameter in the ActionInfo.
        const json action = member(member(t_.tree.at(system.path), "Actions"), "#ComputerSystem.Reset");
        if (member(action, "ResetType@Redfish.AllowableValues").is_array())
            return strings(action["ResetType@Redfish.AllowableValues"]);
        const auto info = t_.tree.find(system.action_info);
        if (info != t_.tree.end())
            for (const json& parameter : member(info->second, "Parameters"))
                if (member(parameter, "Name") == "ResetType") return strings(member(parameter, "AllowableValues"));
        return standard_resets;
    }

    int reset(System& system) {
        static const std::string action = "ComputerSystem.Reset";
        const json type = member(body_, "ResetType");
        if (type.is_null()) return error(400, "ActionParameterMissing", {action, "ResetType"});
        if (!type.is_string()) return error(400, "ActionParameterValueTypeError", {shown(type), "ResetType", action});
        if (!contains(reset_types(system), type))
            return error(400, "ActionParameterValueNotInList", {shown(type), "ResetType", action});
        // During a transition its end state counts. While a shutdown is under way the system is
        // already off for this purpose, so a second "ForceOff" changes nothing and does not
        // restart the delay.
        const bool on = system.transition ? system.transition->to
                                          : system.power == "On" || system.power == "PoweringOn";
        const std::string t = type.get<std::string>();
        const bool to_on = t == "On" || t == "ForceOn";
        const bool to_off = t == "GracefulShutdown" || t == "ForceOff";
        const bool restart = t == "GracefulRestart" || t == "ForceRestart" || t == "PowerCycle";
        // A restart of a system that is off counts as already done, so it does not power the
        // system on.
        const bool already = (to_on && on) || ((to_off || restart) && !on);
        if (already && rf_.already_status) return reply(already_in(on ? "On" : "Off", rf_));
        // Types outside these groups, such as "Nmi" or "Suspend", get the normal success reply
        // without a power change. So does a request that press_ignored swallows, or one already
        // satisfied when no already_status is set.
        if (!t_.cfg.press_ignored && !already && (to_on || to_off || restart || t == "PushPowerButton")) {
            // The power button turns the current or coming state round; the other types end on
            // unless they are an off request. "ForceRestart" on a running system goes directly to
            // PoweringOn, with no off phase, and boots when it settles.
            const bool to = t == "PushPowerButton" ? !on : !to_off;
            // Replaces a transition still under way, so a "ForceOff" sent during a power-on
            // cancels the boot that would have ended it.
            system.transition = System::Transition{to, now_ + std::chrono::milliseconds(rf_.power_delay_ms)};
            system.power = to ? "PoweringOn" : "PoweringOff";
            // With a delay of 0 the transition is due at once, so the request itself completes it
            // and the next read shows "On" or "Off".
            t_.settle(system, now_);
        }
        return reply(rf_.reset_status, message_body());
    }

    Tree& t_;
    const RedfishConfig& rf_;
    const httplib::Request& req_;
    const json& body_;
    httplib::Response& res_;
    Clock::time_point now_;
    bool logout_ = false;  // the request is a session's DELETE
};

}  // namespace

// Reads the whole tree here, so a missing service root or a file that is not a JSON object makes
// construction throw.
Mockup::Mockup(const Config& config) : tree_(std::make_unique<Tree>(config)) {}
// Defined in this file because unique_ptr needs the complete Tree type to delete it.
Mockup::~Mockup() = default;

// Derives a name from the path's role, method and body without settling power or checking the
// session, so it does not alter the mockup. The call is qualified because this member hides the
// free function of the same name.
std::string Mockup::exchange_name(const httplib::Request& req, const json& body) {
    return redfish_answers::exchange_name(tree_->role_of(normal(req.path)).first, method_of(req), body);
}

int Mockup::answer(const httplib::Request& req, const json& body, httplib::Response& res, Clock::time_point now) {
    res.set_header("OData-Version", "4.0");
    // Comparing with "/redfish/" keeps a path such as "/redfishes" out. These paths are answered
    // with 404 without a session check and without settling any system.
    if (req.path != "/redfish" && !req.path.starts_with("/redfish/")) {
        res.set_content(error_body("ResourceMissingAtURI", {req.path}).dump(), content_type);
        return res.status = 404;
    }
    return Answer(*tree_, req, body, res, now).run();
}

// Reports the live state without needing a session, but not without effect: it settles due
// transitions, which can boot a system and apply its pending settings.
json Mockup::state(Clock::time_point now) {
    json systems = json::array();
    for (System& system : tree_->systems) {
        tree_->settle(system, now);
        json pending = json::object();
        for (const std::string& key : system.pending) pending[key] = tree_->tree.at(system.settings)["Boot"][key];
        systems.push_back({{"@odata.id", system.path},
                           {"power_state", tree_->show(system.path)["PowerState"]},
                           {"boot", member(tree_->tree.at(system.path), "Boot")},
                           {"pending_settings", pending}});
    }
    json state = {{"mockup", tree_->cfg.mockup_dir}, {"systems", systems}};
    // The first system's values are repeated at the top level. With no systems these keys are
    // absent, not null.
    if (!systems.empty()) {
        const json& first = systems[0];
        const json boot = first["boot"];
        state["power_state"] = first["power_state"];
        state["boot_order"] = member(boot, "BootOrder");
        state["boot_override"] = {{"enabled", member(boot, "BootSourceOverrideEnabled")},
                                  {"target", member(boot, "BootSourceOverrideTarget")},
                                  {"mode", member(boot, "BootSourceOverrideMode")},
                                  {"boot_next", member(boot, "BootNext")},
                                  {"uefi_target", member(boot, "UefiTargetBootSourceOverride")}};
        state["pending_settings"] = first["pending_settings"];
    }
    state["redfish_sessions"] = tree_->open.size();
    return state;
}

// Matches the Id the resource shows, not the last part of its path. Null when no system has it;
// systems after the match are not settled by this call.
json Mockup::system(const std::string& id, Clock::time_point now) {
    for (System& system : tree_->systems) {
        tree_->settle(system, now);
        json shown_system = tree_->show(system.path);
        if (member(shown_system, "Id") == id) return shown_system;
    }
    return nullptr;
}

// Judges the first system alone. "PoweringOn" does not count as on, and a mockup without systems
// is off.
bool Mockup::power_on(Clock::time_point now) {
    if (tree_->systems.empty()) return false;
    tree_->settle(tree_->systems.front(), now);
    return tree_->systems.front().power == "On";
}

// Includes the tokens of sessions that have since been logged out, so a token listed here need not
// be valid any more.
std::vector<std::string> Mockup::tokens() const { return tree_->tokens; }

}  // namespace ilosim::mockup_front
