// The Linux back end of the native desktop, over XCB: the program's own windows found by title,
// watched, placed, excluded from this program's captures and owned.
// XCB rather than Xlib because its errors arrive per request instead of through a process-wide
// handler (which the toolkit's own X connection already owns).

#include <xcb/randr.h>
#include <xcb/shape.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/x11/x11_desktop.h"
#include "platform/x11/x11_xcb.h"

#include <unistd.h>

#include "platform/x11/x11_capture.h"

namespace lumivane::x11 {

namespace {

// Upper bound on the window manager's client list read in one request (in windows).
constexpr std::uint32_t MAX_CLIENT_LIST = 65536;

}  // namespace

// Drops every title entry pointing at `window`, so the next lookup by any of its titles searches
// again; `click_through_` is left alone.
void X11Desktop::forget(xcb_window_t window) {
    std::erase_if(windows_by_title_,
                  [window](const auto& entry) { return entry.second.window == window; });
}

// A linear scan over the title map; the pointer stays valid until that entry is erased, since map
// nodes do not move.
X11Desktop::WatchedWindow* X11Desktop::watched(xcb_window_t window) {
    for (auto& [title, entry] : windows_by_title_) {
        if (entry.window == window)
            return &entry;
    }
    return nullptr;
}

void X11Desktop::drain_events() {
    // Polls without blocking, so only what has already arrived is applied; every event, handled or
    // not, is freed at the bottom of the loop.
    while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
        // The top bit only marks events sent by another client, so it is masked off.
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
                    // A changed title or process id makes the index entry unreliable, so the
                    // window is dropped and found afresh on the next title search.
                    forget(notify->window);
                } else if (notify->atom == atoms_.net_frame_extents) {
                    // New frame extents change the outer rectangle even when the client itself did
                    // not move.
                    if (auto* entry = watched(notify->window))
                        entry->rect.reset();
                }
                break;
            }
            case XCB_CONFIGURE_NOTIFY:
                // A move or resize makes the cached outer rectangle stale.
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
    // Both requests are sent before either reply is awaited; the length is in 32-bit units, so at
    // most MAX_CLIENT_LIST windows are read.
    auto clients_cookie = xcb_get_property(connection_, 0, root_, atoms_.net_client_list,
                                           XCB_ATOM_WINDOW, 0, MAX_CLIENT_LIST);
    std::vector<xcb_window_t> windows;
    // A failed reply just leaves its half of the list empty.
    if (auto tree = own(xcb_query_tree_reply(connection_, tree_cookie, nullptr))) {
        const xcb_window_t* children = xcb_query_tree_children(tree.get());
        windows.assign(children, children + xcb_query_tree_children_length(tree.get()));
    }
    if (auto clients = own(xcb_get_property_reply(connection_, clients_cookie, nullptr));
        clients && clients->format == 32) {
        const auto* list = static_cast<const xcb_window_t*>(xcb_get_property_value(clients.get()));
        // The value length is in bytes, four per window id at format 32.
        windows.insert(windows.end(), list,
                       list + xcb_get_property_value_length(clients.get()) / 4);
    }
    // A window can reach the list by both routes, so sorting and removing equal neighbours keeps
    // each id once.
    std::sort(windows.begin(), windows.end());
    windows.erase(std::unique(windows.begin(), windows.end()), windows.end());
    return windows;
}

