// Live capture on X11, composed the way a compositing manager draws the screen: every top-level
// window is redirected (XComposite, automatic, so nothing changes on screen), its pixmap is
// composited in stacking order with XRender into an offscreen picture, and that is read back
// through XShm. Reading pixmaps instead of the screen gives the true content of covered windows
// and lets a display capture leave out windows marked excluded. XDamage says when anything
// changed, so a still desktop costs nothing.

#include "platform/x11/x11_capture.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>
#include <xcb/composite.h>
#include <xcb/damage.h>
#include <xcb/render.h>
#include <xcb/shape.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>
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
#include "platform/x11/x11_xcb_reply.h"

namespace lumivane {

namespace {

struct Disconnect {
    void operator()(xcb_connection_t* connection) const { xcb_disconnect(connection); }
};
using Connection = std::unique_ptr<xcb_connection_t, Disconnect>;

// How long a top-level window's excluded state, read from the windows inside it, is trusted: a
// window marked while a capture runs is left out within this time.
constexpr std::chrono::seconds KNOWN_FRAMES_LIFETIME{1};

// Upper bound of a title or a window list read in one request (in 32-bit units).
constexpr std::uint32_t MAX_PROPERTY_LENGTH = 65536;

xcb_atom_t intern(xcb_connection_t* connection, const char* name) {
    auto reply = own(xcb_intern_atom_reply(
        connection,
        xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(std::strlen(name)), name),
        nullptr));
    return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
}

bool succeeded(xcb_connection_t* connection, xcb_void_cookie_t cookie) {
    xcb_generic_error_t* error = xcb_request_check(connection, cookie);
    std::free(error);
    return error == nullptr;
}

std::vector<std::uint32_t> cardinals(const xcb_get_property_reply_t* reply) {
    if (!reply || reply->format != 32)
        return {};
    const auto* values = static_cast<const std::uint32_t*>(xcb_get_property_value(reply));
    return {values, values + xcb_get_property_value_length(reply) / 4};
}

bool has_value(const xcb_get_property_reply_t* reply) {
    return reply && xcb_get_property_value_length(reply) > 0;
}

std::string property_text(const xcb_get_property_reply_t* reply) {
    if (!reply || reply->format != 8)
        return {};
    const auto* bytes = static_cast<const char*>(xcb_get_property_value(reply));
    return std::string(bytes, static_cast<std::size_t>(xcb_get_property_value_length(reply)));
}

bool valid_utf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto byte = static_cast<unsigned char>(text[i]);
        const std::size_t length = byte < 0x80         ? 1
                                   : (byte >> 5) == 6  ? 2
                                   : (byte >> 4) == 14 ? 3
                                   : (byte >> 3) == 30 ? 4
                                                       : 0;
        if (length == 0 || i + length > text.size())
            return false;
        for (std::size_t k = 1; k < length; ++k) {
            if ((static_cast<unsigned char>(text[i + k]) >> 6) != 2)
                return false;
        }
        i += length;
    }
    return true;
}

bool blank(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
    });
}

