#pragma once
// Remote control as the App sees it: the operator's choices (off until enabled, loopback by
// default), what the console shows while it runs, and the address space under /lumivane/ that the
// requests, the status query and discovery share.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "remote/osc.h"
#include "remote/oscquery.h"
#include "remote/remote_server.h"

namespace lumivane {

inline constexpr std::string_view REMOTE_ROOT = "/lumivane";
inline constexpr std::size_t REMOTE_LOG_LIMIT = 20;

// What the operator chose, on the command line or in the Settings tab.
struct RemoteOptions {
    bool enabled = false;
    RemoteSettings settings;
    // Projects may be opened from the network only from inside this folder; none refuses all.
    std::optional<std::filesystem::path> project_folder;
};

// One handled message or refused packet, for the Info tab.
struct RemoteLogEntry {
    std::string sender;
    std::string request;
    std::optional<std::string> error;
};

// Remote control's state on the interface thread.
struct RemoteControl {
    RemoteOptions options;
    bool running = false;
    std::uint16_t port = 0;            // the port listened on while running
    std::uint16_t query_port = 0;      // discovery over HTTP, 0 while it does not run
    std::optional<std::string> error;  // why it could not start
    std::optional<std::string> last_sender;
    std::deque<RemoteLogEntry> recent;  // newest last, at most REMOTE_LOG_LIMIT
    std::uint64_t applied_messages = 0;
};

// The console's status line while remote control runs: "Remote control on 127.0.0.1:9000 ·
// discovery on port 9001 · last sender 127.0.0.1:50123".
std::string remote_status_line(const RemoteControl& remote);

// A message as one line of text: its address and arguments.
std::string describe_message(const osc::Message& message);

}  // namespace lumivane