bool X11Desktop::owned_by_this_process(const xcb_get_property_reply_t* pid_reply) const {
    // Only exactly one 32-bit value equal to this process's id counts; a missing property, a
    // failed reply or any other length does not.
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
        // Windows already watched are skipped, so a repeated search only adds newcomers.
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
        // Each window's event mask change and its three property reads are all queued before the
        // loop below awaits anything.
        pending.push_back(
            {xcb_change_window_attributes_checked(connection_, window, XCB_CW_EVENT_MASK,
                                                  &WATCH_EVENTS),
             xcb_get_property(connection_, 0, window, atoms_.net_wm_pid, XCB_ATOM_CARDINAL, 0, 1),
             xcb_get_property(connection_, 0, window, atoms_.net_wm_name, atoms_.utf8_string, 0,
                              1024),
             xcb_get_property(connection_, 0, window, XCB_ATOM_WM_NAME, XCB_ATOM_ANY, 0, 1024)});
    }
    for (std::size_t i = 0; i < own_windows.size(); ++i) {
        // A failed mask change means the window is gone, and it is skipped below.
        xcb_generic_error_t* error = xcb_request_check(connection_, pending[i].watch);
        std::free(error);
        // The id is read again after watching began, since a change between the first read and the
        // mask change would raise no event.
        auto pid_reply = own(xcb_get_property_reply(connection_, pending[i].pid, nullptr));
        auto net_name = own(xcb_get_property_reply(connection_, pending[i].net_name, nullptr));
        auto name = own(xcb_get_property_reply(connection_, pending[i].name, nullptr));
        if (error || !owned_by_this_process(pid_reply.get()))
            continue;
        // _NET_WM_NAME is used only when typed UTF8_STRING; otherwise the older WM_NAME stands.
        // Both reads take up to 1024 units of four bytes.
        std::string title = net_name && net_name->type == atoms_.utf8_string
                                ? property_text(net_name.get())
                                : property_text(name.get());
        // An untitled window stays unindexed; when two windows share a title, the one indexed
        // first keeps it, because try_emplace leaves an existing entry. The rectangle stays unread
        // until `window_rect` asks.
        if (!title.empty())
            windows_by_title_.try_emplace(std::move(title),
                                          WatchedWindow{own_windows[i], std::nullopt});
    }
}

std::optional<NativeWindow> X11Desktop::find_own_window(std::string_view title) {
    // Draining first drops entries of windows destroyed or renamed since the last call, so a stale
    // id is not returned.
    drain_events();
    auto it = windows_by_title_.find(title);
    if (it == windows_by_title_.end()) {
        // Only a miss pays for the full search; the second drain applies events that arrived
        // during it, such as a rename just after watching began.
        index_own_windows();
        drain_events();
        it = windows_by_title_.find(title);
    }
    if (it == windows_by_title_.end())
        return std::nullopt;
    return NativeWindow{it->second.window};
}

// The window manager sets _NET_FRAME_EXTENTS on the windows it frames; an undecorated or
// unmanaged window has none.
X11Desktop::FrameExtents X11Desktop::frame_extents(xcb_window_t window) {
    auto reply = own(xcb_get_property_reply(
        connection_,
        xcb_get_property(connection_, 0, window, atoms_.net_frame_extents, XCB_ATOM_CARDINAL, 0, 4),
        nullptr));
    // Exactly four 32-bit values, in the order left, right, top, bottom; anything else reads as no
    // frame, and the outer rectangle then equals the client's.
    if (!reply || reply->format != 32 || xcb_get_property_value_length(reply.get()) != 16)
        return {};
    const auto* sides = static_cast<const std::uint32_t*>(xcb_get_property_value(reply.get()));
    return {static_cast<std::int32_t>(sides[0]), static_cast<std::int32_t>(sides[1]),
            static_cast<std::int32_t>(sides[2]), static_cast<std::int32_t>(sides[3])};
}

// The outer rectangle, as the window manager's frame draws it: what a window covers on screen.
Result<PixelRect> X11Desktop::read_rect(xcb_window_t window) {
    // Translating the client's origin to root coordinates gives its on-screen place even inside a
    // frame; both requests are sent before waiting.
    auto translate_cookie = xcb_translate_coordinates(connection_, window, root_, 0, 0);
    auto geometry_cookie = xcb_get_geometry(connection_, window);
    auto translated = own(xcb_translate_coordinates_reply(connection_, translate_cookie, nullptr));
    auto geometry = own(xcb_get_geometry_reply(connection_, geometry_cookie, nullptr));
    // Either reply failing means the window is gone.
    if (!translated || !geometry)
        return make_error("The window no longer exists.");
    const FrameExtents frame = frame_extents(window);
    // Example: a client at (110, 130) sized 800×600 with extents left 10, right 10, top 30, bottom
    // 10 gives (100, 100) sized 820×640.
    return PixelRect{translated->dst_x - frame.left, translated->dst_y - frame.top,
                     geometry->width + frame.left + frame.right,
                     geometry->height + frame.top + frame.bottom};
}

