// The capture sources: every top-level window is redirected (XComposite, automatic, so nothing
// changes on screen), its pixmap is composited in stacking order with XRender into an offscreen
// picture, and that is read back through XShm. Reading pixmaps instead of the screen gives the
// true content of covered windows and lets a display capture leave out windows marked excluded.
// XDamage says when anything changed, so a still desktop costs nothing.

#include "platform/x11/x11_capture_sources.h"

#include <xcb/composite.h>
#include <xcb/damage.h>
#include <xcb/render.h>
#include <xcb/shape.h>
#include <xcb/shm.h>
#include <xcb/xfixes.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/capture_thread.h"
#include "platform/frame_slot.h"
#include "platform/x11/x11_capture.h"
#include "platform/x11/x11_cursor.h"
#include "platform/x11/x11_kept_picture.h"
#include "platform/x11/x11_wake_pipe.h"

namespace lumivane::x11 {

namespace {

// A display shows a moved pointer at its refresh rate: asking more often only costs requests.
constexpr std::chrono::milliseconds POINTER_POLL_INTERVAL{16};

struct SourceAtoms {
    xcb_atom_t excluded, root_pixmap;
};

SourceAtoms intern_source_atoms(xcb_connection_t* c) {
    SourceAtoms atoms{};
    const std::array<std::pair<xcb_atom_t*, const char*>, 2> names{
        {{&atoms.excluded, CAPTURE_EXCLUDED_PROPERTY}, {&atoms.root_pixmap, "_XROOTPMAP_ID"}}};
    intern_atoms(c, names);
    return atoms;
}

// The rectangles of a server-side region, asked for ahead of the moment they are needed so that
// the reply comes in the same round trip as the grab's other answers.
class RegionRequest {
  public:
    void send(xcb_connection_t* c, xcb_xfixes_region_t region) {
        drop(c);
        request_ = xcb_xfixes_fetch_region(c, region);
    }
    // Adds the rectangles to `changed` (all of it when they cannot be read); nothing when none
    // was asked for.
    void collect(xcb_connection_t* c, DamageRegion& changed) {
        if (!request_)
            return;
        auto reply = own(xcb_xfixes_fetch_region_reply(c, *std::exchange(request_, {}), nullptr));
        if (!reply) {
            changed.mark_whole();
            return;
        }
        const xcb_rectangle_t* rects = xcb_xfixes_fetch_region_rectangles(reply.get());
        const int count = xcb_xfixes_fetch_region_rectangles_length(reply.get());
        for (int i = 0; i < count; ++i)
            changed.add({rects[i].x, rects[i].y, rects[i].width, rects[i].height});
    }
    void drop(xcb_connection_t* c) {
        if (request_)
            xcb_discard_reply(c, std::exchange(request_, {})->sequence);
    }

  private:
    std::optional<xcb_xfixes_fetch_region_cookie_t> request_;
};

// XRender picture formats by visual, and which of them carry alpha.
struct PictureFormats {
    std::map<xcb_visualid_t, xcb_render_pictformat_t> by_visual;
    std::map<xcb_render_pictformat_t, bool> has_alpha;
};

PictureFormats query_picture_formats(xcb_connection_t* c) {
    PictureFormats formats;
    auto reply =
        own(xcb_render_query_pict_formats_reply(c, xcb_render_query_pict_formats(c), nullptr));
    if (!reply)
        return formats;
    for (auto info = xcb_render_query_pict_formats_formats_iterator(reply.get()); info.rem;
         xcb_render_pictforminfo_next(&info))
        formats.has_alpha[info.data->id] = info.data->direct.alpha_mask != 0;
    for (auto screen = xcb_render_query_pict_formats_screens_iterator(reply.get()); screen.rem;
         xcb_render_pictscreen_next(&screen)) {
        for (auto depth = xcb_render_pictscreen_depths_iterator(screen.data); depth.rem;
             xcb_render_pictdepth_next(&depth)) {
            for (auto visual = xcb_render_pictdepth_visuals_iterator(depth.data); visual.rem;
                 xcb_render_pictvisual_next(&visual))
                formats.by_visual[visual.data->visual] = visual.data->format;
        }
    }
    return formats;
}

// One capture's X resources, used only on its capture thread once started.
class CaptureSource {
  public:
    CaptureSource(Connection connection, xcb_window_t root, const CaptureSettings& settings)
        : connection_(std::move(connection)),
          root_(root),
          settings_(settings),
          atoms_(intern_source_atoms(connection_.get())),
          formats_(query_picture_formats(connection_.get())),
          damage_first_event_(
              xcb_get_extension_data(connection_.get(), &xcb_damage_id)->first_event) {
        if (settings_.cursor)
            cursor_.emplace(connection_.get(), root_);
    }
    virtual ~CaptureSource() = default;
    CaptureSource(const CaptureSource&) = delete;
    CaptureSource& operator=(const CaptureSource&) = delete;