std::string lower_case(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

struct Atoms {
    xcb_atom_t net_wm_name, utf8_string, net_wm_pid, net_client_list_stacking, net_client_list,
        net_wm_window_type, net_wm_state, net_wm_state_hidden, excluded, root_pixmap;
    std::vector<xcb_atom_t> unlisted_types;  // docks, toolbars, menus, utility and splash windows
};

Atoms intern_atoms(xcb_connection_t* c) {
    Atoms atoms{intern(c, "_NET_WM_NAME"),
                intern(c, "UTF8_STRING"),
                intern(c, "_NET_WM_PID"),
                intern(c, "_NET_CLIENT_LIST_STACKING"),
                intern(c, "_NET_CLIENT_LIST"),
                intern(c, "_NET_WM_WINDOW_TYPE"),
                intern(c, "_NET_WM_STATE"),
                intern(c, "_NET_WM_STATE_HIDDEN"),
                intern(c, CAPTURE_EXCLUDED_PROPERTY),
                intern(c, "_XROOTPMAP_ID"),
                {}};
    for (const char* type : {"_NET_WM_WINDOW_TYPE_DOCK", "_NET_WM_WINDOW_TYPE_TOOLBAR",
                             "_NET_WM_WINDOW_TYPE_MENU", "_NET_WM_WINDOW_TYPE_DROPDOWN_MENU",
                             "_NET_WM_WINDOW_TYPE_POPUP_MENU", "_NET_WM_WINDOW_TYPE_UTILITY",
                             "_NET_WM_WINDOW_TYPE_SPLASH", "_NET_WM_WINDOW_TYPE_DESKTOP"})
        atoms.unlisted_types.push_back(intern(c, type));
    return atoms;
}

// A shared-memory segment attached to one connection, grown on demand.
class SharedImage {
  public:
    explicit SharedImage(xcb_connection_t* connection) : connection_(connection) {}
    ~SharedImage() { release(); }
    SharedImage(const SharedImage&) = delete;
    SharedImage& operator=(const SharedImage&) = delete;

    // Reads a rectangle of a 24- or 32-bit drawable as rows of width × 4 bytes.
    Result<const std::uint8_t*> read(xcb_drawable_t drawable, std::int16_t x, std::int16_t y,
                                     std::uint16_t width, std::uint16_t height) {
        const std::size_t size = static_cast<std::size_t>(width) * height * 4;
        if (size > size_ && !grow(size))
            return make_error("Could not share memory with the X server.");
        xcb_generic_error_t* error = nullptr;
        auto reply = own(
            xcb_shm_get_image_reply(connection_,
                                    xcb_shm_get_image(connection_, drawable, x, y, width, height,
                                                      ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP, segment_, 0),
                                    &error));
        std::free(error);
        if (!reply)
            return make_error("The X server could not read the picture.");
        return static_cast<const std::uint8_t*>(data_);
    }

    std::uint8_t* data() { return static_cast<std::uint8_t*>(data_); }

  private:
    bool grow(std::size_t size) {
        release();
        const int id = shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
        if (id < 0)
            return false;
        void* data = shmat(id, nullptr, 0);
        const xcb_shm_seg_t segment = xcb_generate_id(connection_);
        const bool attached =
            data != reinterpret_cast<void*>(-1) &&
            succeeded(connection_, xcb_shm_attach_checked(connection_, segment,
                                                          static_cast<std::uint32_t>(id), 0));
        shmctl(id, IPC_RMID, nullptr);  // freed once both sides detach
        if (!attached) {
            if (data != reinterpret_cast<void*>(-1))
                shmdt(data);
            return false;
        }
        data_ = data;
        segment_ = segment;
        size_ = size;
        return true;
    }
    void release() {
        if (!data_)
            return;
        xcb_shm_detach(connection_, segment_);
        shmdt(data_);
        data_ = nullptr;
        size_ = 0;
    }

    xcb_connection_t* connection_;
    void* data_ = nullptr;
    xcb_shm_seg_t segment_ = 0;
    std::size_t size_ = 0;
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

// Wakes a capture thread waiting in poll(); written from the stopper thread.
class Interrupt {
  public:
    Interrupt() {
        if (pipe2(fds_.data(), O_CLOEXEC | O_NONBLOCK) != 0)
            fds_ = {-1, -1};
    }
    ~Interrupt() {
        for (int fd : fds_) {
            if (fd >= 0)
                close(fd);
        }
    }
    Interrupt(const Interrupt&) = delete;
    Interrupt& operator=(const Interrupt&) = delete;

    bool valid() const { return fds_[0] >= 0; }
    int wait_fd() const { return fds_[0]; }
    void poke() const {
        const char byte = 1;
        (void)!write(fds_[1], &byte, 1);
    }
    void drain() const {
        char bytes[64];
        while (read(fds_[0], bytes, sizeof bytes) > 0) {
        }
    }

  private:
    std::array<int, 2> fds_{-1, -1};
};

// Blends the cursor (premultiplied ARGB) over rows of B, G, R, X bytes whose top-left pixel lies
// at `origin` on the desktop.
void draw_cursor(xcb_connection_t* c, std::uint8_t* pixels, std::uint32_t width,
                 std::uint32_t height, std::int32_t origin_x, std::int32_t origin_y) {
    auto cursor =
        own(xcb_xfixes_get_cursor_image_reply(c, xcb_xfixes_get_cursor_image(c), nullptr));
    if (!cursor)
        return;
    const std::uint32_t* image = xcb_xfixes_get_cursor_image_cursor_image(cursor.get());
    const std::int32_t left = cursor->x - cursor->xhot - origin_x;
    const std::int32_t top = cursor->y - cursor->yhot - origin_y;
    for (std::int32_t row = 0; row < cursor->height; ++row) {
        const std::int32_t y = top + row;
        if (y < 0 || y >= static_cast<std::int32_t>(height))
            continue;
        for (std::int32_t column = 0; column < cursor->width; ++column) {
            const std::int32_t x = left + column;
            if (x < 0 || x >= static_cast<std::int32_t>(width))
                continue;
            const std::uint32_t argb = image[row * cursor->width + column];
            const std::uint32_t alpha = argb >> 24;
            std::uint8_t* pixel = pixels + (static_cast<std::size_t>(y) * width + x) * 4;
            for (int channel = 0; channel < 3; ++channel) {
                const std::uint32_t source = (argb >> (8 * channel)) & 0xFF;
                pixel[channel] =
                    static_cast<std::uint8_t>(source + pixel[channel] * (255 - alpha) / 255);
            }
        }
    }
}

// One capture's X resources, used only on its capture thread once started.
class CaptureSource {
  public:
    CaptureSource(Connection connection, xcb_window_t root, const CaptureSettings& settings)
        : connection_(std::move(connection)),
          root_(root),
          settings_(settings),
          atoms_(intern_atoms(connection_.get())),
          formats_(query_picture_formats(connection_.get())),
          image_(connection_.get()),
          damage_first_event_(
              xcb_get_extension_data(connection_.get(), &xcb_damage_id)->first_event) {}
    virtual ~CaptureSource() = default;
    CaptureSource(const CaptureSource&) = delete;
    CaptureSource& operator=(const CaptureSource&) = delete;

    // The capture thread's body: grabs a frame at once, then whenever something changed, at most
    // at the rate cap, until halted (nothing), the source closed (nothing) or the X server failed.
    std::optional<std::string> run(CaptureChannel& channel, const Interrupt& interrupt);

  protected:
    // Watches the source for changes: a damage object on `drawable`.
    void watch(xcb_drawable_t drawable) {
        damage_ = xcb_generate_id(c());
        xcb_damage_create(c(), damage_, drawable, XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY);
    }
    // Composes the current picture and delivers it; an error text ends the capture.
    virtual Status grab(CaptureChannel& channel) = 0;
    // False when the event means the source is gone.
    virtual bool source_alive(const xcb_generic_event_t&) { return true; }
    // Clears the damage of watched drawables besides the source itself.
    virtual void subtract_more_damage() {}
    // Asks for one more frame as soon as the rate cap allows.
    void regrab() { dirty_ = true; }

    xcb_connection_t* c() const { return connection_.get(); }

    Connection connection_;
    xcb_window_t root_;
    CaptureSettings settings_;
    Atoms atoms_;
    PictureFormats formats_;
    SharedImage image_;

  private:
    bool pointer_moved();
    // Takes the pending events (only those already read, or also the socket's); false when the
    // source is gone.
    bool handle_events(bool from_socket);

    std::uint8_t damage_first_event_;
    xcb_damage_damage_t damage_ = 0;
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
        const bool alive = source_alive(*event);
        if ((event->response_type & 0x7F) == damage_first_event_ + XCB_DAMAGE_NOTIFY)
            dirty_ = true;
        std::free(event);
        if (!alive)
            return false;
    }
    return true;
}

std::optional<std::string> CaptureSource::run(CaptureChannel& channel, const Interrupt& interrupt) {
    using Clock = RateCap::Clock;
    RateCap cap(settings_.rate);
    const auto interval = std::chrono::ceil<std::chrono::milliseconds>(cap.min_interval());
    while (!channel.halted()) {
        // Events that came in while awaiting a reply or flushing are already read from the
        // socket: poll() would not see them.
        xcb_flush(c());
        if (!handle_events(false))
            return std::nullopt;
        if (dirty_ && cap.accept(Clock::now())) {
            dirty_ = false;
            // Changes made while composing arrive as a new damage event.
            xcb_damage_subtract(c(), damage_, XCB_NONE, XCB_NONE);
            subtract_more_damage();
            if (settings_.cursor)
                pointer_moved();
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
        std::array<pollfd, 2> fds{pollfd{xcb_get_file_descriptor(c()), POLLIN, 0},
                                  pollfd{interrupt.wait_fd(), POLLIN, 0}};
        poll(fds.data(), fds.size(), timeout);
        interrupt.drain();
        if (!handle_events(true))
            return std::nullopt;
        if (xcb_connection_has_error(c()))
            return "The connection to the X display was lost.";
        if (settings_.cursor && !dirty_ && pointer_moved())
            dirty_ = true;
    }
    return std::nullopt;
}

// One display: every viewable top-level window in stacking order over the root background.
class DisplaySource final : public CaptureSource {
  public:
    DisplaySource(Connection connection, xcb_window_t root, std::uint8_t root_depth,
                  xcb_visualid_t root_visual, const PixelRect& rect,
                  const CaptureSettings& settings)
        : CaptureSource(std::move(connection), root, settings), rect_(rect) {
        canvas_ = xcb_generate_id(c());
        xcb_create_pixmap(c(), root_depth, canvas_, root_, static_cast<std::uint16_t>(rect.width),
                          static_cast<std::uint16_t>(rect.height));
        canvas_picture_ = xcb_generate_id(c());
        root_format_ = formats_.by_visual[root_visual];
        xcb_render_create_picture(c(), canvas_picture_, canvas_, root_format_, 0, nullptr);
        watch(root_);  // reports drawing inside every redirected window
    }

  private:
    struct Layer {
        xcb_window_t window;
        xcb_visualid_t visual;
        PixelRect rect;  // outer rectangle, border included
        std::int16_t border;
        bool excluded;  // a window inside it carries the exclusion mark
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
    struct KnownFrame {
        xcb_window_t window;
        bool excluded;
    };
    struct Mark {
        std::size_t layer;
        xcb_get_property_cookie_t cookie;
    };

    // A damage object on one shown window.
    struct WatchedLayer {
        xcb_window_t window;
        xcb_damage_damage_t damage;
    };

    Status grab(CaptureChannel& channel) override;
    const std::vector<Layer>& visible_layers();
    void watch_layers(const std::vector<Layer>& layers);
    void subtract_more_damage() override;
    void paint_background();

    PixelRect rect_;
    std::vector<std::uint8_t> delivered_;  // the last picture handed on
    xcb_pixmap_t canvas_ = 0;
    xcb_render_picture_t canvas_picture_ = 0;
    xcb_render_pictformat_t root_format_ = 0;
    // Scratch lists of each grab, kept so that steady state allocates nothing.
    std::vector<Pending> pending_;
    std::vector<Layer> layers_;
    std::vector<Mark> marks_;
    std::vector<Subtree> subtrees_;
    std::vector<Layer> shown_;
    std::vector<KnownFrame> known_;  // whether a window inside each top-level window is marked
    std::vector<WatchedLayer> watched_;
    RateCap::Clock::time_point known_since_{};
};

bool intersects(const PixelRect& a, const PixelRect& b) {
    return a.left < b.left + b.width && b.left < a.left + a.width && a.top < b.top + b.height &&
           b.top < a.top + a.height;
}

// The root's children that show on this display, bottom to top, without windows marked excluded
// (looked for on the child itself and on its children, where a window manager puts its clients).
const std::vector<DisplaySource::Layer>& DisplaySource::visible_layers() {
    layers_.clear();
    shown_.clear();
    marks_.clear();
    subtrees_.clear();
    // The marks inside window-manager frames are read once per frame window and again each
    // second; a window's own mark is read every time.
    const auto now = RateCap::Clock::now();
    if (now - known_since_ > KNOWN_FRAMES_LIFETIME) {
        known_.clear();
        known_since_ = now;
    }
    auto tree = own(xcb_query_tree_reply(c(), xcb_query_tree(c(), root_), nullptr));
    if (!tree)
        return shown_;
    const xcb_window_t* children = xcb_query_tree_children(tree.get());
    const std::size_t count = static_cast<std::size_t>(xcb_query_tree_children_length(tree.get()));
    pending_.clear();
    for (std::size_t i = 0; i < count; ++i)
        pending_.push_back(
            {xcb_get_window_attributes(c(), children[i]), xcb_get_geometry(c(), children[i]),
             xcb_get_property(c(), 0, children[i], atoms_.excluded, XCB_ATOM_CARDINAL, 0, 1)});
    for (std::size_t i = 0; i < count; ++i) {
        auto attributes =
            own(xcb_get_window_attributes_reply(c(), pending_[i].attributes, nullptr));
        auto geometry = own(xcb_get_geometry_reply(c(), pending_[i].geometry, nullptr));
        auto excluded = own(xcb_get_property_reply(c(), pending_[i].excluded, nullptr));
        if (!attributes || !geometry || attributes->map_state != XCB_MAP_STATE_VIEWABLE ||
            attributes->_class != XCB_WINDOW_CLASS_INPUT_OUTPUT || has_value(excluded.get()))
            continue;
        const std::int32_t border = geometry->border_width;
        const PixelRect outer{geometry->x, geometry->y, geometry->width + 2 * border,
                              geometry->height + 2 * border};
        if (!intersects(outer, rect_))
            continue;
        const auto known = std::find_if(known_.begin(), known_.end(), [&](const KnownFrame& k) {
            return k.window == children[i];
        });
        if (known == known_.end())
            subtrees_.push_back({layers_.size(), xcb_query_tree(c(), children[i])});
        layers_.push_back({children[i], attributes->visual, outer,
                           static_cast<std::int16_t>(border),
                           known != known_.end() && known->excluded});
    }
    for (const Subtree& subtree : subtrees_) {
        auto reply = own(xcb_query_tree_reply(c(), subtree.cookie, nullptr));
        if (!reply)
            continue;
        const xcb_window_t* inner = xcb_query_tree_children(reply.get());
        for (int k = 0; k < xcb_query_tree_children_length(reply.get()); ++k)
            marks_.push_back({subtree.layer, xcb_get_property(c(), 0, inner[k], atoms_.excluded,
                                                              XCB_ATOM_CARDINAL, 0, 1)});
    }
    for (const Mark& mark : marks_) {
        auto reply = own(xcb_get_property_reply(c(), mark.cookie, nullptr));
        if (has_value(reply.get()))
            layers_[mark.layer].excluded = true;
    }
    for (const Subtree& subtree : subtrees_)
        known_.push_back({layers_[subtree.layer].window, layers_[subtree.layer].excluded});
    for (const Layer& layer : layers_) {
        if (!layer.excluded)
            shown_.push_back(layer);
    }
    return shown_;
}

// The wallpaper a desktop environment publishes, else black: the root's own background cannot
// be read back once windows cover it.
void DisplaySource::paint_background() {
    auto wallpaper = own(xcb_get_property_reply(
        c(), xcb_get_property(c(), 0, root_, atoms_.root_pixmap, XCB_ATOM_PIXMAP, 0, 1), nullptr));
    if (has_value(wallpaper.get()) && wallpaper->format == 32) {
        const auto pixmap =
            *static_cast<const xcb_pixmap_t*>(xcb_get_property_value(wallpaper.get()));
        const xcb_render_picture_t picture = xcb_generate_id(c());
        if (succeeded(c(), xcb_render_create_picture_checked(c(), picture, pixmap, root_format_, 0,
                                                             nullptr))) {
            xcb_render_composite(c(), XCB_RENDER_PICT_OP_SRC, picture, XCB_NONE, canvas_picture_,
                                 static_cast<std::int16_t>(rect_.left),
                                 static_cast<std::int16_t>(rect_.top), 0, 0, 0, 0,
                                 static_cast<std::uint16_t>(rect_.width),
                                 static_cast<std::uint16_t>(rect_.height));
            xcb_render_free_picture(c(), picture);
            return;
        }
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
        const bool watched =
            std::any_of(watched_.begin(), watched_.end(),
                        [&](const WatchedLayer& w) { return w.window == layer.window; });
        if (watched)
            continue;
        const xcb_damage_damage_t damage = xcb_generate_id(c());
        xcb_damage_create(c(), damage, layer.window, XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY);
        watched_.push_back({layer.window, damage});
    }
}

void DisplaySource::subtract_more_damage() {
    for (const WatchedLayer& watched : watched_)
        xcb_damage_subtract(c(), watched.damage, XCB_NONE, XCB_NONE);
}

Status DisplaySource::grab(CaptureChannel& channel) {
    paint_background();
    const std::vector<Layer>& layers = visible_layers();
    watch_layers(layers);
    for (const Layer& layer : layers) {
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
        xcb_xfixes_set_picture_clip_region(
            c(), canvas_picture_, shape,
            static_cast<std::int16_t>(layer.rect.left - rect_.left + layer.border),
            static_cast<std::int16_t>(layer.rect.top - rect_.top + layer.border));
        xcb_xfixes_destroy_region(c(), shape);
        const std::uint8_t op =
            formats_.has_alpha[format] ? XCB_RENDER_PICT_OP_OVER : XCB_RENDER_PICT_OP_SRC;
        xcb_render_composite(c(), op, picture, XCB_NONE, canvas_picture_, 0, 0, 0, 0,
                             static_cast<std::int16_t>(layer.rect.left - rect_.left),
                             static_cast<std::int16_t>(layer.rect.top - rect_.top),
                             static_cast<std::uint16_t>(layer.rect.width),
                             static_cast<std::uint16_t>(layer.rect.height));
        xcb_xfixes_set_picture_clip_region(c(), canvas_picture_, XCB_NONE, 0, 0);
        xcb_render_free_picture(c(), picture);
        xcb_free_pixmap(c(), pixmap);
    }
    const auto width = static_cast<std::uint16_t>(rect_.width);
    const auto height = static_cast<std::uint16_t>(rect_.height);
    auto pixels = image_.read(canvas_, 0, 0, width, height);
    if (!pixels)
        return make_error(pixels.error());
    if (settings_.cursor)
        draw_cursor(c(), image_.data(), width, height, rect_.left, rect_.top);
    // Damage on the root also reports the windows left out of the picture, such as desktop
    // overlays repainting what this capture gave them: an unchanged picture is not handed on,
    // so a still desktop costs no uploads and no draws.
    const std::size_t size = std::size_t{width} * height * 4u;
    if (delivered_.size() == size && std::memcmp(delivered_.data(), pixels.value(), size) == 0)
        return ok_status();
    delivered_.assign(pixels.value(), pixels.value() + size);
    channel.deliver(pixels.value(), width, height, width * 4u);
    return ok_status();
}

// One window's own pixmap: right even while other windows cover it.
class WindowSource final : public CaptureSource {
  public:
    WindowSource(Connection connection, xcb_window_t root, xcb_window_t window,
                 const CaptureSettings& settings)
        : CaptureSource(std::move(connection), root, settings), window_(window) {
        const std::uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
        xcb_change_window_attributes(c(), window_, XCB_CW_EVENT_MASK, &mask);
        watch(window_);
    }

  private:
    Status grab(CaptureChannel& channel) override;
    bool source_alive(const xcb_generic_event_t& event) override {
        const auto type = event.response_type & 0x7F;
        if (type == XCB_DESTROY_NOTIFY)
            return reinterpret_cast<const xcb_destroy_notify_event_t&>(event).window != window_;
        if (type == XCB_CONFIGURE_NOTIFY)
            regrab();  // a new size brings a new pixmap
        return true;
    }

    xcb_window_t window_;
    std::uint16_t width_ = 0, height_ = 0;
};

Status WindowSource::grab(CaptureChannel& channel) {
    auto geometry = own(xcb_get_geometry_reply(c(), xcb_get_geometry(c(), window_), nullptr));
    if (!geometry)
        return ok_status();  // gone: its destroy event ends the capture
    if (geometry->width != width_ || geometry->height != height_) {
        // The first picture at a new size may still be the old content stretched by the client's
        // toolkit; the next one is delivered.
        const bool resized = width_ != 0;
        width_ = geometry->width;
        height_ = geometry->height;
        if (resized) {
            regrab();
            return ok_status();
        }
    }
    const xcb_pixmap_t pixmap = xcb_generate_id(c());
    if (!succeeded(c(), xcb_composite_name_window_pixmap_checked(c(), window_, pixmap)))
        return ok_status();  // unmapped (minimised): no frames until it shows again
    auto pixels = image_.read(pixmap, static_cast<std::int16_t>(geometry->border_width),
                              static_cast<std::int16_t>(geometry->border_width), width_, height_);
    xcb_free_pixmap(c(), pixmap);
    if (!pixels)
        return ok_status();  // unmapped between the two requests
    if (settings_.cursor) {
        auto origin = own(xcb_translate_coordinates_reply(
            c(), xcb_translate_coordinates(c(), window_, root_, 0, 0), nullptr));
        if (origin)
            draw_cursor(c(), image_.data(), width_, height_, origin->dst_x, origin->dst_y);
    }
    channel.deliver(pixels.value(), width_, height_, width_ * 4u);
    return ok_status();
}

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
            return make_error(std::string("The X display lacks the ") + name + " extension.");
    }
    // Damage and XFixes answer only clients that announced their version.
    std::free(xcb_composite_query_version_reply(c, xcb_composite_query_version(c, 0, 4), nullptr));
    std::free(xcb_damage_query_version_reply(c, xcb_damage_query_version(c, 1, 1), nullptr));
    std::free(xcb_xfixes_query_version_reply(c, xcb_xfixes_query_version(c, 4, 0), nullptr));
    std::free(xcb_render_query_version_reply(c, xcb_render_query_version(c, 0, 11), nullptr));
    return connection;
}

std::unique_ptr<CaptureSession> run_on_capture_thread(std::shared_ptr<CaptureSource> source,
                                                      Waker wake) {
    auto interrupt = std::make_shared<Interrupt>();
    return std::make_unique<ThreadedCapture>(
        CaptureThreadBody{[source, interrupt](CaptureChannel& channel) {
                              return source->run(channel, *interrupt);
                          },
                          [interrupt] { interrupt->poke(); }},
        std::move(wake));
}

class X11Capture final : public CaptureService {
  public:
    X11Capture(Connection connection, xcb_screen_t screen)
        : connection_(std::move(connection)),
          screen_(screen),
          atoms_(intern_atoms(connection_.get())) {}

    Result<std::vector<AppWindow>> list_app_windows() override;
    bool is_capturable(NativeWindow window) override;
    std::optional<std::string> window_title(NativeWindow window) override;
    bool can_hide_capture_border() override { return true; }  // X11 draws no capture border
    Result<std::unique_ptr<CaptureSession>> start_display_capture(const DisplayInfo& display,
                                                                  const CaptureSettings& settings,
                                                                  Waker wake) override;
    Result<std::unique_ptr<CaptureSession>> start_window_capture(NativeWindow window,
                                                                 const CaptureSettings& settings,
                                                                 Waker wake) override;

  private:
    struct Candidate {
        xcb_window_t window;
        std::optional<std::string> title;  // nothing when not valid UTF-8
        bool listable;
    };
    std::vector<Candidate> inspect(const std::vector<xcb_window_t>& windows);
    xcb_connection_t* c() const { return connection_.get(); }

    Connection connection_;
    xcb_screen_t screen_;
    Atoms atoms_;
};

// Reads, for each window, its title and whether it belongs in the app window list: visible
// (viewable or minimised), of another process, not a dock, toolbar, menu, utility or splash.
std::vector<X11Capture::Candidate> X11Capture::inspect(const std::vector<xcb_window_t>& windows) {
    struct Pending {
        xcb_get_window_attributes_cookie_t attributes;
        xcb_get_property_cookie_t pid, type, state, net_name, name;
    };
    std::vector<Pending> pending;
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
        auto attributes = own(xcb_get_window_attributes_reply(c(), pending[i].attributes, nullptr));
        auto pid = own(xcb_get_property_reply(c(), pending[i].pid, nullptr));
        auto type = own(xcb_get_property_reply(c(), pending[i].type, nullptr));
        auto state = own(xcb_get_property_reply(c(), pending[i].state, nullptr));
        auto net_name = own(xcb_get_property_reply(c(), pending[i].net_name, nullptr));
        auto name = own(xcb_get_property_reply(c(), pending[i].name, nullptr));
        if (!attributes)
            continue;  // gone
        const auto pids = cardinals(pid.get());
        const auto types = cardinals(type.get());
        const auto states = cardinals(state.get());
        const bool minimised =
            std::find(states.begin(), states.end(), atoms_.net_wm_state_hidden) != states.end();
        const bool visible = attributes->map_state == XCB_MAP_STATE_VIEWABLE || minimised;
        const bool own_process =
            !pids.empty() && pids.front() == static_cast<std::uint32_t>(getpid());
        const bool unlisted_type = std::any_of(types.begin(), types.end(), [&](std::uint32_t t) {
            return std::find(atoms_.unlisted_types.begin(), atoms_.unlisted_types.end(), t) !=
                   atoms_.unlisted_types.end();
        });
        std::string text = net_name && net_name->type == atoms_.utf8_string
                               ? property_text(net_name.get())
                               : property_text(name.get());
        std::optional<std::string> title;
        if (valid_utf8(text))
            title = std::move(text);
        const bool listable = visible && !own_process && !unlisted_type && title && !blank(*title);
        candidates.push_back({windows[i], std::move(title), listable});
    }
    return candidates;
}

