// The Linux back end of the native desktop, over XCB: RandR 1.5 monitors for displays, EWMH
// and ICCCM properties for the program's own windows, XShape for click-through.
// XCB rather than Xlib because its errors arrive per request instead of through a process-wide
// handler (which the toolkit's own X connection already owns).

#include <unistd.h>
#include <xcb/randr.h>
#include <xcb/shape.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/x11/x11_desktop.h"

#include "platform/edid.h"
#include "platform/x11/x11_capture.h"
#include "platform/x11/x11_xcb_reply.h"

namespace lumivane {

namespace {

// WM_NORMAL_HINTS layout (ICCCM 4.1.2.3): flags then 17 CARD32 fields.
constexpr std::uint32_t HINT_US_POSITION = 1;
constexpr std::uint32_t HINT_US_SIZE = 2;
constexpr std::uint32_t HINT_P_MIN_SIZE = 16;
constexpr std::uint32_t HINT_P_MAX_SIZE = 32;
constexpr std::size_t SIZE_HINT_FIELDS = 18;

// WM_HINTS layout (ICCCM 4.1.2.4): flags then 8 CARD32 fields, the first being `input`.
constexpr std::uint32_t WM_HINT_INPUT = 1;
constexpr std::size_t WM_HINT_FIELDS = 9;

constexpr std::uint32_t NET_WM_STATE_REMOVE = 0;
constexpr std::uint32_t NET_WM_STATE_ADD = 1;
constexpr std::uint32_t EWMH_SOURCE_APPLICATION = 1;

// Upper bound on a window's list of atoms (states, protocols) read in one request.
constexpr std::uint32_t MAX_ATOM_LIST = 64;

// What this connection hears of the program's own windows: destruction, reparenting,
// movement and property changes.
constexpr std::uint32_t WATCH_EVENTS =
    XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_PROPERTY_CHANGE;

// Upper bound on the window manager's client list read in one request (in windows).
constexpr std::uint32_t MAX_CLIENT_LIST = 65536;

struct Atoms {
    xcb_atom_t net_wm_name = XCB_ATOM_NONE;
    xcb_atom_t utf8_string = XCB_ATOM_NONE;
    xcb_atom_t net_wm_pid = XCB_ATOM_NONE;
    xcb_atom_t net_wm_state = XCB_ATOM_NONE;
    xcb_atom_t net_wm_state_above = XCB_ATOM_NONE;
    xcb_atom_t net_supporting_wm_check = XCB_ATOM_NONE;
    xcb_atom_t edid = XCB_ATOM_NONE;
    xcb_atom_t net_client_list = XCB_ATOM_NONE;
    xcb_atom_t capture_excluded = XCB_ATOM_NONE;
    xcb_atom_t net_workarea = XCB_ATOM_NONE;
    xcb_atom_t wm_protocols = XCB_ATOM_NONE;
    xcb_atom_t wm_take_focus = XCB_ATOM_NONE;
    xcb_atom_t net_wm_user_time = XCB_ATOM_NONE;
    xcb_atom_t net_wm_state_skip_taskbar = XCB_ATOM_NONE;
    xcb_atom_t net_wm_state_skip_pager = XCB_ATOM_NONE;
};

Atoms intern_atoms(xcb_connection_t* connection) {
    Atoms atoms;
    const std::array<std::pair<xcb_atom_t*, const char*>, 15> names = {{
        {&atoms.net_wm_name, "_NET_WM_NAME"},
        {&atoms.utf8_string, "UTF8_STRING"},
        {&atoms.net_wm_pid, "_NET_WM_PID"},
        {&atoms.net_wm_state, "_NET_WM_STATE"},
        {&atoms.net_wm_state_above, "_NET_WM_STATE_ABOVE"},
        {&atoms.net_supporting_wm_check, "_NET_SUPPORTING_WM_CHECK"},
        {&atoms.edid, "EDID"},
        {&atoms.net_client_list, "_NET_CLIENT_LIST"},
        {&atoms.capture_excluded, CAPTURE_EXCLUDED_PROPERTY},
        {&atoms.net_workarea, "_NET_WORKAREA"},
        {&atoms.wm_protocols, "WM_PROTOCOLS"},
        {&atoms.wm_take_focus, "WM_TAKE_FOCUS"},
        {&atoms.net_wm_user_time, "_NET_WM_USER_TIME"},
        {&atoms.net_wm_state_skip_taskbar, "_NET_WM_STATE_SKIP_TASKBAR"},
        {&atoms.net_wm_state_skip_pager, "_NET_WM_STATE_SKIP_PAGER"},
    }};
    std::array<xcb_intern_atom_cookie_t, names.size()> cookies{};
    for (std::size_t i = 0; i < names.size(); ++i) {
        cookies[i] =
            xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(std::strlen(names[i].second)),
                            names[i].second);
    }
    for (std::size_t i = 0; i < names.size(); ++i) {
        auto reply = own(xcb_intern_atom_reply(connection, cookies[i], nullptr));
        *names[i].first = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    }
    return atoms;
}

bool overlaps(const PixelRect& a, const PixelRect& b) {
    return a.left < b.left + b.width && b.left < a.left + a.width && a.top < b.top + b.height &&
           b.top < a.top + a.height;
}

std::string property_text(const xcb_get_property_reply_t* reply) {
    if (!reply || reply->format != 8)
        return {};
    const auto* bytes = static_cast<const char*>(xcb_get_property_value(reply));
    return std::string(bytes, static_cast<std::size_t>(xcb_get_property_value_length(reply)));
}

class X11Desktop final : public Desktop {
  public:
    X11Desktop(xcb_connection_t* connection, xcb_window_t root)
        : connection_(connection), root_(root), atoms_(intern_atoms(connection)) {}
    ~X11Desktop() override { xcb_disconnect(connection_); }
    X11Desktop(const X11Desktop&) = delete;
    X11Desktop& operator=(const X11Desktop&) = delete;

