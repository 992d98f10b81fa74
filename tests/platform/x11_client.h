#pragma once
// The toolkit's side of an X11 test: its own X connection, making and reading windows
// independently of the back end under test.

#include <xcb/randr.h>
#include <xcb/shape.h>
#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/displays.h"

namespace lumivane::testing {

// XCB hands every reply and error to the caller to free(); holding them here frees each once.
struct XcbFree {
    void operator()(void* pointer) const { std::free(pointer); }
};
template <typename T>
using XcbPtr = std::unique_ptr<T, XcbFree>;

// Polls `done` until it holds (true) or `limit` passed (false): what the server does for another
// client shows up a little later.
inline bool wait_until(const std::function<bool()>& done,
                       std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Windows made here carry the properties the toolkit gives an output window.
class X11Client {
  public:
    X11Client() : connection_(xcb_connect(nullptr, nullptr)) {
        if (connected())
            screen_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
    }
    ~X11Client() { xcb_disconnect(connection_); }

    X11Client(const X11Client&) = delete;
    X11Client& operator=(const X11Client&) = delete;

    bool connected() const { return !xcb_connection_has_error(connection_); }

    // One request answered by the server: the unit of X11 latency.
    void round_trip() {
        XcbPtr<xcb_get_input_focus_reply_t>(
            xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
    }

    xcb_atom_t atom(const char* name) {
        const XcbPtr<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
            connection_,
            xcb_intern_atom(connection_, 0, static_cast<std::uint16_t>(std::strlen(name)), name),
            nullptr));
        return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    }

    // An undecorated, fixed-size window as the toolkit makes an output window; `shown` false
    // leaves it unmapped, as an overlay is created; `decorated` gives it the window manager's
    // frame, as the floating window has.
    xcb_window_t create_window(const std::string& title, std::uint32_t pid,
                               PixelRect rect = {100, 100, 640, 480}, bool shown = true,
                               bool decorated = false) {
        const xcb_window_t window = xcb_generate_id(connection_);
        const std::uint32_t black = screen_->black_pixel;
        xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window, screen_->root,
                          static_cast<std::int16_t>(rect.left), static_cast<std::int16_t>(rect.top),
                          static_cast<std::uint16_t>(rect.width),
                          static_cast<std::uint16_t>(rect.height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                          screen_->root_visual, XCB_CW_BACK_PIXEL, &black);
        set_title(window, title);
        xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, window, atom("_NET_WM_PID"),
                            XCB_ATOM_CARDINAL, 32, 1, &pid);
        if (!decorated) {
            const std::uint32_t motif[5] = {2, 0, 0, 0, 0};  // decorations: none
            const xcb_atom_t motif_atom = atom("_MOTIF_WM_HINTS");
            xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, window, motif_atom, motif_atom,
                                32, 5, motif);
        }
        std::uint32_t hints[18] = {};
        hints[0] = 1 | 16 | 32;  // user position, minimum and maximum size
        hints[5] = hints[7] = static_cast<std::uint32_t>(rect.width);
        hints[6] = hints[8] = static_cast<std::uint32_t>(rect.height);
        xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_NORMAL_HINTS,
                            XCB_ATOM_WM_SIZE_HINTS, 32, 18, hints);
        if (shown)
            xcb_map_window(connection_, window);
        xcb_flush(connection_);
        return window;
    }

    // Offers the keyboard focus as the toolkit does for every window: WM_HINTS input and
    // WM_TAKE_FOCUS among the protocols.
    void accept_focus(xcb_window_t window) {
        const std::uint32_t hints[9] = {1, 1};  // flags: input; input: True
        xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_HINTS,
                            XCB_ATOM_WM_HINTS, 32, 9, hints);
        const xcb_atom_t protocols[2] = {atom("WM_DELETE_WINDOW"), atom("WM_TAKE_FOCUS")};
        xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, window, atom("WM_PROTOCOLS"),
                            XCB_ATOM_ATOM, 32, 2, protocols);
        round_trip();
    }

    // A real click of the first button at a root position, as from the pointer device.
    void click(std::int16_t x, std::int16_t y) {
        const xcb_window_t root = screen_->root;
        xcb_test_fake_input(connection_, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, root, x, y, 0);
        xcb_test_fake_input(connection_, XCB_BUTTON_PRESS, 1, XCB_CURRENT_TIME, root, 0, 0, 0);
        xcb_test_fake_input(connection_, XCB_BUTTON_RELEASE, 1, XCB_CURRENT_TIME, root, 0, 0, 0);
        round_trip();
    }

    // Reports presses of pointer buttons inside the window to this connection.
    void watch_buttons(xcb_window_t window) {
        const std::uint32_t mask = XCB_EVENT_MASK_BUTTON_PRESS;
        xcb_change_window_attributes(connection_, window, XCB_CW_EVENT_MASK, &mask);
        round_trip();
    }

    struct Press {
        xcb_window_t window;
        std::int16_t x, y;  // in the window's own coordinates
    };

    // The first button press reported within two seconds; nothing when none came.
    std::optional<Press> next_press() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (std::chrono::steady_clock::now() < deadline) {
            while (auto* event = xcb_poll_for_event(connection_)) {
                const XcbPtr<xcb_generic_event_t> owned(event);
                if ((event->response_type & 0x7F) == XCB_BUTTON_PRESS) {
                    const auto* press = reinterpret_cast<xcb_button_press_event_t*>(event);
                    return Press{press->event, press->event_x, press->event_y};
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return std::nullopt;
    }

    // The window that has the keyboard focus (or a special value: None, PointerRoot).
    xcb_window_t input_focus() {
        const XcbPtr<xcb_get_input_focus_reply_t> reply(
            xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
        return reply ? reply->focus : xcb_window_t{XCB_WINDOW_NONE};
    }

    // The window manager's _NET_ACTIVE_WINDOW; None when unset.
    xcb_window_t active_window() {
        const XcbPtr<xcb_get_property_reply_t> reply(xcb_get_property_reply(
            connection_,
            xcb_get_property(connection_, 0, screen_->root, atom("_NET_ACTIVE_WINDOW"),
                             XCB_ATOM_WINDOW, 0, 1),
            nullptr));
        if (!reply || xcb_get_property_value_length(reply.get()) != 4)
            return XCB_WINDOW_NONE;
        return *static_cast<const xcb_window_t*>(xcb_get_property_value(reply.get()));
    }

    // Where the window's top-level ancestor (its frame under a window manager) lies among the
    // root's children, counted from the bottom; nothing when the window is gone.
    std::optional<std::size_t> stacking_position(xcb_window_t window) {
        xcb_window_t top = window;
        for (;;) {
            const XcbPtr<xcb_query_tree_reply_t> tree(
                xcb_query_tree_reply(connection_, xcb_query_tree(connection_, top), nullptr));
            if (!tree)
                return std::nullopt;
            if (tree->parent == screen_->root || tree->parent == XCB_WINDOW_NONE)
                break;
            top = tree->parent;
        }
        const XcbPtr<xcb_query_tree_reply_t> tree(
            xcb_query_tree_reply(connection_, xcb_query_tree(connection_, screen_->root), nullptr));
        if (!tree)
            return std::nullopt;
        const xcb_window_t* children = xcb_query_tree_children(tree.get());
        const int count = xcb_query_tree_children_length(tree.get());
        // Only mapped frames take part; the window manager keeps unmapped ones anywhere.
        std::size_t position = 0;
        for (int i = 0; i < count; ++i) {
            if (children[i] == top)
                return position;
            if (viewable(children[i]))
                ++position;
        }
        return std::nullopt;
    }

    // Whether the window asked the window manager to leave it out of task bars and pagers.
    bool skips_task_bar(xcb_window_t window) {
        return has_state(window, "_NET_WM_STATE_SKIP_TASKBAR") &&
               has_state(window, "_NET_WM_STATE_SKIP_PAGER");
    }

    void map(xcb_window_t window) {
        xcb_map_window(connection_, window);
        round_trip();
    }

    void set_title(xcb_window_t window, const std::string& title) {
        xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, window, atom("_NET_WM_NAME"),
                            atom("UTF8_STRING"), 8, static_cast<std::uint32_t>(title.size()),
                            title.data());
        xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_NAME,
                            XCB_ATOM_STRING, 8, static_cast<std::uint32_t>(title.size()),
                            title.data());
        xcb_flush(connection_);
    }

    bool viewable(xcb_window_t window) {
        const XcbPtr<xcb_get_window_attributes_reply_t> reply(xcb_get_window_attributes_reply(
            connection_, xcb_get_window_attributes(connection_, window), nullptr));
        return reply && reply->map_state == XCB_MAP_STATE_VIEWABLE;
    }

    // Fills a rectangle of the window with a 0xRRGGBB colour (the test server is 24-bit TrueColor).
    void fill(xcb_window_t window, PixelRect rect, std::uint32_t rgb) {
        const xcb_gcontext_t gc = xcb_generate_id(connection_);
        xcb_create_gc(connection_, gc, window, XCB_GC_FOREGROUND, &rgb);
        const xcb_rectangle_t area{
            static_cast<std::int16_t>(rect.left), static_cast<std::int16_t>(rect.top),
            static_cast<std::uint16_t>(rect.width), static_cast<std::uint16_t>(rect.height)};
        xcb_poly_fill_rectangle(connection_, window, gc, 1, &area);
        xcb_free_gc(connection_, gc);
        round_trip();
    }

    // Limits the window's visible shape to one rectangle of its own coordinates.
    void shape_bounding(xcb_window_t window, PixelRect rect) {
        const xcb_rectangle_t area{
            static_cast<std::int16_t>(rect.left), static_cast<std::int16_t>(rect.top),
            static_cast<std::uint16_t>(rect.width), static_cast<std::uint16_t>(rect.height)};
        xcb_shape_rectangles(connection_, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_BOUNDING,
                             XCB_CLIP_ORDERING_UNSORTED, window, 0, 0, 1, &area);
        round_trip();
    }

    // Gives the window a new fixed size (its size hints follow, so the window manager agrees).
    void resize(xcb_window_t window, std::uint32_t width, std::uint32_t height) {
        std::uint32_t hints[18] = {};
        hints[0] = 16 | 32;  // minimum and maximum size
        hints[5] = hints[7] = width;
        hints[6] = hints[8] = height;
        xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_NORMAL_HINTS,
                            XCB_ATOM_WM_SIZE_HINTS, 32, 18, hints);
        const std::uint32_t size[2] = {width, height};
        xcb_configure_window(connection_, window,
                             XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, size);
        round_trip();
    }

    // What the screen shows in `rect`: rows of width × 4 bytes, B, G, R, unused.
    std::vector<std::uint8_t> screenshot(PixelRect rect) {
        auto* reply = xcb_get_image_reply(
            connection_,
            xcb_get_image(connection_, XCB_IMAGE_FORMAT_Z_PIXMAP, screen_->root,
                          static_cast<std::int16_t>(rect.left), static_cast<std::int16_t>(rect.top),
                          static_cast<std::uint16_t>(rect.width),
                          static_cast<std::uint16_t>(rect.height), ~0u),
            nullptr);
        std::vector<std::uint8_t> pixels;
        if (reply) {
            const std::uint8_t* data = xcb_get_image_data(reply);
            pixels.assign(data, data + xcb_get_image_data_length(reply));
        }
        std::free(reply);
        return pixels;
    }

    // The window manager's client list, bottom to top.
    std::vector<xcb_window_t> client_stack() {
        auto* reply = xcb_get_property_reply(
            connection_,
            xcb_get_property(connection_, 0, screen_->root, atom("_NET_CLIENT_LIST_STACKING"),
                             XCB_ATOM_WINDOW, 0, 4096),
            nullptr);
        std::vector<xcb_window_t> windows;
        if (reply) {
            const auto* list = static_cast<const xcb_window_t*>(xcb_get_property_value(reply));
            windows.assign(list, list + xcb_get_property_value_length(reply) / 4);
        }
        std::free(reply);
        return windows;
    }

    void destroy(xcb_window_t window) {
        xcb_destroy_window(connection_, window);
        xcb_flush(connection_);
    }

    std::optional<PixelRect> rect(xcb_window_t window) {
        const XcbPtr<xcb_translate_coordinates_reply_t> translated(xcb_translate_coordinates_reply(
            connection_, xcb_translate_coordinates(connection_, window, screen_->root, 0, 0),
            nullptr));
        const XcbPtr<xcb_get_geometry_reply_t> geometry(
            xcb_get_geometry_reply(connection_, xcb_get_geometry(connection_, window), nullptr));
        if (!translated || !geometry)
            return std::nullopt;
        return PixelRect{translated->dst_x, translated->dst_y, geometry->width, geometry->height};
    }

    bool always_on_top(xcb_window_t window) { return has_state(window, "_NET_WM_STATE_ABOVE"); }

    bool has_state(xcb_window_t window, const char* state) {
        const xcb_atom_t wanted = atom(state);
        const XcbPtr<xcb_get_property_reply_t> reply(xcb_get_property_reply(
            connection_,
            xcb_get_property(connection_, 0, window, atom("_NET_WM_STATE"), XCB_ATOM_ATOM, 0, 32),
            nullptr));
        if (!reply)
            return false;
        const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply.get()));
        for (int i = 0; i < xcb_get_property_value_length(reply.get()) / 4; ++i)
            if (atoms[i] == wanted)
                return true;
        return false;
    }

    // The window's WM_TRANSIENT_FOR (its owner); nothing when unset.
    std::optional<xcb_window_t> transient_for(xcb_window_t window) {
        const XcbPtr<xcb_get_property_reply_t> reply(xcb_get_property_reply(
            connection_,
            xcb_get_property(connection_, 0, window, XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW, 0,
                             1),
            nullptr));
        if (!reply || xcb_get_property_value_length(reply.get()) != 4)
            return std::nullopt;
        return *static_cast<const xcb_window_t*>(xcb_get_property_value(reply.get()));
    }

    int input_rectangles(xcb_window_t window) {
        const XcbPtr<xcb_shape_get_rectangles_reply_t> reply(xcb_shape_get_rectangles_reply(
            connection_, xcb_shape_get_rectangles(connection_, window, XCB_SHAPE_SK_INPUT),
            nullptr));
        return reply ? static_cast<int>(reply->rectangles_len) : -1;
    }

    // Gives the output with this connector name an EDID property, as a real monitor's driver does.
    bool set_edid(const char* connector, const std::vector<std::uint8_t>& edid) {
        const XcbPtr<xcb_randr_get_screen_resources_reply_t> resources(
            xcb_randr_get_screen_resources_reply(
                connection_, xcb_randr_get_screen_resources(connection_, screen_->root), nullptr));
        if (!resources)
            return false;
        const xcb_randr_output_t* outputs = xcb_randr_get_screen_resources_outputs(resources.get());
        for (int i = 0; i < xcb_randr_get_screen_resources_outputs_length(resources.get()); ++i) {
            const XcbPtr<xcb_randr_get_output_info_reply_t> info(xcb_randr_get_output_info_reply(
                connection_,
                xcb_randr_get_output_info(connection_, outputs[i], resources->config_timestamp),
                nullptr));
            if (!info ||
                std::string(
                    reinterpret_cast<const char*>(xcb_randr_get_output_info_name(info.get())),
                    xcb_randr_get_output_info_name_length(info.get())) != connector)
                continue;
            const auto cookie = xcb_randr_change_output_property_checked(
                connection_, outputs[i], atom("EDID"), XCB_ATOM_INTEGER, 8, XCB_PROP_MODE_REPLACE,
                static_cast<std::uint32_t>(edid.size()), edid.data());
            const XcbPtr<xcb_generic_error_t> error(xcb_request_check(connection_, cookie));
            return error == nullptr;
        }
        return false;
    }

    // Grabs the key with this keysym and these modifiers on the root window, as another program
    // holding a system-wide shortcut does; false when the key is missing or already grabbed.
    bool grab_key(std::uint32_t keysym, std::uint16_t modifiers) {
        const xcb_setup_t* setup = xcb_get_setup(connection_);
        const auto count = static_cast<std::uint8_t>(setup->max_keycode - setup->min_keycode + 1);
        const XcbPtr<xcb_get_keyboard_mapping_reply_t> mapping(xcb_get_keyboard_mapping_reply(
            connection_, xcb_get_keyboard_mapping(connection_, setup->min_keycode, count),
            nullptr));
        if (!mapping)
            return false;
        const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(mapping.get());
        for (int code = 0; code < count; ++code) {
            if (syms[code * mapping->keysyms_per_keycode] != keysym)
                continue;
            const auto cookie =
                xcb_grab_key_checked(connection_, 1, screen_->root, modifiers,
                                     static_cast<xcb_keycode_t>(setup->min_keycode + code),
                                     XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
            const XcbPtr<xcb_generic_error_t> error(xcb_request_check(connection_, cookie));
            return error == nullptr;
        }
        return false;
    }

  private:
    xcb_connection_t* connection_;
    xcb_screen_t* screen_ = nullptr;
};

}  // namespace lumivane::testing
