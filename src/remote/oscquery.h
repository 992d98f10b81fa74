#pragma once
// Discovery over HTTP: the address space as OSCQuery's JSON tree (types, access, ranges, current
// values) and HOST_INFO, served on a thread of its own from the latest snapshot the interface
// thread published. The server owns its thread and joins it when destroyed.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "base/result.h"
#include "remote/osc.h"

namespace lumivane {

// One method of the address space: its full path, the OSC type tags it takes, whether it can be
// read (its value) and written, its numeric range or fixed choices, and a description.
struct RemoteNode {
    std::string path;
    std::string type;
    bool readable = false;
    bool writable = false;
    std::optional<std::pair<float, float>> range;
    std::vector<std::string> choices;  // for a string argument with fixed values
    std::vector<osc::Argument> value;
    std::string description;
};

// The JSON node for `path` ("/" for the root) with everything below it; none when the space holds
// no such path.
std::optional<std::string> oscquery_json(const std::vector<RemoteNode>& nodes,
                                         std::string_view path);

// HOST_INFO: the name, the OSC port and transports, and the extensions answered.
std::string oscquery_host_info(std::string_view name, std::uint16_t osc_port);

class OscQueryServer {
  public:
    // Listens for HTTP on the address and port (0: any free port); a port in use gives a one-line
    // error.
    static Result<std::unique_ptr<OscQueryServer>> start(const std::string& address,
                                                         std::uint16_t port,
                                                         std::uint16_t osc_port);
    ~OscQueryServer();
    OscQueryServer(const OscQueryServer&) = delete;
    OscQueryServer& operator=(const OscQueryServer&) = delete;

    std::uint16_t port() const { return port_; }
    // Interface thread: the address space as it is now.
    void publish(std::vector<RemoteNode> nodes);

  private:
    struct Http;
    OscQueryServer() = default;

    std::uint16_t port_ = 0;
    std::uint16_t osc_port_ = 0;
    std::mutex mutex_;
    std::shared_ptr<const std::vector<RemoteNode>> nodes_;
    std::unique_ptr<Http> http_;
    std::thread thread_;
};

}  // namespace lumivane