    Result<std::vector<DisplayInfo>> enumerate_displays() override;
    std::uint32_t process_id() const override { return static_cast<std::uint32_t>(getpid()); }
    std::optional<NativeWindow> find_own_window(std::string_view title) override;
    Result<PixelRect> window_rect(NativeWindow window) override;
    Status set_window_rect(NativeWindow window, const PixelRect& rect, bool topmost) override;
    Result<MonitorHandle> window_monitor(NativeWindow window) override;
    Status set_click_through(NativeWindow window) override;
    Result<bool> window_shown(NativeWindow window) override;
    Status make_overlay(NativeWindow window) override;
    Status show_overlay(NativeWindow window, const PixelRect& rect,
                        std::optional<NativeWindow> below) override;
    Result<DisplayAffinity> display_affinity(NativeWindow window) override;
    Status set_display_affinity(NativeWindow window, DisplayAffinity affinity) override;
    Result<PixelRect> work_area(MonitorHandle monitor) override;
    Status set_owner(NativeWindow window, NativeWindow owner) override;

  private:
    // A window found by title, watched for destruction, renaming and movement so that the
    // per-frame lookups cost no round trip while nothing changes.
    struct WatchedWindow {
        xcb_window_t window = XCB_WINDOW_NONE;
        std::optional<PixelRect> rect;  // none once the window moved or was never read
    };

    void drain_events();
    void forget(xcb_window_t window);
    WatchedWindow* watched(xcb_window_t window);
    std::vector<xcb_window_t> top_level_windows();
    void index_own_windows();
    bool owned_by_this_process(const xcb_get_property_reply_t* pid_reply) const;
    Result<PixelRect> read_rect(xcb_window_t window);
    bool window_manager_running();
    void set_size_hints(xcb_window_t window, const PixelRect& rect);
    std::vector<xcb_atom_t> read_atoms(xcb_window_t window, xcb_atom_t property);
    void change_net_wm_state(xcb_window_t window, std::uint32_t action,
                             std::initializer_list<xcb_atom_t> states);
    void make_always_on_top(xcb_window_t window);
    bool clear_input_shape(xcb_window_t window);
    void refuse_focus(xcb_window_t window);
    Status check_overlay(xcb_window_t window);
    xcb_window_t top_level(xcb_window_t window);
    bool overlay_in_place(xcb_window_t window, const PixelRect& rect, xcb_window_t partner);
    Result<std::vector<DisplayInfo>> monitors(bool with_names);

    xcb_connection_t* connection_;
    xcb_window_t root_;
    Atoms atoms_;
    std::map<std::string, WatchedWindow, std::less<>> windows_by_title_;
    std::set<xcb_window_t> click_through_;  // windows made click-through, until destroyed
};

void X11Desktop::forget(xcb_window_t window) {
    std::erase_if(windows_by_title_,
                  [window](const auto& entry) { return entry.second.window == window; });
}

X11Desktop::WatchedWindow* X11Desktop::watched(xcb_window_t window) {
    for (auto& [title, entry] : windows_by_title_) {
        if (entry.window == window)
            return &entry;
    }
    return nullptr;
}

void X11Desktop::drain_events() {
    while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
        switch (event->response_type & 0x7F) {
            case XCB_DESTROY_NOTIFY: {
                const xcb_window_t window =
                    reinterpret_cast<xcb_destroy_notify_event_t*>(event)->window;
                forget(window);
                click_through_.erase(window);
                break;
            }
            case XCB_PROPERTY_NOTIFY: {
                const auto* notify = reinterpret_cast<xcb_property_notify_event_t*>(event);
                if (notify->atom == atoms_.net_wm_name || notify->atom == XCB_ATOM_WM_NAME ||
                    notify->atom == atoms_.net_wm_pid) {
                    forget(notify->window);
                }
                break;
            }
            case XCB_CONFIGURE_NOTIFY:
                if (auto* entry =
                        watched(reinterpret_cast<xcb_configure_notify_event_t*>(event)->window)) {
                    entry->rect.reset();
                }
                break;
            case XCB_REPARENT_NOTIFY: {
                const xcb_window_t window =
                    reinterpret_cast<xcb_reparent_notify_event_t*>(event)->window;
                if (auto* entry = watched(window))
                    entry->rect.reset();
                // A window manager copies the input shape onto its frame only when told of a
                // change after it took the window on, which the reparenting shows: the same
                // empty shape is set again so that the frame lets the pointer through too.
                if (click_through_.contains(window))
                    clear_input_shape(window);
                break;
            }
            default:
                break;
        }
        std::free(event);
    }
}