    // The capture thread's body: grabs a frame at once, then whenever something changed, at most
    // at the rate cap, until halted (nothing), the source closed (nothing) or the X server failed.
    std::optional<std::string> run(CaptureChannel& channel, const WakePipe& interrupt);

  protected:
    // Watches the source for changes: a damage object on `drawable`.
    void watch(xcb_drawable_t drawable) {
        damage_ = xcb_generate_id(c());
        xcb_damage_create(c(), damage_, drawable, XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY);
    }
    // Composes the current picture and delivers it; an error text ends the capture.
    virtual Status grab(CaptureChannel& channel) = 0;
    // Sees one event; false when it means the source is gone.
    virtual bool take_event(const xcb_generic_event_t&) { return true; }
    // Clears the damage reported so far before a grab; `source` is the source's own.
    virtual void take_damage(xcb_damage_damage_t source) {
        xcb_damage_subtract(c(), source, XCB_NONE, XCB_NONE);
    }
    // The pointer's place as a grab saw it in the cursor image, so that it is not asked again.
    void note_pointer(std::int32_t x, std::int32_t y) {
        pointer_x_ = x;
        pointer_y_ = y;
    }
    // Asks for the rectangles of `region`, the damage to take in the next `prepare_grab`.
    void request_damage(xcb_xfixes_region_t region) { damage_request_.send(c(), region); }
    // Readies `picture` for reading `changed` (everything while it is empty), with the damage
    // asked for, and lifts the cursor off it.
    void prepare_grab(KeptPicture& picture, DamageRegion& changed) {
        damage_request_.collect(c(), changed);
        if (picture.empty())
            changed.mark_whole();
        changed.clip(picture.bounds());
        if (cursor_) {
            const CursorImage& cursor = cursor_->collect();
            if (cursor)
                note_pointer(cursor->x, cursor->y);
        }
        picture.lift_cursor();
    }
    // Draws the cursor as `prepare_grab` saw it (when it is drawn at all) over `picture`.
    void put_cursor(KeptPicture& picture, std::int32_t origin_x, std::int32_t origin_y,
                    DamageRegion& delivered) {
        if (cursor_)
            picture.put_cursor(cursor_->collect(), origin_x, origin_y, delivered);
    }
    // Asks for one more frame as soon as the rate cap allows.
    void regrab() { dirty_ = true; }

    xcb_connection_t* c() const { return connection_.get(); }

    Connection connection_;
    xcb_window_t root_;
    CaptureSettings settings_;
    SourceAtoms atoms_;
    PictureFormats formats_;

  private:
    bool pointer_moved();
    // Takes the pending events (only those already read, or also the socket's); false when the
    // source is gone.
    bool handle_events(bool from_socket);