Result<PixelRect> X11Desktop::window_rect(NativeWindow window) {
    drain_events();
    const auto id = static_cast<xcb_window_t>(window.value);
    WatchedWindow* entry = watched(id);
    // A cached rectangle costs no round trip; only watched windows keep one, so any other id is
    // read every time.
    if (entry && entry->rect)
        return *entry->rect;
    auto rect = read_rect(id);
    if (!rect) {
        // A failed read means the window is gone, so its index entry is dropped as well.
        forget(id);
        return rect;
    }
    if (entry)
        entry->rect = rect.value();
    return rect;
}

Status X11Desktop::set_window_rect(NativeWindow window, const PixelRect& rect, bool topmost) {
    drain_events();
    const auto id = static_cast<xcb_window_t>(window.value);
    // Checked before any request is sent, so a bad size changes nothing.
    if (rect.width <= 0 || rect.height <= 0)
        return make_error("A window needs a positive size.");
    // `rect` is the outer rectangle: the client gets what the frame leaves, and the window
    // manager puts the frame's top-left corner at the position (north-west gravity).
    const FrameExtents frame = frame_extents(id);
    // With the extents above, an outer 820×640 at (100, 100) gives a client 800×600 at (100, 100);
    // a frame larger than the rectangle still leaves one pixel each way.
    const PixelRect client{rect.left, rect.top, std::max(1, rect.width - frame.left - frame.right),
                           std::max(1, rect.height - frame.top - frame.bottom)};
    set_size_hints(id, client);
    if (topmost)
        make_always_on_top(id);
    // Mapping an already mapped window has no effect in X11, so it is sent every time.
    xcb_map_window(connection_, id);
    const std::uint32_t values[] = {
        static_cast<std::uint32_t>(client.left), static_cast<std::uint32_t>(client.top),
        static_cast<std::uint32_t>(client.width), static_cast<std::uint32_t>(client.height)};
    auto cookie =
        xcb_configure_window_checked(connection_, id,
                                     XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y |
                                         XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT,
                                     values);
    // Waiting on the checked request makes the call synchronous, so a vanished window is reported
    // here rather than later.
    xcb_generic_error_t* error = xcb_request_check(connection_, cookie);
    // The geometry was just asked to change, so the cached rectangle goes either way and is read
    // again on the next `window_rect`.
    if (auto* entry = watched(id))
        entry->rect.reset();
    if (error) {
        std::free(error);
        forget(id);
        return make_error("The window no longer exists.");
    }
    return ok_status();
}

Result<bool> X11Desktop::window_shown(NativeWindow window) {
    drain_events();
    auto attributes = own(xcb_get_window_attributes_reply(
        connection_,
        xcb_get_window_attributes(connection_, static_cast<xcb_window_t>(window.value)), nullptr));
    if (!attributes)
        return make_error("The window no longer exists.");
    // Viewable means mapped with every ancestor mapped too; a mapped client inside an unmapped
    // frame counts as not shown.
    return attributes->map_state == XCB_MAP_STATE_VIEWABLE;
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
    // A missing property still gives a reply with no value, so only a failed request means the
    // window is gone; any value at all counts as excluded.
    return xcb_get_property_value_length(reply.get()) > 0 ? DisplayAffinity::ExcludedFromCapture
                                                          : DisplayAffinity::Visible;
}

