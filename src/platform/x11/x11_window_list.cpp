/*
 * Builds the list of application windows a capture can offer, read over XCB from the window
 * manager's EWMH properties. The constructor interns every atom it needs once, including the
 * window types that keep a window off the list. inspect sends six requests per window and only
 * then collects the replies, deciding for each window its title and whether it is listable.
 * list_app_windows reads the root's client list, preferring stacking order, puts the topmost
 * window first, keeps the listable windows and sorts them by case-insensitive title. is_capturable
 * and window_title run the same inspect on a single window, so all three agree on what counts as
 * listable.
 */
#include "platform/x11/x11_window_list.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <utility>

#include "base/utf8.h"
#include "platform/x11/x11_xcb.h"

namespace lumivane::x11 {
namespace {

// Upper bound of a title or a window list read in one request (in 32-bit units).
constexpr std::uint32_t MAX_PROPERTY_LENGTH = 65536;

// Names of the window types that keep a window off the list; the constructor interns them into
// atoms_.unlisted_types in this same order, and a window is unlisted when any of its types matches
// any of them.
constexpr std::array UNLISTED_TYPES{
    "_NET_WM_WINDOW_TYPE_DOCK",       "_NET_WM_WINDOW_TYPE_TOOLBAR",
    "_NET_WM_WINDOW_TYPE_MENU",       "_NET_WM_WINDOW_TYPE_DROPDOWN_MENU",
    "_NET_WM_WINDOW_TYPE_POPUP_MENU", "_NET_WM_WINDOW_TYPE_UTILITY",
    "_NET_WM_WINDOW_TYPE_SPLASH",     "_NET_WM_WINDOW_TYPE_DESKTOP"};

// True for text made only of ASCII whitespace, and for empty text because all_of holds on an empty
// range; a window titled " \t" is therefore treated as untitled and not listed.
bool blank(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
    });
}

// Lowers ASCII letters only; every other byte, including each byte of a multi-byte UTF-8 sequence,
// is left as it is, so non-ASCII titles compare byte by byte.
std::string lower_case(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

}  // namespace

X11WindowList::X11WindowList(xcb_connection_t* connection, xcb_window_t root)
    : connection_(connection), root_(root), atoms_{} {
    // Sized before the pointers are taken below; resizing the vector afterwards could move its
    // storage and leave those pointers dangling.
    atoms_.unlisted_types.resize(UNLISTED_TYPES.size());
    std::vector<std::pair<xcb_atom_t*, const char*>> names{
        {&atoms_.net_wm_name, "_NET_WM_NAME"},
        {&atoms_.utf8_string, "UTF8_STRING"},
        {&atoms_.net_wm_pid, "_NET_WM_PID"},
        {&atoms_.net_client_list_stacking, "_NET_CLIENT_LIST_STACKING"},
        {&atoms_.net_client_list, "_NET_CLIENT_LIST"},
        {&atoms_.net_wm_window_type, "_NET_WM_WINDOW_TYPE"},
        {&atoms_.net_wm_state, "_NET_WM_STATE"},
        {&atoms_.net_wm_state_hidden, "_NET_WM_STATE_HIDDEN"}};
    for (std::size_t i = 0; i < UNLISTED_TYPES.size(); ++i)
        names.emplace_back(&atoms_.unlisted_types[i], UNLISTED_TYPES[i]);
    // A single batch interns all the atoms; any the server does not answer stays XCB_ATOM_NONE.
    intern_atoms(connection_, names);
}

