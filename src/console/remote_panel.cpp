// Remote control in the console: its settings for this session, and the last requests.

#include <imgui.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <string>
#include <string_view>

#include "app/command_line.h"
#include "console/console.h"
#include "console/theme.h"
#include "console/widgets.h"

namespace lumivane {
namespace {

// Width in points of the address, allowed-senders and project-folder fields; the port field uses
// the narrower REMOTE_PORT_WIDTH.
constexpr float REMOTE_FIELD_WIDTH = 220.0f;
constexpr float REMOTE_PORT_WIDTH = 80.0f;

// Pushes a text colour, draws wrapped text so long status and error lines break at the window
// edge, then pops the colour so the style stack stays balanced.
void coloured_line(ImU32 colour, const std::string& text) {
    ImGui::PushStyleColor(ImGuiCol_Text, ImGui::ColorConvertU32ToFloat4(colour));
    ImGui::TextWrapped("%s", text.c_str());
    ImGui::PopStyleColor();
}

// Goes through u8string so a non-ASCII folder name lands in the char buffer as UTF-8 bytes rather
// than in the native narrow encoding.
std::string utf8(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

// The inverse of utf8: the buffer's bytes are read as UTF-8. Used for every field, because
// take_remote_option takes its value as a path.
std::filesystem::path path_of(const char* text) {
    const std::string_view view(text);
    return std::filesystem::path(std::u8string(view.begin(), view.end()));
}

// Truncates to N-1 bytes and always terminates; with N = 8 and "abcdefghij", it copies "abcdefg"
// and writes '\0' at index 7.
template <std::size_t N>
void copy_text(std::array<char, N>& buffer, const std::string& text) {
    const std::size_t n = std::min(text.size(), N - 1);
    std::copy_n(text.begin(), n, buffer.begin());
    buffer[n] = '\0';
}

// Loads the current options into the draft's fixed buffers. Senders {"a", "b"} join as "a, b", and
// a missing project folder gives an empty field. Setting filled stops draw_remote_settings from
// refilling, so edits survive across frames.
void fill_draft(RemoteDraft& draft, const RemoteOptions& options) {
    draft.enabled = options.enabled;
    copy_text(draft.address, options.settings.listen_address);
    copy_text(draft.port, std::to_string(options.settings.port));
    std::string allowed;
    for (const std::string& sender : options.settings.allowed_senders)
        allowed += (allowed.empty() ? "" : ", ") + sender;
    copy_text(draft.allowed, allowed);
    copy_text(draft.folder, options.project_folder ? utf8(*options.project_folder) : std::string());
    draft.filled = true;
}

// The draft as options, through the same rules as the command line.
Result<RemoteOptions> options_of(const RemoteDraft& draft) {
    // Starts from a default RemoteOptions and feeds each field through take_remote_option under
    // its command-line name; the first failure's message is returned as the error.
    RemoteOptions options;
    for (const auto& [option, value] : {std::pair{"--osc-listen", draft.address.data()},
                                        std::pair{"--osc-port", draft.port.data()}}) {
        const Status taken = take_remote_option(options, option, path_of(value));
        if (!taken)
            return make_error(taken.error());
    }
    std::string allowed = draft.allowed.data();
    // Any comma or space ends a sender. For "a, b": at 0 gives "a"; at 2 gives an empty token,
    // which is skipped; at 3 gives "b" and the loop ends.
    for (std::size_t at = 0; at < allowed.size();) {
        std::size_t end = allowed.find_first_of(", ", at);
        if (end == std::string::npos)
            end = allowed.size();
        if (end > at) {
            const Status taken = take_remote_option(options, "--osc-allow",
                                                    path_of(allowed.substr(at, end - at).c_str()));
            if (!taken)
                return make_error(taken.error());
        }
        // Steps past the separator; when end is the string's size, at passes it and the loop
        // stops.
        at = end + 1;
    }
    // An empty folder field leaves project_folder unset.
    if (draft.folder[0] != '\0')
        options.project_folder = path_of(draft.folder.data());
    // Reached only when every field parsed, so an invalid draft is refused even with listening
    // unchecked.
    options.enabled = draft.enabled;
    return options;
}

}  // namespace

// The draft lives with the caller across frames and is filled once from the app's options. Edits
// change nothing in the app until Apply, which either hands the parse error to set_status or asks
// for configure_remote with the new options.
void draw_remote_settings(const App& app, AppRequests& asks, RemoteDraft& draft) {
    if (!draft.filled)
        fill_draft(draft, app.remote.options);
    coloured_line(GREY_TEXT,
                  "OSC over UDP and TCP. 127.0.0.1 accepts only this computer; 0.0.0.0 accepts "
                  "every network this "
                  "computer is on.");
    widget::checkbox("Listen for remote control", &draft.enabled);
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted("Address");
    ImGui::SameLine();
    ImGui::SetNextItemWidth(REMOTE_FIELD_WIDTH);
    widget::input_text("##remote address", draft.address.data(), draft.address.size());
    ImGui::SameLine();
    ImGui::TextUnformatted("Port");
    ImGui::SameLine();
    ImGui::SetNextItemWidth(REMOTE_PORT_WIDTH);
    widget::input_text("##remote port", draft.port.data(), draft.port.size(),
                       ImGuiInputTextFlags_CharsDecimal);
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted("Allowed senders");
    ImGui::SameLine();
    ImGui::SetNextItemWidth(REMOTE_FIELD_WIDTH);
    widget::input_text("##remote allowed", draft.allowed.data(), draft.allowed.size());
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted("Project folder");
    ImGui::SameLine();
    ImGui::SetNextItemWidth(REMOTE_FIELD_WIDTH);
    widget::input_text("##remote folder", draft.folder.data(), draft.folder.size());
    if (widget::button("Apply remote control")) {
        auto options = options_of(draft);
        if (!options)
            asks.ask(&App::set_status, options.error(), true);
        else
            asks.ask(&App::configure_remote, std::move(options).value());
    }
    // A running listener shows its status line; otherwise a stored error is shown, and with
    // neither, nothing is drawn.
    if (app.remote.running)
        coloured_line(GREY_TEXT, remote_status_line(app.remote));
    else if (app.remote.error)
        coloured_line(ERROR_TEXT, *app.remote.error);
}

void draw_remote_requests(const App& app) {
    // The block is hidden only when the listener is off and no requests are stored.
    if (!app.remote.running && app.remote.recent.empty())
        return;
    ImGui::Spacing();
    ImGui::TextUnformatted(app.remote.running ? remote_status_line(app.remote).c_str()
                                              : "Remote control is off.");
    // Walks recent from back to front, so the last stored entry is listed first.
    for (auto entry = app.remote.recent.rbegin(); entry != app.remote.recent.rend(); ++entry) {
        // A failed request has its error appended after a separator and is drawn in ERROR_TEXT.
        const std::string line = entry->sender + "  " + entry->request +
                                 (entry->error ? "  \xe2\x80\x94 " + *entry->error : "");
        coloured_line(entry->error ? ERROR_TEXT : GREY_TEXT, line);
    }
}

}  // namespace lumivane