// Top-level windows: the root's children (unmanaged, withdrawn or not yet managed windows)
// and the window manager's client list (managed windows, reparented into frames).
std::vector<xcb_window_t> X11Desktop::top_level_windows() {
    auto tree_cookie = xcb_query_tree(connection_, root_);
    auto clients_cookie = xcb_get_property(connection_, 0, root_, atoms_.net_client_list,
                                           XCB_ATOM_WINDOW, 0, MAX_CLIENT_LIST);
    std::vector<xcb_window_t> windows;
    if (auto tree = own(xcb_query_tree_reply(connection_, tree_cookie, nullptr))) {
        const xcb_window_t* children = xcb_query_tree_children(tree.get());
        windows.assign(children, children + xcb_query_tree_children_length(tree.get()));
    }
    if (auto clients = own(xcb_get_property_reply(connection_, clients_cookie, nullptr));
        clients && clients->format == 32) {
        const auto* list = static_cast<const xcb_window_t*>(xcb_get_property_value(clients.get()));
        windows.insert(windows.end(), list,
                       list + xcb_get_property_value_length(clients.get()) / 4);
    }
    std::sort(windows.begin(), windows.end());
    windows.erase(std::unique(windows.begin(), windows.end()), windows.end());
    return windows;
}

bool X11Desktop::owned_by_this_process(const xcb_get_property_reply_t* pid_reply) const {
    return pid_reply && pid_reply->format == 32 && xcb_get_property_value_length(pid_reply) == 4 &&
           *static_cast<const std::uint32_t*>(xcb_get_property_value(pid_reply)) == process_id();
}

// One search serves every lookup: each window of this process is watched and indexed by title.
// Every phase sends all its requests before awaiting the first reply.
void X11Desktop::index_own_windows() {
    const std::vector<xcb_window_t> windows = top_level_windows();
    std::vector<xcb_get_property_cookie_t> pid_cookies;
    pid_cookies.reserve(windows.size());
    for (xcb_window_t window : windows) {
        pid_cookies.push_back(
            xcb_get_property(connection_, 0, window, atoms_.net_wm_pid, XCB_ATOM_CARDINAL, 0, 1));
    }
    std::vector<xcb_window_t> own_windows;
    for (std::size_t i = 0; i < windows.size(); ++i) {
        auto pid_reply = own(xcb_get_property_reply(connection_, pid_cookies[i], nullptr));
        if (owned_by_this_process(pid_reply.get()) && !watched(windows[i]))
            own_windows.push_back(windows[i]);
    }

    // Watching starts before the title is read, so any later change arrives as an event.
    struct Pending {
        xcb_void_cookie_t watch;
        xcb_get_property_cookie_t pid, net_name, name;
    };
    std::vector<Pending> pending;
    pending.reserve(own_windows.size());
    for (xcb_window_t window : own_windows) {
        pending.push_back(
            {xcb_change_window_attributes_checked(connection_, window, XCB_CW_EVENT_MASK,
                                                  &WATCH_EVENTS),
             xcb_get_property(connection_, 0, window, atoms_.net_wm_pid, XCB_ATOM_CARDINAL, 0, 1),
             xcb_get_property(connection_, 0, window, atoms_.net_wm_name, atoms_.utf8_string, 0,
                              1024),
             xcb_get_property(connection_, 0, window, XCB_ATOM_WM_NAME, XCB_ATOM_ANY, 0, 1024)});
    }
    for (std::size_t i = 0; i < own_windows.size(); ++i) {
        xcb_generic_error_t* error = xcb_request_check(connection_, pending[i].watch);
        std::free(error);
        auto pid_reply = own(xcb_get_property_reply(connection_, pending[i].pid, nullptr));
        auto net_name = own(xcb_get_property_reply(connection_, pending[i].net_name, nullptr));
        auto name = own(xcb_get_property_reply(connection_, pending[i].name, nullptr));
        if (error || !owned_by_this_process(pid_reply.get()))
            continue;
        std::string title = net_name && net_name->type == atoms_.utf8_string
                                ? property_text(net_name.get())
                                : property_text(name.get());
        if (!title.empty())
            windows_by_title_.try_emplace(std::move(title),
                                          WatchedWindow{own_windows[i], std::nullopt});
    }
}

std::optional<NativeWindow> X11Desktop::find_own_window(std::string_view title) {
    drain_events();
    auto it = windows_by_title_.find(title);
    if (it == windows_by_title_.end()) {
        index_own_windows();
        drain_events();
        it = windows_by_title_.find(title);
    }
    if (it == windows_by_title_.end())
        return std::nullopt;
    return NativeWindow{it->second.window};
}

Result<PixelRect> X11Desktop::read_rect(xcb_window_t window) {
    auto translate_cookie = xcb_translate_coordinates(connection_, window, root_, 0, 0);
    auto geometry_cookie = xcb_get_geometry(connection_, window);
    auto translated = own(xcb_translate_coordinates_reply(connection_, translate_cookie, nullptr));
    auto geometry = own(xcb_get_geometry_reply(connection_, geometry_cookie, nullptr));
    if (!translated || !geometry)
        return make_error("The window no longer exists.");
    return PixelRect{translated->dst_x, translated->dst_y, geometry->width, geometry->height};
}

Result<PixelRect> X11Desktop::window_rect(NativeWindow window) {
    drain_events();
    const auto id = static_cast<xcb_window_t>(window.value);
    WatchedWindow* entry = watched(id);
    if (entry && entry->rect)
        return *entry->rect;
    auto rect = read_rect(id);
    if (!rect) {
        forget(id);
        return rect;
    }
    if (entry)
        entry->rect = rect.value();
    return rect;
}

bool X11Desktop::window_manager_running() {
    auto reply = own(xcb_get_property_reply(
        connection_,
        xcb_get_property(connection_, 0, root_, atoms_.net_supporting_wm_check, XCB_ATOM_WINDOW, 0,
                         1),
        nullptr));
    return reply && xcb_get_property_value_length(reply.get()) == 4;
}