Result<std::vector<AppWindow>> X11Capture::list_app_windows() {
    auto stacking = own(xcb_get_property_reply(
        c(),
        xcb_get_property(c(), 0, screen_.root, atoms_.net_client_list_stacking, XCB_ATOM_WINDOW, 0,
                         MAX_PROPERTY_LENGTH),
        nullptr));
    if (!stacking || stacking->format != 32)
        stacking = own(
            xcb_get_property_reply(c(),
                                   xcb_get_property(c(), 0, screen_.root, atoms_.net_client_list,
                                                    XCB_ATOM_WINDOW, 0, MAX_PROPERTY_LENGTH),
                                   nullptr));
    if (!stacking || stacking->format != 32)
        return make_error("The window manager publishes no client list.");
    std::vector<xcb_window_t> windows;
    for (std::uint32_t w : cardinals(stacking.get()))
        windows.push_back(w);
    std::reverse(windows.begin(), windows.end());  // topmost first, as a z-order
    std::vector<AppWindow> listed;
    for (Candidate& candidate : inspect(windows)) {
        if (candidate.listable)
            listed.push_back({NativeWindow{candidate.window}, std::move(*candidate.title)});
    }
    std::stable_sort(listed.begin(), listed.end(), [](const AppWindow& a, const AppWindow& b) {
        return lower_case(a.title) < lower_case(b.title);
    });
    return listed;
}