Status X11Desktop::set_display_affinity(NativeWindow window, DisplayAffinity affinity) {
    const auto id = static_cast<xcb_window_t>(window.value);
    // Stored as a single 32-bit CARDINAL; readers check only that some value is present.
    const std::uint32_t excluded = 1;
    const xcb_void_cookie_t cookie =
        affinity == DisplayAffinity::ExcludedFromCapture
            ? xcb_change_property_checked(connection_, XCB_PROP_MODE_REPLACE, id,
                                          atoms_.capture_excluded, XCB_ATOM_CARDINAL, 32, 1,
                                          &excluded)
            : xcb_delete_property_checked(connection_, id, atoms_.capture_excluded);
    // The checked request turns a vanished window into an error text here instead of an error
    // arriving later on the connection.
    xcb_generic_error_t* error = xcb_request_check(connection_, cookie);
    std::free(error);
    if (error)
        return make_error("The window no longer exists.");
    return ok_status();
}

Status X11Desktop::set_owner(NativeWindow window, NativeWindow owner) {
    const auto id = static_cast<xcb_window_t>(window.value);
    const auto owner_id = static_cast<xcb_window_t>(owner.value);
    auto current = own(xcb_get_property_reply(
        connection_,
        xcb_get_property(connection_, 0, id, XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW, 0, 1),
        nullptr));
    // An owner already set is left alone, so repeating the call costs one round trip and raises no
    // property change.
    if (current && xcb_get_property_value_length(current.get()) == 4 &&
        *static_cast<const xcb_window_t*>(xcb_get_property_value(current.get())) == owner_id) {
        return ok_status();
    }
    // WM_TRANSIENT_FOR holds a single window id as one 32-bit value.
    auto cookie =
        xcb_change_property_checked(connection_, XCB_PROP_MODE_REPLACE, id,
                                    XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW, 32, 1, &owner_id);
    xcb_generic_error_t* error = xcb_request_check(connection_, cookie);
    std::free(error);
    if (error)
        return make_error("The window no longer exists.");
    return ok_status();
}

DesktopAtoms intern_desktop_atoms(xcb_connection_t* connection) {
    DesktopAtoms atoms;
    // The array size must equal the entry count: an extra entry fails to compile, while a spare
    // slot would hold null pointers.
    const std::array<std::pair<xcb_atom_t*, const char*>, 16> names = {{
        {&atoms.net_frame_extents, "_NET_FRAME_EXTENTS"},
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
    intern_atoms(connection, names);
    return atoms;
}

Result<std::unique_ptr<Desktop>> open_x11_desktop() {
    int screen_number = 0;
    // A null name means the DISPLAY variable; a failed connection is still an object that
    // xcb_disconnect must free.
    xcb_connection_t* connection = xcb_connect(nullptr, &screen_number);
    if (xcb_connection_has_error(connection)) {
        xcb_disconnect(connection);
        return make_error("Could not connect to the X display.");
    }
    auto screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
    // Walks to the default screen; too few screens leaves `rem` at zero, caught below.
    for (int i = 0; i < screen_number && screens.rem; ++i)
        xcb_screen_next(&screens);
    // These calls query the server once and cache the answer; a missing extension gives a reply
    // with `present` clear.
    const xcb_query_extension_reply_t* randr = xcb_get_extension_data(connection, &xcb_randr_id);
    const xcb_query_extension_reply_t* shape = xcb_get_extension_data(connection, &xcb_shape_id);
    if (!screens.rem || !randr || !randr->present || !shape || !shape->present) {
        xcb_disconnect(connection);
        return make_error("The X display lacks the RandR or Shape extension.");
    }
    // The server answers with the version it supports, which may be lower than the one asked for.
    auto version = own(xcb_randr_query_version_reply(
        connection, xcb_randr_query_version(connection, 1, 5), nullptr));
    if (!version || version->major_version < 1 ||
        (version->major_version == 1 && version->minor_version < 5)) {
        xcb_disconnect(connection);
        return make_error("The X display needs RandR 1.5 to list monitors.");
    }
    // The desktop takes over the connection and disconnects it in its destructor.
    return std::unique_ptr<Desktop>(std::make_unique<X11Desktop>(connection, screens.data->root));
}

}  // namespace lumivane::x11