// A window that may not be resized carries its size as both minimum and maximum; those move
// with it, and the position is marked as the program's own so the window manager keeps it.
void X11Desktop::set_size_hints(xcb_window_t window, const PixelRect& rect) {
    std::array<std::uint32_t, SIZE_HINT_FIELDS> hints{};
    auto reply = own(
        xcb_get_property_reply(connection_,
                               xcb_get_property(connection_, 0, window, XCB_ATOM_WM_NORMAL_HINTS,
                                                XCB_ATOM_WM_SIZE_HINTS, 0, SIZE_HINT_FIELDS),
                               nullptr));
    if (reply && reply->format == 32) {
        const auto count =
            std::min<std::size_t>(SIZE_HINT_FIELDS, xcb_get_property_value_length(reply.get()) / 4);
        std::memcpy(hints.data(), xcb_get_property_value(reply.get()), count * 4);
    }
    hints[0] |= HINT_US_POSITION | HINT_US_SIZE;
    hints[1] = static_cast<std::uint32_t>(rect.left);
    hints[2] = static_cast<std::uint32_t>(rect.top);
    hints[3] = static_cast<std::uint32_t>(rect.width);
    hints[4] = static_cast<std::uint32_t>(rect.height);
    if (hints[0] & HINT_P_MIN_SIZE) {
        hints[5] = static_cast<std::uint32_t>(rect.width);
        hints[6] = static_cast<std::uint32_t>(rect.height);
    }
    if (hints[0] & HINT_P_MAX_SIZE) {
        hints[7] = static_cast<std::uint32_t>(rect.width);
        hints[8] = static_cast<std::uint32_t>(rect.height);
    }
    xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_NORMAL_HINTS,
                        XCB_ATOM_WM_SIZE_HINTS, 32, SIZE_HINT_FIELDS, hints.data());
}

std::vector<xcb_atom_t> X11Desktop::read_atoms(xcb_window_t window, xcb_atom_t property) {
    auto reply = own(xcb_get_property_reply(
        connection_,
        xcb_get_property(connection_, 0, window, property, XCB_ATOM_ATOM, 0, MAX_ATOM_LIST),
        nullptr));
    if (!reply || reply->format != 32)
        return {};
    const auto* values = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply.get()));
    return {values, values + xcb_get_property_value_length(reply.get()) / 4};
}

// Adds or removes up to two _NET_WM_STATE atoms.
void X11Desktop::change_net_wm_state(xcb_window_t window, std::uint32_t action,
                                     std::initializer_list<xcb_atom_t> states) {
    auto attributes = own(xcb_get_window_attributes_reply(
        connection_, xcb_get_window_attributes(connection_, window), nullptr));
    if (attributes && attributes->map_state == XCB_MAP_STATE_UNMAPPED) {
        // EWMH: a window not yet managed states its wishes in the property, which the window
        // manager reads when it takes the window on. It may be taking it on right now, having
        // read the property already, so the message below is sent as well: a window manager
        // ignores it for a window it does not manage and applies it to one it has just managed.
        std::vector<xcb_atom_t> atoms = read_atoms(window, atoms_.net_wm_state);
        for (xcb_atom_t state : states) {
            std::erase(atoms, state);
            if (action == NET_WM_STATE_ADD)
                atoms.push_back(state);
        }
        xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, window, atoms_.net_wm_state,
                            XCB_ATOM_ATOM, 32, static_cast<std::uint32_t>(atoms.size()),
                            atoms.data());
    }
    // A managed window's state belongs to the window manager, so the change is asked of it.
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = window;
    message.type = atoms_.net_wm_state;
    message.data.data32[0] = action;
    std::size_t field = 1;
    for (xcb_atom_t state : states)
        message.data.data32[field++] = state;
    message.data.data32[3] = EWMH_SOURCE_APPLICATION;
    xcb_send_event(connection_, 0, root_,
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&message));
}

void X11Desktop::make_always_on_top(xcb_window_t window) {
    if (!window_manager_running()) {
        const std::uint32_t above = XCB_STACK_MODE_ABOVE;
        xcb_configure_window(connection_, window, XCB_CONFIG_WINDOW_STACK_MODE, &above);
        return;
    }
    change_net_wm_state(window, NET_WM_STATE_ADD, {atoms_.net_wm_state_above});
}

Status X11Desktop::set_window_rect(NativeWindow window, const PixelRect& rect, bool topmost) {
    drain_events();
    const auto id = static_cast<xcb_window_t>(window.value);
    if (rect.width <= 0 || rect.height <= 0)
        return make_error("A window needs a positive size.");
    set_size_hints(id, rect);
    if (topmost)
        make_always_on_top(id);
    xcb_map_window(connection_, id);
    const std::uint32_t values[] = {
        static_cast<std::uint32_t>(rect.left), static_cast<std::uint32_t>(rect.top),
        static_cast<std::uint32_t>(rect.width), static_cast<std::uint32_t>(rect.height)};
    auto cookie =
        xcb_configure_window_checked(connection_, id,
                                     XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y |
                                         XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT,
                                     values);
    xcb_generic_error_t* error = xcb_request_check(connection_, cookie);
    if (auto* entry = watched(id))
        entry->rect.reset();
    if (error) {
        std::free(error);
        forget(id);
        return make_error("The window no longer exists.");
    }
    return ok_status();
}

