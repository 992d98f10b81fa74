/*
 * Serves OSCQuery discovery over HTTP from a list of RemoteNode entries. oscquery_json rebuilds
 * the requested part of the address tree on each call, node_json recursing one path segment at a
 * time. OscQueryServer keeps the list as a shared snapshot that publish replaces and each request
 * reads under the same mutex. start binds and then listens on its own thread, which the destructor
 * stops and joins.
 */
#include "remote/oscquery.h"

#include <set>

#include <nlohmann/json.hpp>

// Two workers are plenty for discovery; the library's default pool is larger than the machine.
#define CPPHTTPLIB_THREAD_POOL_COUNT 2
#include <httplib.h>

namespace lumivane {
namespace {

using nlohmann::json;

// OSCQuery's ACCESS values.
constexpr int NO_VALUE = 0;
constexpr int READ_ONLY = 1;
constexpr int WRITE_ONLY = 2;

// Blob, time tag and Nil have no JSON form here and come out as null.
json value_json(const osc::Argument& argument) {
    if (const auto* i = std::get_if<std::int32_t>(&argument))
        return *i;
    if (const auto* f = std::get_if<float>(&argument))
        return *f;
    if (const auto* s = std::get_if<std::string>(&argument))
        return *s;
    if (const auto* b = std::get_if<bool>(&argument))
        return *b;
    if (const auto* h = std::get_if<std::int64_t>(&argument))
        return *h;
    if (const auto* d = std::get_if<double>(&argument))
        return *d;
    return nullptr;
}

void add_method(json& j, const RemoteNode& node) {
    // ACCESS is a bit set: readable gives 1, writable 2, both 3, neither 0.
    j["ACCESS"] = (node.readable ? READ_ONLY : NO_VALUE) | (node.writable ? WRITE_ONLY : NO_VALUE);
    j["DESCRIPTION"] = node.description;
    // A node with no type string gets only ACCESS and DESCRIPTION.
    if (node.type.empty())
        return;
    j["TYPE"] = node.type;
    if (node.readable) {
        json values = json::array();
        for (const osc::Argument& argument : node.value)
            values.push_back(value_json(argument));
        j["VALUE"] = values;
    }
    // One RANGE entry per type character, all alike: MIN and MAX when a range is set, else VALS,
    // else null; left out entirely when the node has neither.
    json ranges = json::array();
    for (std::size_t k = 0; k < node.type.size(); ++k) {
        if (node.range)
            ranges.push_back({{"MIN", node.range->first}, {"MAX", node.range->second}});
        else if (!node.choices.empty())
            ranges.push_back({{"VALS", node.choices}});
        else
            ranges.push_back(nullptr);
    }
    if (node.range || !node.choices.empty())
        j["RANGE"] = ranges;
}

// Each level scans the whole node list again to find the method at path and its children.
json node_json(const std::vector<RemoteNode>& nodes, const std::string& path) {
    json j;
    j["FULL_PATH"] = path;
    // The root is its own prefix, so "/a" counts as a child of "/".
    const std::string prefix = path == "/" ? "/" : path + "/";
    std::set<std::string> children;
    bool method = false;
    for (const RemoteNode& node : nodes) {
        if (node.path == path) {
            add_method(j, node);
            method = true;
        } else if (node.path.starts_with(prefix)) {
            const std::string rest = node.path.substr(prefix.size());
            // Only the next segment is a child: "/a/b" and "/a/b/c" under "/a" both give "b",
            // which the set keeps once and in sorted order.
            children.insert(rest.substr(0, rest.find('/')));
        }
    }
    // A path with no node of its own, only nodes below it, is a container with ACCESS 0.
    if (!method)
        j["ACCESS"] = NO_VALUE;
    if (!children.empty()) {
        json contents = json::object();
        for (const std::string& child : children)
            contents[child] = node_json(nodes, prefix + child);
        j["CONTENTS"] = contents;
    }
    return j;
}

}  // namespace

std::optional<std::string> oscquery_json(const std::vector<RemoteNode>& nodes,
                                         std::string_view path) {
    // Trailing slashes are trimmed, "/a//" becoming "/a", but a lone "/" stays as the root.
    std::string wanted(path);
    while (wanted.size() > 1 && wanted.back() == '/')
        wanted.pop_back();
    if (wanted.empty() || wanted.front() != '/')
        return std::nullopt;
    const std::string prefix = wanted == "/" ? "/" : wanted + "/";
    // The path must be a node or lie above one; for the root any path starting with '/' counts.
    const bool exists = std::any_of(nodes.begin(), nodes.end(), [&](const RemoteNode& n) {
        return n.path == wanted || n.path.starts_with(prefix);
    });
    if (!exists)
        return std::nullopt;
    return node_json(nodes, wanted).dump();
}

std::string oscquery_host_info(std::string_view name, std::uint16_t osc_port) {
    const json info = {{"NAME", std::string(name)},
                       {"OSC_PORT", osc_port},
                       {"OSC_TRANSPORT", "UDP"},
                       {"EXTENSIONS",
                        {{"ACCESS", true},
                         {"VALUE", true},
                         {"RANGE", true},
                         {"DESCRIPTION", true},
                         {"TYPE", true},
                         {"LISTEN", false},
                         {"PATH_CHANGED", false}}}};
    return info.dump();
}

struct OscQueryServer::Http {
    httplib::Server server;
};

Result<std::unique_ptr<OscQueryServer>> OscQueryServer::start(const std::string& address,
                                                              std::uint16_t port,
                                                              std::uint16_t osc_port) {
    std::unique_ptr<OscQueryServer> query(new OscQueryServer());
    query->osc_port_ = osc_port;
    query->nodes_ = std::make_shared<const std::vector<RemoteNode>>();
    query->http_ = std::make_unique<Http>();
    // The handler keeps a raw pointer; the destructor stops the server and joins its thread before
    // the object goes.
    OscQueryServer* self = query.get();
    query->http_->server.Get(
        ".*", [self](const httplib::Request& request, httplib::Response& response) {
            if (request.has_param("HOST_INFO")) {
                response.set_content(oscquery_host_info("Lumivane", self->osc_port_),
                                     "application/json");
                return;
            }
            std::shared_ptr<const std::vector<RemoteNode>> nodes;
            {
                const std::lock_guard lock(self->mutex_);
                nodes = self->nodes_;
            }
            // Built outside the lock from the copied pointer; a concurrent publish only replaces
            // nodes_, and this copy keeps the old list alive.
            const auto body = oscquery_json(*nodes, request.path);
            if (!body) {
                response.status = 404;
                response.set_content("No such path.", "text/plain");
                return;
            }
            response.set_content(*body, "application/json");
        });
    // Port 0 lets the system choose a free port; port_ records the one actually bound.
    const int bound = port == 0 ? query->http_->server.bind_to_any_port(address)
                                : (query->http_->server.bind_to_port(address, port) ? port : -1);
    if (bound <= 0)
        return make_error("Could not serve discovery on " + address + ":" + std::to_string(port) +
                          ".");
    query->port_ = static_cast<std::uint16_t>(bound);
    query->thread_ = std::thread([self] { self->http_->server.listen_after_bind(); });
    return query;
}

OscQueryServer::~OscQueryServer() {
    http_->server.stop();
    if (thread_.joinable())
        thread_.join();
}

void OscQueryServer::publish(std::vector<RemoteNode> nodes) {
    auto snapshot = std::make_shared<const std::vector<RemoteNode>>(std::move(nodes));
    const std::lock_guard lock(mutex_);
    nodes_ = std::move(snapshot);
}

}  // namespace lumivane