    std::uint8_t damage_first_event_;
    xcb_damage_damage_t damage_ = 0;
    RegionRequest damage_request_;
    std::optional<CursorTracker> cursor_;
    bool dirty_ = true;  // the first frame is grabbed at once
    std::int32_t pointer_x_ = -1, pointer_y_ = -1;
};

bool CaptureSource::pointer_moved() {
    auto pointer = own(xcb_query_pointer_reply(c(), xcb_query_pointer(c(), root_), nullptr));
    if (!pointer || (pointer->root_x == pointer_x_ && pointer->root_y == pointer_y_))
        return false;
    pointer_x_ = pointer->root_x;
    pointer_y_ = pointer->root_y;
    return true;
}

bool CaptureSource::handle_events(bool from_socket) {
    while (xcb_generic_event_t* event =
               from_socket ? xcb_poll_for_event(c()) : xcb_poll_for_queued_event(c())) {
        const bool alive = take_event(*event);
        if ((event->response_type & 0x7F) == damage_first_event_ + XCB_DAMAGE_NOTIFY ||
            (cursor_ && cursor_->take_event(*event)))
            dirty_ = true;
        std::free(event);
        if (!alive)
            return false;
    }
    return true;
}

std::optional<std::string> CaptureSource::run(CaptureChannel& channel, const WakePipe& interrupt) {
    using Clock = RateCap::Clock;
    RateCap cap(settings_.rate);
    // The pointer is asked for at the frame rate, but no more often than a display shows it.
    const auto interval = std::max(std::chrono::ceil<std::chrono::milliseconds>(cap.min_interval()),
                                   POINTER_POLL_INTERVAL);
    while (!channel.halted()) {
        // Events that came in while awaiting a reply or flushing are already read from the
        // socket: poll() would not see them.
        xcb_flush(c());
        if (!handle_events(false))
            return std::nullopt;
        if (dirty_ && cap.accept(Clock::now())) {
            dirty_ = false;
            // Changes made while composing arrive as a new damage event. The damage and the
            // cursor are asked for together: one round trip for both.
            take_damage(damage_);
            if (cursor_)
                cursor_->request();
            const Status grabbed = grab(channel);
            if (!grabbed)
                return grabbed.error();
            continue;
        }
        int timeout = -1;
        if (dirty_) {
            timeout = static_cast<int>(
                std::chrono::ceil<std::chrono::milliseconds>(cap.next_accepted() - Clock::now())
                    .count());
            timeout = std::max(timeout, 0);
        } else if (settings_.cursor) {
            timeout = static_cast<int>(interval.count());  // the pointer moves without damage
        }
        interrupt.wait(c(), timeout);
        if (!handle_events(true))
            return std::nullopt;
        if (xcb_connection_has_error(c()))
            return "The connection to the X display was lost.";
        if (settings_.cursor && !dirty_ && pointer_moved())
            dirty_ = true;
    }
    return std::nullopt;
}

// One display: every viewable top-level window in stacking order over the root background. Only
// the damaged rectangles are composed, read back and handed on; the rest of the picture is kept.
class DisplaySource final : public CaptureSource {
  public:
    DisplaySource(Connection connection, xcb_window_t root, std::uint8_t root_depth,
                  xcb_visualid_t root_visual, const PixelRect& rect,
                  const CaptureSettings& settings)
        : CaptureSource(std::move(connection), root, settings), rect_(rect) {
        picture_.resize(rect.width, rect.height);
        canvas_ = xcb_generate_id(c());
        xcb_create_pixmap(c(), root_depth, canvas_, root_, static_cast<std::uint16_t>(rect.width),
                          static_cast<std::uint16_t>(rect.height));
        canvas_picture_ = xcb_generate_id(c());
        root_format_ = formats_.by_visual[root_visual];
        xcb_render_create_picture(c(), canvas_picture_, canvas_, root_format_, 0, nullptr);
        watch(root_);  // reports drawing inside every redirected window
        listen(root_, XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_PROPERTY_CHANGE);
        damaged_ = xcb_generate_id(c());
        xcb_xfixes_create_region(c(), damaged_, 0, nullptr);
        layer_damaged_ = xcb_generate_id(c());
        xcb_xfixes_create_region(c(), layer_damaged_, 0, nullptr);
        clip_ = xcb_generate_id(c());
        xcb_xfixes_create_region(c(), clip_, 0, nullptr);
        windows_region_ = xcb_generate_id(c());
        xcb_xfixes_create_region(c(), windows_region_, 0, nullptr);
    }

  private:
    struct Layer {
        xcb_window_t window;
        xcb_visualid_t visual;
        PixelRect rect;  // outer rectangle, border included
        std::int16_t border;
        bool excluded;  // a window inside it carries the exclusion mark
        bool operator==(const Layer&) const = default;
    };
    struct Pending {
        xcb_get_window_attributes_cookie_t attributes;
        xcb_get_geometry_cookie_t geometry;
        xcb_get_property_cookie_t excluded;
    };
    struct Subtree {
        std::size_t layer;
        xcb_query_tree_cookie_t cookie;
    };
    struct Mark {
        std::size_t layer;
        xcb_get_property_cookie_t cookie;
    };

    // A damage object on one shown window, whose inner top-left pixel lies at x, y on the canvas.
    struct WatchedLayer {
        xcb_window_t window;
        xcb_damage_damage_t damage;
        std::int32_t x, y;
    };

    Status grab(CaptureChannel& channel) override;
    bool take_event(const xcb_generic_event_t& event) override;
    void listen(xcb_window_t window, std::uint32_t mask) {
        xcb_change_window_attributes(c(), window, XCB_CW_EVENT_MASK, &mask);
    }
    const std::vector<Layer>& visible_layers();
    void list_layers();
    void watch_layers(const std::vector<Layer>& layers);
    void take_damage(xcb_damage_damage_t root_damage) override;
    void compose(const std::vector<Layer>& layers);
    void paint_background();
    void fetch_wallpaper();

    bool shows_change(const Layer& layer) const;