// Display numbers: an output's place in the screen's output list, counted from 1. The server
// keeps that list for its whole life, so a connector keeps its number whichever display is
// primary or switched off. Monitors without an output (made by `xrandr --setmonitor`) are
// counted on after the outputs, in monitor order.
std::vector<std::string> display_numbers(const std::vector<xcb_randr_output_t>& monitor_outputs,
                                         const xcb_randr_get_screen_resources_current_reply_t* screen) {
    std::vector<xcb_randr_output_t> outputs;
    if (screen) {
        const xcb_randr_output_t* listed = xcb_randr_get_screen_resources_current_outputs(screen);
        outputs.assign(listed, listed + xcb_randr_get_screen_resources_current_outputs_length(screen));
    }
    std::vector<std::string> numbers;
    std::size_t next_unlisted = outputs.size() + 1;
    for (xcb_randr_output_t output : monitor_outputs) {
        const auto found = std::find(outputs.begin(), outputs.end(), output);
        const std::size_t number = output != XCB_NONE && found != outputs.end()
                                       ? static_cast<std::size_t>(found - outputs.begin()) + 1
                                       : next_unlisted++;
        numbers.push_back(std::to_string(number));
    }
    return numbers;
}

Result<std::vector<DisplayInfo>> X11Desktop::monitors(bool with_names) {
    auto monitors_cookie = xcb_randr_get_monitors(connection_, root_, 1);
    // The current resources need no probe of the connectors, so they cost one round trip.
    auto screen_cookie = with_names ? xcb_randr_get_screen_resources_current(connection_, root_)
                                    : xcb_randr_get_screen_resources_current_cookie_t{};
    auto reply = own(xcb_randr_get_monitors_reply(connection_, monitors_cookie, nullptr));
    Reply<xcb_randr_get_screen_resources_current_reply_t> screen;
    if (with_names)
        screen = own(xcb_randr_get_screen_resources_current_reply(connection_, screen_cookie, nullptr));
    if (!reply)
        return make_error("The X server did not report its monitors.");

    struct Pending {
        xcb_randr_output_t output = XCB_NONE;
        xcb_randr_get_output_info_cookie_t info{};
        xcb_randr_get_output_property_cookie_t edid{};
        xcb_get_atom_name_cookie_t name{};
    };
    std::vector<DisplayInfo> displays;
    std::vector<Pending> pending;
    for (auto it = xcb_randr_get_monitors_monitors_iterator(reply.get()); it.rem;
         xcb_randr_monitor_info_next(&it)) {
        const xcb_randr_monitor_info_t* info = it.data;
        DisplayInfo display;
        display.monitor = MonitorHandle{info->name};
        display.left = info->x;
        display.top = info->y;
        display.width = info->width;
        display.height = info->height;
        display.primary = info->primary != 0;
        displays.push_back(display);
        Pending request;
        if (with_names) {
            request.name = xcb_get_atom_name(connection_, info->name);
            if (xcb_randr_monitor_info_outputs_length(info) > 0) {
                request.output = xcb_randr_monitor_info_outputs(info)[0];
                request.info =
                    xcb_randr_get_output_info(connection_, request.output, reply->timestamp);
                // The base block is all an identity needs; longer EDIDs are cut at 128 bytes.
                request.edid = xcb_randr_get_output_property(
                    connection_, request.output, atoms_.edid, XCB_ATOM_ANY, 0, 32, 0, 0);
            }
        }
        pending.push_back(request);
    }
    if (!with_names)
        return displays;

    std::vector<std::optional<EdidIdentity>> edids(displays.size());
    std::vector<std::string> connectors(displays.size());
    for (std::size_t i = 0; i < displays.size(); ++i) {
        auto name = own(xcb_get_atom_name_reply(connection_, pending[i].name, nullptr));
        if (name)
            connectors[i].assign(xcb_get_atom_name_name(name.get()),
                                 xcb_get_atom_name_name_length(name.get()));
        if (pending[i].output == XCB_NONE)
            continue;
        auto output = own(xcb_randr_get_output_info_reply(connection_, pending[i].info, nullptr));
        if (output) {
            connectors[i].assign(
                reinterpret_cast<const char*>(xcb_randr_get_output_info_name(output.get())),
                xcb_randr_get_output_info_name_length(output.get()));
        }
        auto edid = own(xcb_randr_get_output_property_reply(connection_, pending[i].edid, nullptr));
        if (edid && edid->format == 8) {
            edids[i] = parse_edid(std::span(
                xcb_randr_get_output_property_data(edid.get()),
                static_cast<std::size_t>(xcb_randr_get_output_property_data_length(edid.get()))));
        }
    }
    std::vector<xcb_randr_output_t> monitor_outputs;
    for (const Pending& request : pending)
        monitor_outputs.push_back(request.output);
    const std::vector<std::string> numbers = display_numbers(monitor_outputs, screen.get());
    for (std::size_t i = 0; i < displays.size(); ++i) {
        const std::string& number = numbers[i];
        if (!edids[i]) {
            displays[i].id = connectors[i];
            displays[i].label = display_label(number, "");
            continue;
        }
        bool ambiguous = false;
        for (std::size_t j = 0; j < displays.size(); ++j) {
            if (j != i && edids[j] && edids[j]->manufacturer == edids[i]->manufacturer &&
                edids[j]->product == edids[i]->product && edids[j]->serial == edids[i]->serial) {
                ambiguous = true;
            }
        }
        displays[i].id = edid_display_id(*edids[i], connectors[i], ambiguous);
        displays[i].label = display_label(number, edids[i]->name);
    }
    return displays;
}

Result<std::vector<DisplayInfo>> X11Desktop::enumerate_displays() {
    auto displays = monitors(true);
    if (displays)
        sort_displays(displays.value());
    return displays;
}

