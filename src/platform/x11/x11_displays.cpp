// Displays on X11: RandR 1.5 monitors, named from their outputs' EDID, numbered by connector.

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

#include "platform/edid.h"

namespace lumivane::x11 {

namespace {

// Display numbers: an output's place in the screen's output list, counted from 1. The server
// keeps that list for its whole life, so a connector keeps its number whichever display is
// primary or switched off. Monitors without an output (made by `xrandr --setmonitor`) are
// counted on after the outputs, in monitor order.
std::vector<std::string> display_numbers(
    const std::vector<xcb_randr_output_t>& monitor_outputs,
    const xcb_randr_get_screen_resources_current_reply_t* screen) {
    // Collects the screen's output list in server order; a monitor's number is its output's index
    // in it, plus one.
    std::vector<xcb_randr_output_t> outputs;
    // With no screen reply the list stays empty, so every monitor is numbered in monitor order
    // from 1.
    if (screen) {
        const xcb_randr_output_t* listed = xcb_randr_get_screen_resources_current_outputs(screen);
        outputs.assign(listed,
                       listed + xcb_randr_get_screen_resources_current_outputs_length(screen));
    }
    std::vector<std::string> numbers;
    // Numbers for monitors without a listed output start after the last listed output. For
    // example, with outputs [A, B, C] and monitor outputs [C, NONE, A], the numbers are "3", "4"
    // and "1".
    std::size_t next_unlisted = outputs.size() + 1;
    for (xcb_randr_output_t output : monitor_outputs) {
        const auto found = std::find(outputs.begin(), outputs.end(), output);
        // Checking for XCB_NONE keeps a monitor without an output from matching an XCB_NONE entry
        // in the list.
        const std::size_t number = output != XCB_NONE && found != outputs.end()
                                       ? static_cast<std::size_t>(found - outputs.begin()) + 1
                                       : next_unlisted++;
        numbers.push_back(std::to_string(number));
    }
    return numbers;
}

}  // namespace

Result<std::vector<DisplayInfo>> X11Desktop::monitors(bool with_names) {
    // Only active monitors are asked for. Every request below is sent before its reply is awaited,
    // so several requests share a round trip.
    auto monitors_cookie = xcb_randr_get_monitors(connection_, root_, 1);
    // The current resources need no probe of the connectors, so they cost one round trip.
    auto screen_cookie = with_names ? xcb_randr_get_screen_resources_current(connection_, root_)
                                    : xcb_randr_get_screen_resources_current_cookie_t{};
    auto reply = own(xcb_randr_get_monitors_reply(connection_, monitors_cookie, nullptr));
    Reply<xcb_randr_get_screen_resources_current_reply_t> screen;
    // The screen reply is read before the monitors reply is checked, so a failed monitors request
    // still leaves no screen reply waiting to be read.
    if (with_names)
        screen =
            own(xcb_randr_get_screen_resources_current_reply(connection_, screen_cookie, nullptr));
    if (!reply)
        return make_error("The X server did not report its monitors.");

    // Cookies for one monitor's name requests. pending[i] always belongs to displays[i], because
    // one entry is pushed for every monitor, with or without names.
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
        // The monitor's name atom is its handle; work_area looks monitors up by it.
        display.monitor = MonitorHandle{info->name};
        display.left = info->x;
        display.top = info->y;
        display.width = info->width;
        display.height = info->height;
        display.primary = info->primary != 0;
        displays.push_back(display);
        Pending request;
        if (with_names) {
            // The monitor's atom name is the connector name when its output cannot be read.
            request.name = xcb_get_atom_name(connection_, info->name);
            if (xcb_randr_monitor_info_outputs_length(info) > 0) {
                // Only a monitor's first output gives its connector, EDID and number.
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
        // Every reply is read in monitor order; the requests were all sent in the loop above.
        auto name = own(xcb_get_atom_name_reply(connection_, pending[i].name, nullptr));
        if (name)
            connectors[i].assign(xcb_get_atom_name_name(name.get()),
                                 xcb_get_atom_name_name_length(name.get()));
        // A monitor without an output has no info or EDID cookie to wait on.
        if (pending[i].output == XCB_NONE)
            continue;
        auto output = own(xcb_randr_get_output_info_reply(connection_, pending[i].info, nullptr));
        if (output) {
            // The output's own name replaces the monitor's atom name.
            connectors[i].assign(
                reinterpret_cast<const char*>(xcb_randr_get_output_info_name(output.get())),
                xcb_randr_get_output_info_name_length(output.get()));
        }
        auto edid = own(xcb_randr_get_output_property_reply(connection_, pending[i].edid, nullptr));
        // Only byte-format data is parsed; any other format leaves the display without an
        // identity.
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
        // Without an EDID the display is identified by its connector and labelled with its number
        // alone.
        if (!edids[i]) {
            displays[i].id = connectors[i];
            displays[i].label = display_label(number, "");
            continue;
        }
        // A display is ambiguous when another display's EDID matches it in manufacturer, product
        // and serial, for example two units of one model that both report the same serial.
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
    // This is the only caller here that asks for names, which costs the atom-name, output-info and
    // EDID requests for every monitor.
    auto displays = monitors(true);
    if (displays)
        sort_displays(displays.value());
    return displays;
}

Result<MonitorHandle> X11Desktop::window_monitor(NativeWindow window) {
    auto rect = window_rect(window);
    if (!rect)
        return make_error(rect.error());
    // Placement needs only geometry, so this takes a single request without names.
    auto displays = monitors(false);
    if (!displays)
        return make_error(displays.error());
    const auto index = nearest_display(rect.value(), displays.value());
    // nearest_display gives nothing when the server lists no monitor.
    if (!index)
        return make_error("The X server reports no monitor.");
    return displays.value()[*index].monitor;
}

namespace {

// The rectangles' common part; zero size when they do not meet.
PixelRect intersection(const PixelRect& a, const PixelRect& b) {
    const std::int32_t left = std::max(a.left, b.left);
    const std::int32_t top = std::max(a.top, b.top);
    // Right and bottom are exclusive edges. For example, {0,0,100,100} and {50,60,100,100} give
    // {50,60,50,40}; rectangles that do not meet give a zero width or height.
    const std::int32_t right = std::min(a.left + a.width, b.left + b.width);
    const std::int32_t bottom = std::min(a.top + a.height, b.top + b.height);
    return {left, top, std::max(0, right - left), std::max(0, bottom - top)};
}

}  // namespace

Result<PixelRect> X11Desktop::work_area(MonitorHandle monitor) {
    // Monitors are read again on every call, so a monitor switched off since the handle was
    // obtained is reported as missing.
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
    // The request asks for four 32-bit values, which is 16 bytes. A missing, malformed or shorter
    // property leaves the whole monitor as its work area.
    if (!reply || reply->format != 32 || xcb_get_property_value_length(reply.get()) < 16)
        return found->rect();
    const auto* v = static_cast<const std::uint32_t*>(xcb_get_property_value(reply.get()));
    // The values are the first desktop's x, y, width and height, in that order.
    const PixelRect area{static_cast<std::int32_t>(v[0]), static_cast<std::int32_t>(v[1]),
                         static_cast<std::int32_t>(v[2]), static_cast<std::int32_t>(v[3])};
    const PixelRect clipped = intersection(area, found->rect());
    // A work area that misses this monitor entirely, such as one lying only on another display,
    // falls back to the whole monitor.
    return clipped.width > 0 && clipped.height > 0 ? clipped : found->rect();
}

}  // namespace lumivane::x11