    PixelRect rect_;
    KeptPicture picture_{connection_.get()};
    // What changed on the canvas since the last grab; the first grab takes everything.
    DamageRegion changed_ = DamageRegion::whole_picture();
    xcb_xfixes_region_t damaged_ = 0, layer_damaged_ = 0, clip_ = 0;
    std::vector<xcb_rectangle_t> clip_rects_;
    // The layers of the last grab and the windows left out. The root's damage reports drawing in
    // every window too, but as one box around all of it (two small changes far apart become one
    // large one): over the windows it is dropped, since the shown windows' own damage tells what
    // changed there exactly, and what changed in windows left out does not show.
    std::vector<Layer> composed_;
    std::vector<PixelRect> left_out_, composed_left_out_;
    xcb_xfixes_region_t windows_region_ = 0;
    std::vector<xcb_rectangle_t> windows_rects_;
    xcb_pixmap_t canvas_ = 0;
    xcb_render_picture_t canvas_picture_ = 0;
    xcb_render_pictformat_t root_format_ = 0;
    // Scratch lists of each grab, kept so that steady state allocates nothing.
    std::vector<Pending> pending_;
    std::vector<Layer> layers_;
    std::vector<Mark> marks_;
    std::vector<Subtree> subtrees_;
    std::vector<Layer> shown_;
    std::vector<WatchedLayer> watched_;
    // The window list and the wallpaper are read again only when an event says they changed.
    bool layers_stale_ = true;
    bool wallpaper_stale_ = true;
    xcb_render_picture_t wallpaper_ = XCB_NONE;
};

// Windows appearing, going, moving, restacking or being reparented, and the exclusion mark or the
// wallpaper changing, are what make the cached window list or background stale.
bool DisplaySource::take_event(const xcb_generic_event_t& event) {
    switch (event.response_type & 0x7F) {
        case XCB_CREATE_NOTIFY:
        case XCB_DESTROY_NOTIFY:
        case XCB_MAP_NOTIFY:
        case XCB_UNMAP_NOTIFY:
        case XCB_CONFIGURE_NOTIFY:
        case XCB_REPARENT_NOTIFY:
        case XCB_CIRCULATE_NOTIFY:
        case XCB_GRAVITY_NOTIFY:
            layers_stale_ = true;
            regrab();
            break;
        case XCB_PROPERTY_NOTIFY: {
            const auto& property = reinterpret_cast<const xcb_property_notify_event_t&>(event);
            if (property.atom == atoms_.excluded) {
                layers_stale_ = true;
                regrab();
            } else if (property.atom == atoms_.root_pixmap && property.window == root_) {
                wallpaper_stale_ = true;
                changed_.mark_whole();
                regrab();
            }
            break;
        }
        default:
            break;
    }
    return true;
}

const std::vector<DisplaySource::Layer>& DisplaySource::visible_layers() {
    if (layers_stale_) {
        layers_stale_ = false;
        list_layers();
    }
    return shown_;
}

// The root's children that show on this display, bottom to top, without windows marked excluded
// (looked for on the child itself and on its children, where a window manager puts its clients).
// Every window looked at is listened to, so that a change to any of them marks the list stale.
void DisplaySource::list_layers() {
    layers_.clear();
    shown_.clear();
    left_out_.clear();
    marks_.clear();
    subtrees_.clear();
    auto tree = own(xcb_query_tree_reply(c(), xcb_query_tree(c(), root_), nullptr));
    if (!tree)
        return;
    const xcb_window_t* children = xcb_query_tree_children(tree.get());
    const std::size_t count = static_cast<std::size_t>(xcb_query_tree_children_length(tree.get()));
    pending_.clear();
    for (std::size_t i = 0; i < count; ++i) {
        listen(children[i], XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_PROPERTY_CHANGE);
        pending_.push_back(
            {xcb_get_window_attributes(c(), children[i]), xcb_get_geometry(c(), children[i]),
             xcb_get_property(c(), 0, children[i], atoms_.excluded, XCB_ATOM_CARDINAL, 0, 1)});
    }
    for (std::size_t i = 0; i < count; ++i) {
        auto attributes =
            own(xcb_get_window_attributes_reply(c(), pending_[i].attributes, nullptr));
        auto geometry = own(xcb_get_geometry_reply(c(), pending_[i].geometry, nullptr));
        auto excluded = own(xcb_get_property_reply(c(), pending_[i].excluded, nullptr));
        if (!attributes || !geometry || attributes->map_state != XCB_MAP_STATE_VIEWABLE ||
            attributes->_class != XCB_WINDOW_CLASS_INPUT_OUTPUT)
            continue;
        const std::int32_t border = geometry->border_width;
        const PixelRect outer{geometry->x, geometry->y, geometry->width + 2 * border,
                              geometry->height + 2 * border};
        if (!overlaps(outer, rect_))
            continue;
        if (has_value(excluded.get())) {
            left_out_.push_back(outer);
            continue;
        }
        subtrees_.push_back({layers_.size(), xcb_query_tree(c(), children[i])});
        layers_.push_back(
            {children[i], attributes->visual, outer, static_cast<std::int16_t>(border), false});
    }
    for (const Subtree& subtree : subtrees_) {
        auto reply = own(xcb_query_tree_reply(c(), subtree.cookie, nullptr));
        if (!reply)
            continue;
        const xcb_window_t* inner = xcb_query_tree_children(reply.get());
        for (int k = 0; k < xcb_query_tree_children_length(reply.get()); ++k) {
            listen(inner[k], XCB_EVENT_MASK_PROPERTY_CHANGE);
            marks_.push_back({subtree.layer, xcb_get_property(c(), 0, inner[k], atoms_.excluded,
                                                              XCB_ATOM_CARDINAL, 0, 1)});
        }
    }
    for (const Mark& mark : marks_) {
        auto reply = own(xcb_get_property_reply(c(), mark.cookie, nullptr));
        if (has_value(reply.get()))
            layers_[mark.layer].excluded = true;
    }
    for (const Layer& layer : layers_) {
        if (!layer.excluded)
            shown_.push_back(layer);
        else
            left_out_.push_back(layer.rect);
    }
}

// The wallpaper a desktop environment publishes as a picture, or none.
void DisplaySource::fetch_wallpaper() {
    if (wallpaper_ != XCB_NONE)
        xcb_render_free_picture(c(), wallpaper_);
    wallpaper_ = XCB_NONE;
    auto wallpaper = own(xcb_get_property_reply(
        c(), xcb_get_property(c(), 0, root_, atoms_.root_pixmap, XCB_ATOM_PIXMAP, 0, 1), nullptr));
    if (!has_value(wallpaper.get()) || wallpaper->format != 32)
        return;
    const auto pixmap = *static_cast<const xcb_pixmap_t*>(xcb_get_property_value(wallpaper.get()));
    const xcb_render_picture_t picture = xcb_generate_id(c());
    if (succeeded(
            c(), xcb_render_create_picture_checked(c(), picture, pixmap, root_format_, 0, nullptr)))
        wallpaper_ = picture;
}

// The wallpaper, else black: the root's own background cannot be read back once windows cover it.
void DisplaySource::paint_background() {
    if (wallpaper_stale_) {
        wallpaper_stale_ = false;
        fetch_wallpaper();
    }
    if (wallpaper_ != XCB_NONE) {
        xcb_render_composite(
            c(), XCB_RENDER_PICT_OP_SRC, wallpaper_, XCB_NONE, canvas_picture_,
            static_cast<std::int16_t>(rect_.left), static_cast<std::int16_t>(rect_.top), 0, 0, 0, 0,
            static_cast<std::uint16_t>(rect_.width), static_cast<std::uint16_t>(rect_.height));
        return;
    }
    const xcb_render_color_t black{0, 0, 0, 0xFFFF};
    const xcb_rectangle_t all{0, 0, static_cast<std::uint16_t>(rect_.width),
                              static_cast<std::uint16_t>(rect_.height)};
    xcb_render_fill_rectangles(c(), XCB_RENDER_PICT_OP_SRC, canvas_picture_, black, 1, &all);
}

// Drawing inside a window that a left-out window covers (a desktop overlay over the whole display)
// reaches no part of the screen, so the root reports no damage for it: each shown window is
// watched by a damage object of its own.
void DisplaySource::watch_layers(const std::vector<Layer>& layers) {
    std::erase_if(watched_, [&](const WatchedLayer& watched) {
        const bool shown = std::any_of(layers.begin(), layers.end(), [&](const Layer& layer) {
            return layer.window == watched.window;
        });
        // A destroyed window took its damage object along; the error of this request is ignored.
        if (!shown)
            xcb_damage_destroy(c(), watched.damage);
        return !shown;
    });
    for (const Layer& layer : layers) {
        const std::int32_t x = layer.rect.left - rect_.left + layer.border;
        const std::int32_t y = layer.rect.top - rect_.top + layer.border;
        const auto watched =
            std::find_if(watched_.begin(), watched_.end(),
                         [&](const WatchedLayer& w) { return w.window == layer.window; });
        if (watched != watched_.end()) {
            watched->x = x;
            watched->y = y;
            continue;
        }
        const xcb_damage_damage_t damage = xcb_generate_id(c());
        xcb_damage_create(c(), damage, layer.window, XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY);
        watched_.push_back({layer.window, damage, x, y});
    }
}

// Gathers the damage of the root and of every shown window, in canvas coordinates, into the
// rectangles to compose and read.
void DisplaySource::take_damage(xcb_damage_damage_t root_damage) {
    xcb_damage_subtract(c(), root_damage, XCB_NONE, damaged_);
    xcb_xfixes_translate_region(c(), damaged_, static_cast<std::int16_t>(-rect_.left),
                                static_cast<std::int16_t>(-rect_.top));
    xcb_xfixes_subtract_region(c(), damaged_, windows_region_, damaged_);
    for (const WatchedLayer& watched : watched_) {
        xcb_damage_subtract(c(), watched.damage, XCB_NONE, layer_damaged_);
        xcb_xfixes_translate_region(c(), layer_damaged_, static_cast<std::int16_t>(watched.x),
                                    static_cast<std::int16_t>(watched.y));
        xcb_xfixes_union_region(c(), damaged_, layer_damaged_, damaged_);
    }
    request_damage(damaged_);
}

// Whether a window's rectangle reaches a changed rectangle of the canvas.
bool DisplaySource::shows_change(const Layer& layer) const {
    const DamageRect on_canvas{layer.rect.left - rect_.left, layer.rect.top - rect_.top,
                               layer.rect.width, layer.rect.height};
    return std::any_of(
        changed_.rects().begin(), changed_.rects().end(),
        [&](const DamageRect& rect) { return !intersection(rect, on_canvas).empty(); });
}

// Composes the changed rectangles (or everything) of the canvas: the background, then each
// window clipped to its shape and to the change.
void DisplaySource::compose(const std::vector<Layer>& layers) {
    const bool clipped = !changed_.whole();
    if (clipped) {
        clip_rects_.clear();
        for (const DamageRect& rect : changed_.rects())
            clip_rects_.push_back(
                {static_cast<std::int16_t>(rect.x), static_cast<std::int16_t>(rect.y),
                 static_cast<std::uint16_t>(rect.width), static_cast<std::uint16_t>(rect.height)});
        xcb_xfixes_set_region(c(), clip_, static_cast<std::uint32_t>(clip_rects_.size()),
                              clip_rects_.data());
    }
    xcb_xfixes_set_picture_clip_region(c(), canvas_picture_, clipped ? clip_ : XCB_NONE, 0, 0);
    paint_background();
    for (const Layer& layer : layers) {
        if (clipped && !shows_change(layer))
            continue;
        // A window that disappeared meanwhile fails these requests; its error event is ignored.
        const xcb_pixmap_t pixmap = xcb_generate_id(c());
        xcb_composite_name_window_pixmap(c(), layer.window, pixmap);
        const xcb_render_picture_t picture = xcb_generate_id(c());
        const xcb_render_pictformat_t format = formats_.by_visual[layer.visual];
        xcb_render_create_picture(c(), picture, pixmap, format, 0, nullptr);
        // A shaped window shows only its bounding region (relative to its inner origin); the
        // server honours a clip on the destination, not on a source.
        const xcb_xfixes_region_t shape = xcb_generate_id(c());
        xcb_xfixes_create_region_from_window(c(), shape, layer.window, XCB_SHAPE_SK_BOUNDING);
        xcb_xfixes_translate_region(
            c(), shape, static_cast<std::int16_t>(layer.rect.left - rect_.left + layer.border),
            static_cast<std::int16_t>(layer.rect.top - rect_.top + layer.border));
        if (clipped)
            xcb_xfixes_intersect_region(c(), shape, clip_, shape);
        xcb_xfixes_set_picture_clip_region(c(), canvas_picture_, shape, 0, 0);
        xcb_xfixes_destroy_region(c(), shape);
        const std::uint8_t op =
            formats_.has_alpha[format] ? XCB_RENDER_PICT_OP_OVER : XCB_RENDER_PICT_OP_SRC;
        xcb_render_composite(c(), op, picture, XCB_NONE, canvas_picture_, 0, 0, 0, 0,
                             static_cast<std::int16_t>(layer.rect.left - rect_.left),
                             static_cast<std::int16_t>(layer.rect.top - rect_.top),
                             static_cast<std::uint16_t>(layer.rect.width),
                             static_cast<std::uint16_t>(layer.rect.height));
        xcb_render_free_picture(c(), picture);
        xcb_free_pixmap(c(), pixmap);
    }
    xcb_xfixes_set_picture_clip_region(c(), canvas_picture_, XCB_NONE, 0, 0);
}

Status DisplaySource::grab(CaptureChannel& channel) {
    const std::vector<Layer>& layers = visible_layers();
    watch_layers(layers);
    // A window that appeared, went, moved or changed places may have left no damage behind.
    if (layers != composed_ || left_out_ != composed_left_out_) {
        changed_.mark_whole();
        composed_ = layers;
        composed_left_out_ = left_out_;
        windows_rects_.clear();
        const auto add_window = [&](const PixelRect& rect) {
            windows_rects_.push_back({static_cast<std::int16_t>(rect.left - rect_.left),
                                      static_cast<std::int16_t>(rect.top - rect_.top),
                                      static_cast<std::uint16_t>(rect.width),
                                      static_cast<std::uint16_t>(rect.height)});
        };
        for (const PixelRect& rect : left_out_)
            add_window(rect);
        for (const Layer& layer : layers)
            add_window(layer.rect);
        xcb_xfixes_set_region(c(), windows_region_,
                              static_cast<std::uint32_t>(windows_rects_.size()),
                              windows_rects_.data());
    }
    prepare_grab(picture_, changed_);
    DamageRegion delivered;
    if (!changed_.empty()) {
        compose(layers);
        const Status read = picture_.read(canvas_, 0, 0, changed_, delivered);
        if (!read)
            return read;
    }
    changed_.clear();
    put_cursor(picture_, rect_.left, rect_.top, delivered);
    if (delivered.empty())
        return ok_status();
    channel.deliver(picture_.data(), static_cast<std::uint32_t>(rect_.width),
                    static_cast<std::uint32_t>(rect_.height),
                    static_cast<std::uint32_t>(rect_.width) * 4u, delivered);
    return ok_status();
}

// One window's own pixmap: right even while other windows cover it. Only its damaged rectangles
// are read back and handed on; the rest of the picture is kept. Its size, pixmap and place are
// asked for again only when it was configured, mapped or unmapped.
class WindowSource final : public CaptureSource {
  public:
    WindowSource(Connection connection, xcb_window_t root, xcb_window_t window,
                 const CaptureSettings& settings)
        : CaptureSource(std::move(connection), root, settings), window_(window) {
        const std::uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
        xcb_change_window_attributes(c(), window_, XCB_CW_EVENT_MASK, &mask);
        watch(window_);
        damaged_ = xcb_generate_id(c());
        xcb_xfixes_create_region(c(), damaged_, 0, nullptr);
    }