Result<MonitorHandle> X11Desktop::window_monitor(NativeWindow window) {
    auto rect = window_rect(window);
    if (!rect)
        return make_error(rect.error());
    auto displays = monitors(false);
    if (!displays)
        return make_error(displays.error());
    const auto index = nearest_display(rect.value(), displays.value());
    if (!index)
        return make_error("The X server reports no monitor.");
    return displays.value()[*index].monitor;
}

// An empty input region: the window still draws, but every pointer event goes below it.
bool X11Desktop::clear_input_shape(xcb_window_t window) {
    auto cookie =
        xcb_shape_rectangles_checked(connection_, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_INPUT,
                                     XCB_CLIP_ORDERING_UNSORTED, window, 0, 0, 0, nullptr);
    xcb_generic_error_t* error = xcb_request_check(connection_, cookie);
    std::free(error);
    return error == nullptr;
}

// The window is watched from now on, so that the shape is set again whenever a window manager
// frames it (see drain_events).
Status X11Desktop::set_click_through(NativeWindow window) {
    const auto id = static_cast<xcb_window_t>(window.value);
    xcb_change_window_attributes(connection_, id, XCB_CW_EVENT_MASK, &WATCH_EVENTS);
    if (!clear_input_shape(id))
        return make_error("Could not make the window pass the mouse through.");
    click_through_.insert(id);
    return ok_status();
}

Result<bool> X11Desktop::window_shown(NativeWindow window) {
    drain_events();
    auto attributes = own(xcb_get_window_attributes_reply(
        connection_,
        xcb_get_window_attributes(connection_, static_cast<xcb_window_t>(window.value)), nullptr));
    if (!attributes)
        return make_error("The window no longer exists.");
    return attributes->map_state == XCB_MAP_STATE_VIEWABLE;
}

// ICCCM: a window that does not want the keyboard says so in WM_HINTS and does not offer
// WM_TAKE_FOCUS; a user time of 0 (EWMH) asks the window manager not to activate it on map.
void X11Desktop::refuse_focus(xcb_window_t window) {
    std::array<std::uint32_t, WM_HINT_FIELDS> hints{};
    auto reply =
        own(xcb_get_property_reply(connection_,
                                   xcb_get_property(connection_, 0, window, XCB_ATOM_WM_HINTS,
                                                    XCB_ATOM_WM_HINTS, 0, WM_HINT_FIELDS),
                                   nullptr));
    if (reply && reply->format == 32) {
        const auto count =
            std::min<std::size_t>(WM_HINT_FIELDS, xcb_get_property_value_length(reply.get()) / 4);
        std::memcpy(hints.data(), xcb_get_property_value(reply.get()), count * 4);
    }
    hints[0] |= WM_HINT_INPUT;
    hints[1] = 0;
    xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_HINTS,
                        XCB_ATOM_WM_HINTS, 32, WM_HINT_FIELDS, hints.data());

    std::vector<xcb_atom_t> protocols = read_atoms(window, atoms_.wm_protocols);
    if (std::erase(protocols, atoms_.wm_take_focus) > 0) {
        xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, window, atoms_.wm_protocols,
                            XCB_ATOM_ATOM, 32, static_cast<std::uint32_t>(protocols.size()),
                            protocols.data());
    }
    const std::uint32_t never = 0;
    xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, window, atoms_.net_wm_user_time,
                        XCB_ATOM_CARDINAL, 32, 1, &never);
}

// Reads back everything make_overlay set; the task-bar states only while the window is
// unmapped, since a managed window's state is the window manager's to write.
Status X11Desktop::check_overlay(xcb_window_t window) {
    auto shape_cookie = xcb_shape_get_rectangles(connection_, window, XCB_SHAPE_SK_INPUT);
    auto hints_cookie = xcb_get_property(connection_, 0, window, XCB_ATOM_WM_HINTS,
                                         XCB_ATOM_WM_HINTS, 0, WM_HINT_FIELDS);
    auto time_cookie =
        xcb_get_property(connection_, 0, window, atoms_.net_wm_user_time, XCB_ATOM_CARDINAL, 0, 1);
    auto attributes_cookie = xcb_get_window_attributes(connection_, window);
    auto shape = own(xcb_shape_get_rectangles_reply(connection_, shape_cookie, nullptr));
    auto hints = own(xcb_get_property_reply(connection_, hints_cookie, nullptr));
    auto time = own(xcb_get_property_reply(connection_, time_cookie, nullptr));
    auto attributes = own(xcb_get_window_attributes_reply(connection_, attributes_cookie, nullptr));
    if (!shape || !hints || !time || !attributes)
        return make_error("The window no longer exists.");
    if (xcb_shape_get_rectangles_rectangles_length(shape.get()) != 0 || !attributes->override_redirect)
        return make_error("The window kept taking the mouse.");
    const auto* hint_values =
        static_cast<const std::uint32_t*>(xcb_get_property_value(hints.get()));
    const bool refuses_input = hints->format == 32 &&
                               xcb_get_property_value_length(hints.get()) >= 8 &&
                               (hint_values[0] & WM_HINT_INPUT) != 0 && hint_values[1] == 0;
    const std::vector<xcb_atom_t> protocols = read_atoms(window, atoms_.wm_protocols);
    const bool offers_focus =
        std::find(protocols.begin(), protocols.end(), atoms_.wm_take_focus) != protocols.end();
    const bool never_active =
        time->format == 32 && xcb_get_property_value_length(time.get()) == 4 &&
        *static_cast<const std::uint32_t*>(xcb_get_property_value(time.get())) == 0;
    if (!refuses_input || offers_focus || !never_active)
        return make_error("The window kept accepting the keyboard focus.");
    if (attributes->map_state == XCB_MAP_STATE_UNMAPPED) {
        const std::vector<xcb_atom_t> states = read_atoms(window, atoms_.net_wm_state);
        for (xcb_atom_t skip : {atoms_.net_wm_state_skip_taskbar, atoms_.net_wm_state_skip_pager}) {
            if (std::find(states.begin(), states.end(), skip) == states.end())
                return make_error("The window kept its task bar entry.");
        }
    }
    return ok_status();
}