// Reads, for each window, its title and whether it belongs in the app window list: visible
// (viewable or minimised), of another process, not a dock, toolbar, menu, utility or splash.
std::vector<X11WindowList::Candidate> X11WindowList::inspect(
    const std::vector<xcb_window_t>& windows) {
    // The cookies of one window's six requests, kept so the replies can be matched to their window
    // later.
    struct Pending {
        xcb_get_window_attributes_cookie_t attributes;
        xcb_get_property_cookie_t pid, type, state, net_name, name;
    };
    std::vector<Pending> pending;
    // Every request is sent before any reply is awaited, so N windows cost about one round trip
    // rather than 6N.
    for (xcb_window_t w : windows)
        pending.push_back(
            {xcb_get_window_attributes(c(), w),
             xcb_get_property(c(), 0, w, atoms_.net_wm_pid, XCB_ATOM_CARDINAL, 0, 1),
             xcb_get_property(c(), 0, w, atoms_.net_wm_window_type, XCB_ATOM_ATOM, 0, 64),
             xcb_get_property(c(), 0, w, atoms_.net_wm_state, XCB_ATOM_ATOM, 0, 64),
             xcb_get_property(c(), 0, w, atoms_.net_wm_name, atoms_.utf8_string, 0,
                              MAX_PROPERTY_LENGTH),
             xcb_get_property(c(), 0, w, XCB_ATOM_WM_NAME, XCB_ATOM_ANY, 0, MAX_PROPERTY_LENGTH)});
    std::vector<Candidate> candidates;
    for (std::size_t i = 0; i < windows.size(); ++i) {
        // Every reply is taken before the gone check, so none is left unread on the connection;
        // own frees each one when the iteration ends.
        auto attributes = own(xcb_get_window_attributes_reply(c(), pending[i].attributes, nullptr));
        auto pid = own(xcb_get_property_reply(c(), pending[i].pid, nullptr));
        auto type = own(xcb_get_property_reply(c(), pending[i].type, nullptr));
        auto state = own(xcb_get_property_reply(c(), pending[i].state, nullptr));
        auto net_name = own(xcb_get_property_reply(c(), pending[i].net_name, nullptr));
        auto name = own(xcb_get_property_reply(c(), pending[i].name, nullptr));
        // A window that yields no attributes reply produces no candidate, so is_capturable and
        // window_title see an empty result for it.
        if (!attributes)
            continue;  // gone
        // cardinals gives an empty list for a missing property or one in another format, so a
        // window without _NET_WM_PID counts as another process's window, and one without a type is
        // never an unlisted type.
        const auto pids = cardinals(pid.get());
        const auto types = cardinals(type.get());
        const auto states = cardinals(state.get());
        const bool minimised =
            std::find(states.begin(), states.end(), atoms_.net_wm_state_hidden) != states.end();
        // A minimised window is usually unmapped, so _NET_WM_STATE_HIDDEN keeps it listable even
        // though it is not viewable.
        const bool visible = attributes->map_state == XCB_MAP_STATE_VIEWABLE || minimised;
        // Only the first PID value is compared with this process's PID, so the program's own
        // windows are never offered.
        const bool own_process =
            !pids.empty() && pids.front() == static_cast<std::uint32_t>(getpid());
        const bool unlisted_type = std::any_of(types.begin(), types.end(), [&](std::uint32_t t) {
            return std::find(atoms_.unlisted_types.begin(), atoms_.unlisted_types.end(), t) !=
                   atoms_.unlisted_types.end();
        });
        // _NET_WM_NAME is used only when the server returns it typed UTF8_STRING; otherwise
        // WM_NAME is used. A window with neither gets "", which is valid UTF-8 but blank, so it is
        // not listable.
        std::string text = net_name && net_name->type == atoms_.utf8_string
                               ? property_text(net_name.get())
                               : property_text(name.get());
        std::optional<std::string> title;
        // Text that is not valid UTF-8 leaves the title empty (nullopt), which also makes the
        // window unlisted.
        if (utf8::is_valid(text))
            title = std::move(text);
        // The window is listable only when all of these hold; a listable candidate therefore
        // always carries a title.
        const bool listable = visible && !own_process && !unlisted_type && title && !blank(*title);
        candidates.push_back({windows[i], std::move(title), listable});
    }
    return candidates;
}

Result<std::vector<AppWindow>> X11WindowList::list_app_windows() {
    // The stacking list runs from bottom to top, and is preferred because it gives a z-order.
    auto stacking =
        own(xcb_get_property_reply(c(),
                                   xcb_get_property(c(), 0, root_, atoms_.net_client_list_stacking,
                                                    XCB_ATOM_WINDOW, 0, MAX_PROPERTY_LENGTH),
                                   nullptr));
    // Falls back to the unordered client list when the stacking property is missing (format 0) or
    // has another format.
    if (!stacking || stacking->format != 32)
        stacking =
            own(xcb_get_property_reply(c(),
                                       xcb_get_property(c(), 0, root_, atoms_.net_client_list,
                                                        XCB_ATOM_WINDOW, 0, MAX_PROPERTY_LENGTH),
                                       nullptr));
    if (!stacking || stacking->format != 32)
        return make_error("The window manager publishes no client list.");
    std::vector<xcb_window_t> windows;
    for (std::uint32_t w : cardinals(stacking.get()))
        windows.push_back(w);
    std::reverse(windows.begin(), windows.end());  // topmost first, as a z-order
    std::vector<AppWindow> listed;
    // A candidate is listable only when its title holds a value, so dereferencing the title here
    // always finds one.
    for (Candidate& candidate : inspect(windows)) {
        if (candidate.listable)
            listed.push_back({NativeWindow{candidate.window}, std::move(*candidate.title)});
    }
    // A stable sort keeps the topmost-first order among titles that are equal ignoring case; two
    // windows titled "Terminal" and "terminal" stay in z-order.
    std::stable_sort(listed.begin(), listed.end(), [](const AppWindow& a, const AppWindow& b) {
        return lower_case(a.title) < lower_case(b.title);
    });
    return listed;
}

// Applies the listing rules to one window; a window that no longer exists gives false.
bool X11WindowList::is_capturable(NativeWindow window) {
    const auto candidates = inspect({static_cast<xcb_window_t>(window.value)});
    return !candidates.empty() && candidates.front().listable;
}

// Returns the title even for a window that is not listable; it is empty (nullopt) when the window
// is gone or its title is not valid UTF-8.
std::optional<std::string> X11WindowList::window_title(NativeWindow window) {
    const auto candidates = inspect({static_cast<xcb_window_t>(window.value)});
    if (candidates.empty())
        return std::nullopt;
    return candidates.front().title;
}

}  // namespace lumivane::x11