  private:
    Status grab(CaptureChannel& channel) override;
    bool take_event(const xcb_generic_event_t& event) override {
        switch (event.response_type & 0x7F) {
            case XCB_DESTROY_NOTIFY:
                return reinterpret_cast<const xcb_destroy_notify_event_t&>(event).window != window_;
            case XCB_CONFIGURE_NOTIFY:  // a new size brings a new pixmap, a move a new place
            case XCB_MAP_NOTIFY:
            case XCB_UNMAP_NOTIFY:
                stale_ = true;
                regrab();
                break;
            default:
                break;
        }
        return true;
    }
    // The window's damage is in its own coordinates, inside the border: the picture's.
    void take_damage(xcb_damage_damage_t source) override {
        xcb_damage_subtract(c(), source, XCB_NONE, damaged_);
        request_damage(damaged_);
    }
    // Reads size, pixmap and place anew; false while the window cannot be read (unmapped, or
    // resized just now and not yet redrawn).
    bool refresh();
    void forget_pixmap() {
        if (pixmap_ != XCB_NONE)
            xcb_free_pixmap(c(), pixmap_);
        pixmap_ = XCB_NONE;
    }

    xcb_window_t window_;
    bool stale_ = true;
    std::uint16_t width_ = 0, height_ = 0;
    std::int16_t border_ = 0;
    std::int32_t origin_x_ = 0, origin_y_ = 0;
    xcb_pixmap_t pixmap_ = XCB_NONE;
    xcb_xfixes_region_t damaged_ = 0;
    DamageRegion changed_ = DamageRegion::whole_picture();
    KeptPicture picture_{connection_.get()};
};

bool WindowSource::refresh() {
    forget_pixmap();
    changed_.mark_whole();
    auto geometry = own(xcb_get_geometry_reply(c(), xcb_get_geometry(c(), window_), nullptr));
    if (!geometry)
        return false;  // gone: its destroy event ends the capture
    border_ = static_cast<std::int16_t>(geometry->border_width);
    if (geometry->width != width_ || geometry->height != height_) {
        // The first picture at a new size may still be the old content stretched by the client's
        // toolkit; the next one is delivered.
        const bool resized = width_ != 0;
        width_ = geometry->width;
        height_ = geometry->height;
        picture_.resize(width_, height_);
        if (resized) {
            regrab();
            return false;
        }
    }
    const xcb_pixmap_t pixmap = xcb_generate_id(c());
    if (!succeeded(c(), xcb_composite_name_window_pixmap_checked(c(), window_, pixmap)))
        return false;  // unmapped (minimised): no frames until it shows again
    pixmap_ = pixmap;
    auto origin = own(xcb_translate_coordinates_reply(
        c(), xcb_translate_coordinates(c(), window_, root_, 0, 0), nullptr));
    if (origin) {
        origin_x_ = origin->dst_x;
        origin_y_ = origin->dst_y;
    }
    return true;
}

Status WindowSource::grab(CaptureChannel& channel) {
    if (stale_) {
        if (!refresh())
            return ok_status();
        stale_ = false;
    }
    prepare_grab(picture_, changed_);
    DamageRegion delivered;
    const Status read = changed_.empty()
                            ? ok_status()
                            : picture_.read(pixmap_, border_, border_, changed_, delivered);
    if (!read) {
        stale_ = true;  // unmapped meanwhile
        return ok_status();
    }
    changed_.clear();
    put_cursor(picture_, origin_x_, origin_y_, delivered);
    if (delivered.empty())
        return ok_status();
    channel.deliver(picture_.data(), width_, height_, width_ * 4u, delivered);
    return ok_status();
}

std::unique_ptr<CaptureSession> run_on_capture_thread(std::shared_ptr<CaptureSource> source,
                                                      Waker wake,
                                                      std::shared_ptr<ThreadKeeper> threads) {
    auto interrupt = std::make_shared<WakePipe>();
    return std::make_unique<ThreadedCapture>(
        CaptureThreadBody{[source, interrupt](CaptureChannel& channel) {
                              return source->run(channel, *interrupt);
                          },
                          [interrupt] { interrupt->poke(); }},
        std::move(wake), std::move(threads));
}

}  // namespace

// A fresh connection for one capture thread, with every extension it needs initialised.
Result<Connection> open_capture_connection() {
    Connection connection(xcb_connect(nullptr, nullptr));
    xcb_connection_t* c = connection.get();
    if (xcb_connection_has_error(c))
        return make_error("Could not connect to the X display.");
    const std::array<std::pair<xcb_extension_t*, const char*>, 5> extensions{
        {{&xcb_composite_id, "Composite"},
         {&xcb_damage_id, "DAMAGE"},
         {&xcb_render_id, "RENDER"},
         {&xcb_shm_id, "MIT-SHM"},
         {&xcb_xfixes_id, "XFIXES"}}};
    for (const auto& [extension, name] : extensions) {
        const xcb_query_extension_reply_t* present = xcb_get_extension_data(c, extension);
        if (!present || !present->present)
            return make_error(std::string("Live capture needs the X server's ") + name +
                              " extension.");
    }
    // Damage and XFixes answer only clients that announced their version.
    std::free(xcb_composite_query_version_reply(c, xcb_composite_query_version(c, 0, 4), nullptr));
    std::free(xcb_damage_query_version_reply(c, xcb_damage_query_version(c, 1, 1), nullptr));
    std::free(xcb_xfixes_query_version_reply(c, xcb_xfixes_query_version(c, 4, 0), nullptr));
    std::free(xcb_render_query_version_reply(c, xcb_render_query_version(c, 0, 11), nullptr));
    return connection;
}

std::unique_ptr<CaptureSession> capture_display(Connection connection, const xcb_screen_t& screen,
                                                const PixelRect& rect,
                                                const CaptureSettings& settings, Waker wake,
                                                std::shared_ptr<ThreadKeeper> threads) {
    auto source = std::make_shared<DisplaySource>(
        std::move(connection), screen.root, screen.root_depth, screen.root_visual, rect, settings);
    return run_on_capture_thread(std::move(source), std::move(wake), std::move(threads));
}

std::unique_ptr<CaptureSession> capture_window(Connection connection, xcb_window_t root,
                                               xcb_window_t window, const CaptureSettings& settings,
                                               Waker wake, std::shared_ptr<ThreadKeeper> threads) {
    auto source = std::make_shared<WindowSource>(std::move(connection), root, window, settings);
    return run_on_capture_thread(std::move(source), std::move(wake), std::move(threads));
}

}  // namespace lumivane::x11