Status X11Desktop::make_overlay(NativeWindow window) {
    const auto id = static_cast<xcb_window_t>(window.value);
    // Out of the window manager's hands: a managed window would sit in a frame of the manager's,
    // which takes the clicks the overlay lets through. Takes effect at the next map.
    const std::uint32_t override_redirect = 1;
    xcb_change_window_attributes(connection_, id, XCB_CW_OVERRIDE_REDIRECT, &override_redirect);
    if (Status click_through = set_click_through(window); !click_through)
        return click_through;
    refuse_focus(id);
    change_net_wm_state(id, NET_WM_STATE_ADD,
                        {atoms_.net_wm_state_skip_taskbar, atoms_.net_wm_state_skip_pager});
    return check_overlay(id);
}

// The root's child that holds the window: the window manager's frame of a managed window.
xcb_window_t X11Desktop::top_level(xcb_window_t window) {
    for (;;) {
        auto tree = own(xcb_query_tree_reply(connection_, xcb_query_tree(connection_, window), nullptr));
        if (!tree || tree->parent == root_ || tree->parent == XCB_WINDOW_NONE)
            return window;
        window = tree->parent;
    }
}

// Whether the overlay is shown on `rect` and stacked as asked: directly below `partner` (a
// top-level window), or, without one, under no shown window that overlaps it.
bool X11Desktop::overlay_in_place(xcb_window_t window, const PixelRect& rect,
                                  xcb_window_t partner) {
    auto tree = own(xcb_query_tree_reply(connection_, xcb_query_tree(connection_, root_), nullptr));
    if (!tree)
        return false;
    const xcb_window_t* children = xcb_query_tree_children(tree.get());
    const std::size_t count = static_cast<std::size_t>(xcb_query_tree_children_length(tree.get()));
    const std::size_t at =
        static_cast<std::size_t>(std::find(children, children + count, window) - children);
    if (at == count)
        return false;
    if (partner != XCB_WINDOW_NONE && (at + 1 == count || children[at + 1] != partner))
        return false;
    // The overlay itself, then (without a partner) every window above it, bottom to top.
    const std::size_t last = partner != XCB_WINDOW_NONE ? at : count - 1;
    std::vector<std::pair<xcb_get_window_attributes_cookie_t, xcb_get_geometry_cookie_t>> cookies;
    for (std::size_t i = at; i <= last; ++i)
        cookies.emplace_back(xcb_get_window_attributes(connection_, children[i]),
                             xcb_get_geometry(connection_, children[i]));
    bool in_place = true;
    for (std::size_t i = 0; i < cookies.size(); ++i) {
        auto attributes =
            own(xcb_get_window_attributes_reply(connection_, cookies[i].first, nullptr));
        auto geometry = own(xcb_get_geometry_reply(connection_, cookies[i].second, nullptr));
        const bool shown =
            attributes && geometry && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
        if (i == 0) {
            in_place = shown && PixelRect{geometry->x, geometry->y, geometry->width,
                                          geometry->height} == rect;
        } else if (shown) {
            const std::int32_t border = geometry->border_width;
            const PixelRect outer{geometry->x, geometry->y, geometry->width + 2 * border,
                                  geometry->height + 2 * border};
            in_place = in_place && !overlaps(outer, rect);
        }
    }
    return in_place;
}

Status X11Desktop::show_overlay(NativeWindow window, const PixelRect& rect,
                                std::optional<NativeWindow> below) {
    drain_events();
    const auto id = static_cast<xcb_window_t>(window.value);
    if (rect.width <= 0 || rect.height <= 0)
        return make_error("A window needs a positive size.");
    const xcb_window_t partner =
        below ? top_level(static_cast<xcb_window_t>(below->value)) : xcb_window_t{XCB_WINDOW_NONE};
    // Placing it again would change nothing on screen, yet a restack (two topmost overlays
    // trading places) makes the server report damage, and every display capture would compose
    // and read its picture again, once per refresh tick.
    if (overlay_in_place(id, rect, partner))
        return ok_status();
    // The overlay is override-redirect: the server stacks it as asked, directly below the
    // partner's frame or above every other window.
    std::uint16_t mask = XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH |
                         XCB_CONFIG_WINDOW_HEIGHT | XCB_CONFIG_WINDOW_STACK_MODE;
    std::vector<std::uint32_t> values = {
        static_cast<std::uint32_t>(rect.left), static_cast<std::uint32_t>(rect.top),
        static_cast<std::uint32_t>(rect.width), static_cast<std::uint32_t>(rect.height)};
    if (below) {
        mask |= XCB_CONFIG_WINDOW_SIBLING;
        values.push_back(partner);
        values.push_back(XCB_STACK_MODE_BELOW);
    } else {
        values.push_back(XCB_STACK_MODE_ABOVE);
    }
    auto cookie = xcb_configure_window_checked(connection_, id, mask, values.data());
    xcb_generic_error_t* error = xcb_request_check(connection_, cookie);
    if (auto* entry = watched(id))
        entry->rect.reset();
    if (error) {
        std::free(error);
        return make_error("The window no longer exists.");
    }
    xcb_map_window(connection_, id);
    xcb_flush(connection_);
    return ok_status();
}