bool X11Capture::is_capturable(NativeWindow window) {
    const auto candidates = inspect({static_cast<xcb_window_t>(window.value)});
    return !candidates.empty() && candidates.front().listable;
}

std::optional<std::string> X11Capture::window_title(NativeWindow window) {
    const auto candidates = inspect({static_cast<xcb_window_t>(window.value)});
    if (candidates.empty())
        return std::nullopt;
    return candidates.front().title;
}

Result<std::unique_ptr<CaptureSession>> X11Capture::start_display_capture(
    const DisplayInfo& display, const CaptureSettings& settings, Waker wake) {
    if (display.width <= 0 || display.height <= 0 || display.width > 32767 ||
        display.height > 32767)
        return make_error("The display has no usable size.");
    auto connection = open_capture_connection();
    if (!connection)
        return make_error(connection.error());
    auto source = std::make_shared<DisplaySource>(std::move(connection).value(), screen_.root,
                                                  screen_.root_depth, screen_.root_visual,
                                                  display.rect(), settings);
    return run_on_capture_thread(std::move(source), std::move(wake));
}

Result<std::unique_ptr<CaptureSession>> X11Capture::start_window_capture(
    NativeWindow window, const CaptureSettings& settings, Waker wake) {
    const auto id = static_cast<xcb_window_t>(window.value);
    if (!succeeded(c(), xcb_composite_redirect_window_checked(c(), id,
                                                              XCB_COMPOSITE_REDIRECT_AUTOMATIC))) {
        // Already redirected by this program is fine; a missing window is not.
        auto attributes =
            own(xcb_get_window_attributes_reply(c(), xcb_get_window_attributes(c(), id), nullptr));
        if (!attributes)
            return make_error("The window no longer exists.");
    }
    auto connection = open_capture_connection();
    if (!connection)
        return make_error(connection.error());
    auto source =
        std::make_shared<WindowSource>(std::move(connection).value(), screen_.root, id, settings);
    return run_on_capture_thread(std::move(source), std::move(wake));
}

}  // namespace

Result<std::unique_ptr<CaptureService>> open_x11_capture() {
    int screen_number = 0;
    Connection connection(xcb_connect(nullptr, &screen_number));
    if (xcb_connection_has_error(connection.get()))
        return make_error("Could not connect to the X display.");
    auto screens = xcb_setup_roots_iterator(xcb_get_setup(connection.get()));
    for (int i = 0; i < screen_number && screens.rem; ++i)
        xcb_screen_next(&screens);
    if (!screens.rem)
        return make_error("The X display has no screen.");
    const xcb_screen_t screen = *screens.data;
    if (auto probe = open_capture_connection(); !probe)
        return make_error(probe.error());
    xcb_connection_t* c = connection.get();
    std::free(xcb_composite_query_version_reply(c, xcb_composite_query_version(c, 0, 4), nullptr));
    // Every top-level window gets a pixmap of its own for the whole run (nothing changes on
    // screen). Done once at start-up: right after a redirection a window's pixmap holds whatever
    // covered it until the window next draws.
    if (!succeeded(c, xcb_composite_redirect_subwindows_checked(c, screen.root,
                                                                XCB_COMPOSITE_REDIRECT_AUTOMATIC)))
        return make_error("The X server refused to redirect the desktop's windows.");
    return std::unique_ptr<CaptureService>(
        std::make_unique<X11Capture>(std::move(connection), screen));
}

}  // namespace lumivane