// Exclusion is a property on the window, read by this program's own captures on their own
// connections; other programs' screen captures do not know it.
Result<DisplayAffinity> X11Desktop::display_affinity(NativeWindow window) {
    auto reply = own(xcb_get_property_reply(
        connection_,
        xcb_get_property(connection_, 0, static_cast<xcb_window_t>(window.value),
                         atoms_.capture_excluded, XCB_ATOM_CARDINAL, 0, 1),
        nullptr));
    if (!reply)
        return make_error("The window no longer exists.");
    return xcb_get_property_value_length(reply.get()) > 0 ? DisplayAffinity::ExcludedFromCapture
                                                          : DisplayAffinity::Visible;
}

Status X11Desktop::set_display_affinity(NativeWindow window, DisplayAffinity affinity) {
    const auto id = static_cast<xcb_window_t>(window.value);
    const std::uint32_t excluded = 1;
    const xcb_void_cookie_t cookie =
        affinity == DisplayAffinity::ExcludedFromCapture
            ? xcb_change_property_checked(connection_, XCB_PROP_MODE_REPLACE, id,
                                          atoms_.capture_excluded, XCB_ATOM_CARDINAL, 32, 1,
                                          &excluded)
            : xcb_delete_property_checked(connection_, id, atoms_.capture_excluded);
    xcb_generic_error_t* error = xcb_request_check(connection_, cookie);
    std::free(error);
    if (error)
        return make_error("The window no longer exists.");
    return ok_status();
}

// The rectangles' common part; zero size when they do not meet.
PixelRect intersection(const PixelRect& a, const PixelRect& b) {
    const std::int32_t left = std::max(a.left, b.left);
    const std::int32_t top = std::max(a.top, b.top);
    const std::int32_t right = std::min(a.left + a.width, b.left + b.width);
    const std::int32_t bottom = std::min(a.top + a.height, b.top + b.height);
    return {left, top, std::max(0, right - left), std::max(0, bottom - top)};
}

Result<PixelRect> X11Desktop::work_area(MonitorHandle monitor) {
    auto displays = monitors(false);
    if (!displays)
        return make_error(displays.error());
    const auto found = std::find_if(displays.value().begin(), displays.value().end(),
                                    [&](const DisplayInfo& d) { return d.monitor == monitor; });
    if (found == displays.value().end())
        return make_error("The X server reports no such monitor.");
    // _NET_WORKAREA spans the whole screen (one rectangle per virtual desktop, the first is
    // taken); a monitor's work area is its part of it.
    auto reply = own(xcb_get_property_reply(
        connection_,
        xcb_get_property(connection_, 0, root_, atoms_.net_workarea, XCB_ATOM_CARDINAL, 0, 4),
        nullptr));
    if (!reply || reply->format != 32 || xcb_get_property_value_length(reply.get()) < 16)
        return found->rect();
    const auto* v = static_cast<const std::uint32_t*>(xcb_get_property_value(reply.get()));
    const PixelRect area{static_cast<std::int32_t>(v[0]), static_cast<std::int32_t>(v[1]),
                         static_cast<std::int32_t>(v[2]), static_cast<std::int32_t>(v[3])};
    const PixelRect clipped = intersection(area, found->rect());
    return clipped.width > 0 && clipped.height > 0 ? clipped : found->rect();
}

Status X11Desktop::set_owner(NativeWindow window, NativeWindow owner) {
    const auto id = static_cast<xcb_window_t>(window.value);
    const auto owner_id = static_cast<xcb_window_t>(owner.value);
    auto current = own(xcb_get_property_reply(
        connection_,
        xcb_get_property(connection_, 0, id, XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW, 0, 1),
        nullptr));
    if (current && xcb_get_property_value_length(current.get()) == 4 &&
        *static_cast<const xcb_window_t*>(xcb_get_property_value(current.get())) == owner_id) {
        return ok_status();
    }
    auto cookie =
        xcb_change_property_checked(connection_, XCB_PROP_MODE_REPLACE, id,
                                    XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW, 32, 1, &owner_id);
    xcb_generic_error_t* error = xcb_request_check(connection_, cookie);
    std::free(error);
    if (error)
        return make_error("The window no longer exists.");
    return ok_status();
}

}  // namespace

Result<std::unique_ptr<Desktop>> open_x11_desktop() {
    int screen_number = 0;
    xcb_connection_t* connection = xcb_connect(nullptr, &screen_number);
    if (xcb_connection_has_error(connection)) {
        xcb_disconnect(connection);
        return make_error("Could not connect to the X display.");
    }
    auto screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
    for (int i = 0; i < screen_number && screens.rem; ++i)
        xcb_screen_next(&screens);
    const xcb_query_extension_reply_t* randr = xcb_get_extension_data(connection, &xcb_randr_id);
    const xcb_query_extension_reply_t* shape = xcb_get_extension_data(connection, &xcb_shape_id);
    if (!screens.rem || !randr || !randr->present || !shape || !shape->present) {
        xcb_disconnect(connection);
        return make_error("The X display lacks the RandR or Shape extension.");
    }
    auto version = own(xcb_randr_query_version_reply(
        connection, xcb_randr_query_version(connection, 1, 5), nullptr));
    if (!version || version->major_version < 1 ||
        (version->major_version == 1 && version->minor_version < 5)) {
        xcb_disconnect(connection);
        return make_error("The X display needs RandR 1.5 to list monitors.");
    }
    return std::unique_ptr<Desktop>(std::make_unique<X11Desktop>(connection, screens.data->root));
}

}  // namespace lumivane
