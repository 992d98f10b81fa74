// Global shortcuts on X11. A passive grab of a key with modifiers on the root window hands that
// combination to this client whichever window has the focus. A grab matches the modifier state
// exactly, so each combination is grabbed once more for every set of lock modifiers (Caps Lock,
// Num Lock, Scroll Lock) that may be on. Which combination to grab is read from the server's
// keymap through XKB.

#include "platform/x11/x11_hotkeys.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#include <xcb/xcb.h>
// xcb/xkb.h is C and names a field `explicit`, a keyword in C++.
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit
#include <xkbcommon/xkbcommon-x11.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <future>
#include <string>
#include <system_error>
#include <cstdlib>
#include <thread>
#include <utility>
#include <vector>

#include "platform/hotkey_thread.h"
#include "platform/x11/x11_wake_pipe.h"
#include "platform/x11/x11_xcb_reply.h"

namespace lumivane::x11 {
namespace {

struct Disconnect {
    void operator()(xcb_connection_t* connection) const { xcb_disconnect(connection); }
};
using Connection = std::unique_ptr<xcb_connection_t, Disconnect>;

struct UnrefContext {
    void operator()(xkb_context* context) const { xkb_context_unref(context); }
};
struct UnrefKeymap {
    void operator()(xkb_keymap* keymap) const { xkb_keymap_unref(keymap); }
};
struct UnrefState {
    void operator()(xkb_state* state) const { xkb_state_unref(state); }
};
using Keymap = std::unique_ptr<xkb_keymap, UnrefKeymap>;

// The modifier bits of a key event's state (the bits above are pointer buttons).
constexpr std::uint16_t MODIFIER_BITS = 0xFF;

// A modifier combination to grab with a function key, and how the operator reads it.
struct Combination {
    std::uint16_t modifiers;
    const char* name;
};

// Tried in this order: the plain shortcut, then the same with Shift for keymaps where Ctrl+Alt
// with a function key switches virtual terminals.
constexpr std::array<Combination, 2> COMBINATIONS{{
    {XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1, "Ctrl+Alt+"},
    {XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1 | XCB_MOD_MASK_SHIFT, "Ctrl+Alt+Shift+"},
}};

struct Shortcut {
    Hotkey key;
    xkb_keysym_t keysym;
    const char* name;
};

constexpr std::array<Shortcut, 2> SHORTCUTS{{
    {Hotkey::ToggleCorrections, XKB_KEY_F8, "F8"},
    {Hotkey::StopEverything, XKB_KEY_F9, "F9"},
}};

// One shortcut as this client holds it.
struct KeyGrab {
    Hotkey key;
    std::string keys;  // the combination as the operator reads it
    xcb_keycode_t keycode = 0;
    std::uint16_t modifiers = 0;
    bool grabbed = false;
    bool held = false;  // pressed and not yet released: further presses are its auto-repeat
};

// The lock modifiers that may be on while a shortcut is pressed.
struct Locks {
    std::uint16_t mask = 0;
    std::vector<std::uint16_t> combinations;  // every subset of `mask`, the empty one first
};

// The core keyboard's keymap as the server holds it; null without XKB.
Keymap read_keymap(xcb_connection_t* c) {
    if (!xkb_x11_setup_xkb_extension(
            c, XKB_X11_MIN_MAJOR_XKB_VERSION, XKB_X11_MIN_MINOR_XKB_VERSION,
            XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, nullptr, nullptr, nullptr, nullptr))
        return nullptr;
    // Everything comes from the server: no include paths, no names from the environment.
    const std::unique_ptr<xkb_context, UnrefContext> context(
        xkb_context_new(static_cast<xkb_context_flags>(XKB_CONTEXT_NO_DEFAULT_INCLUDES |
                                                       XKB_CONTEXT_NO_ENVIRONMENT_NAMES)));
    const std::int32_t device = xkb_x11_get_core_keyboard_device_id(c);
    if (!context || device < 0)
        return nullptr;
    return Keymap(
        xkb_x11_keymap_new_from_device(context.get(), c, device, XKB_KEYMAP_COMPILE_NO_FLAGS));
}

// The key's keysym with no modifier held.
xkb_keysym_t base_keysym(xkb_keymap* keymap, xkb_keycode_t keycode) {
    const xkb_keysym_t* keysyms = nullptr;
    return xkb_keymap_key_get_syms_by_level(keymap, keycode, 0, 0, &keysyms) > 0 ? keysyms[0]
                                                                                 : XKB_KEY_NoSymbol;
}

// The first key giving `keysym` with no modifier held; 0 when there is none.
xcb_keycode_t keycode_of(xkb_keymap* keymap, xkb_keysym_t keysym) {
    const xkb_keycode_t last = std::min<xkb_keycode_t>(xkb_keymap_max_keycode(keymap), 255);
    for (xkb_keycode_t keycode = xkb_keymap_min_keycode(keymap); keycode <= last; ++keycode) {
        if (base_keysym(keymap, keycode) == keysym)
            return static_cast<xcb_keycode_t>(keycode);
    }
    return 0;
}

// The keysym the key gives while exactly `modifiers` (core bits) are held. A keymap read from
// the server lists the eight core modifiers first, in the order of their bits.
xkb_keysym_t keysym_with(xkb_keymap* keymap, xcb_keycode_t keycode, std::uint16_t modifiers) {
    const std::unique_ptr<xkb_state, UnrefState> state(xkb_state_new(keymap));
    if (!state)
        return XKB_KEY_NoSymbol;
    xkb_state_update_mask(state.get(), modifiers, 0, 0, 0, 0, 0);
    return xkb_state_key_get_one_sym(state.get(), keycode);
}

// The first combination under which the key still gives its own keysym; null when none does.
// Under Ctrl+Alt a function key often gives XF86Switch_VT_n instead, whose action the server
// takes itself (or, where switching is off, drops) before any grab sees the press.
const Combination* delivering_combination(xkb_keymap* keymap, xcb_keycode_t keycode,
                                          xkb_keysym_t keysym) {
    for (const Combination& combination : COMBINATIONS) {
        if (keysym_with(keymap, keycode, combination.modifiers) == keysym)
            return &combination;
    }
    return nullptr;
}

// The core bit of the first modifier that a key giving `keysym` sets; 0 when none does.
std::uint16_t modifier_of(const xcb_get_modifier_mapping_reply_t& map, xkb_keymap* keymap,
                          xkb_keysym_t keysym) {
    const xcb_keycode_t* keycodes = xcb_get_modifier_mapping_keycodes(&map);
    for (int modifier = 0; modifier < 8; ++modifier) {
        for (int i = 0; i < map.keycodes_per_modifier; ++i) {
            const xcb_keycode_t keycode = keycodes[modifier * map.keycodes_per_modifier + i];
            if (keycode != 0 && base_keysym(keymap, keycode) == keysym)
                return static_cast<std::uint16_t>(1u << modifier);
        }
    }
    return 0;
}

// Caps Lock is always the Lock modifier; Num Lock and Scroll Lock sit wherever the modifier
// map puts them, if anywhere.
Locks lock_modifiers(xcb_connection_t* c, xkb_keymap* keymap) {
    Locks locks;
    locks.mask = XCB_MOD_MASK_LOCK;
    if (auto map = own(xcb_get_modifier_mapping_reply(c, xcb_get_modifier_mapping(c), nullptr)))
        locks.mask |= modifier_of(*map, keymap, XKB_KEY_Num_Lock) |
                      modifier_of(*map, keymap, XKB_KEY_Scroll_Lock);
    std::uint16_t subset = 0;
    do {
        locks.combinations.push_back(subset);
        subset = static_cast<std::uint16_t>((subset - locks.mask) & locks.mask);
    } while (subset != 0);
    return locks;
}

// Grabs the key with `modifiers` under every lock combination. When another client holds any of
// them (BadAccess) the ones taken are released again: a shortcut that works only while some
// lock key is off would mislead more than none.
bool grab_key(xcb_connection_t* c, xcb_window_t root, xcb_keycode_t keycode,
              std::uint16_t modifiers, const Locks& locks) {
    std::vector<xcb_void_cookie_t> requests;
    for (std::uint16_t lock : locks.combinations)
        requests.push_back(xcb_grab_key_checked(c, 0, root, modifiers | lock, keycode,
                                                XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
    std::vector<std::uint16_t> taken;
    for (std::size_t i = 0; i < requests.size(); ++i) {
        if (!own(xcb_request_check(c, requests[i])))
            taken.push_back(modifiers | locks.combinations[i]);
    }
    if (taken.size() == requests.size())
        return true;
    for (std::uint16_t grabbed : taken)
        xcb_ungrab_key(c, keycode, root, grabbed);
    xcb_flush(c);
    return false;
}

KeyGrab grab_shortcut(xcb_connection_t* c, xcb_window_t root, xkb_keymap* keymap,
                      const Locks& locks, const Shortcut& shortcut) {
    KeyGrab grab{shortcut.key, std::string(COMBINATIONS[0].name) + shortcut.name};
    grab.keycode = keycode_of(keymap, shortcut.keysym);
    if (grab.keycode == 0)
        return grab;
    const Combination* combination = delivering_combination(keymap, grab.keycode, shortcut.keysym);
    if (!combination)
        return grab;
    grab.keys = std::string(combination->name) + shortcut.name;
    grab.modifiers = combination->modifiers;
    grab.grabbed = grab_key(c, root, grab.keycode, grab.modifiers, locks);
    return grab;
}

// Without it a held key repeats as release and press pairs, indistinguishable from new presses.
void request_detectable_auto_repeat(xcb_connection_t* c) {
    own(xcb_xkb_per_client_flags_reply(
        c,
        xcb_xkb_per_client_flags(c, XCB_XKB_ID_USE_CORE_KBD,
                                 XCB_XKB_PER_CLIENT_FLAG_DETECTABLE_AUTO_REPEAT,
                                 XCB_XKB_PER_CLIENT_FLAG_DETECTABLE_AUTO_REPEAT, 0, 0, 0),
        nullptr));
}

// The shortcuts in the order of SHORTCUTS, before any grab: named by the plain combination.
using KeyGrabs = std::array<KeyGrab, SHORTCUTS.size()>;

KeyGrabs ungrabbed() {
    KeyGrabs grabs;
    for (std::size_t i = 0; i < SHORTCUTS.size(); ++i)
        grabs[i] = {SHORTCUTS[i].key, std::string(COMBINATIONS[0].name) + SHORTCUTS[i].name};
    return grabs;
}

HotkeyRegistration registration_of(const KeyGrabs& grabs) {
    return {grabs[0].grabbed, grabs[1].grabbed, grabs[0].keys, grabs[1].keys};
}

// What the listening thread owns: its connection and the grabs on it.
struct Session {
    Connection connection;
    xcb_window_t root = XCB_WINDOW_NONE;
    std::uint16_t lock_mask = 0;
    KeyGrabs grabs = ungrabbed();

    bool listening() const {
        return std::any_of(grabs.begin(), grabs.end(),
                           [](const KeyGrab& grab) { return grab.grabbed; });
    }
};

xcb_window_t root_of(xcb_connection_t* c, int screen) {
    auto roots = xcb_setup_roots_iterator(xcb_get_setup(c));
    for (int i = 0; i < screen && roots.rem > 1; ++i)
        xcb_screen_next(&roots);
    return roots.data->root;
}

Session open_session() {
    int screen = 0;
    Session session{Connection(xcb_connect(nullptr, &screen))};
    xcb_connection_t* c = session.connection.get();
    if (xcb_connection_has_error(c))
        return session;
    const Keymap keymap = read_keymap(c);
    if (!keymap)
        return session;
    request_detectable_auto_repeat(c);
    const xcb_window_t root = root_of(c, screen);
    session.root = root;
    const Locks locks = lock_modifiers(c, keymap.get());
    session.lock_mask = locks.mask;
    for (std::size_t i = 0; i < SHORTCUTS.size(); ++i)
        session.grabs[i] = grab_shortcut(c, root, keymap.get(), locks, SHORTCUTS[i]);
    return session;
}

// Passes on a press of a grabbed combination once; a press while the key is held is its
// auto-repeat.
void handle_event(Session& session, const xcb_generic_event_t& event, HotkeyEvents& events) {
    const int type = event.response_type & 0x7F;
    if (type != XCB_KEY_PRESS && type != XCB_KEY_RELEASE)
        return;
    const auto& key = reinterpret_cast<const xcb_key_press_event_t&>(event);
    for (KeyGrab& grab : session.grabs) {
        if (!grab.grabbed || grab.keycode != key.detail)
            continue;
        if (type == XCB_KEY_RELEASE) {
            grab.held = false;
            continue;
        }
        const bool exact = (key.state & MODIFIER_BITS & ~session.lock_mask) == grab.modifiers;
        if (exact && !grab.held)
            events.deliver(grab.key);
        grab.held = true;
    }
}

// How the listener ends its thread without waiting for it: a flag, and the wake pipe that ends
// the thread's wait on the X connection.
class EndSignal {
  public:
    bool valid() const { return pipe_.valid(); }
    bool raised() const { return raised_.load(std::memory_order_acquire); }
    void raise() {
        raised_.store(true, std::memory_order_release);
        pipe_.poke();
    }
    void wait(xcb_connection_t* c) const { pipe_.wait(c, -1); }

  private:
    WakePipe pipe_;
    std::atomic<bool> raised_{false};
};

void listen(Session& session, HotkeyEvents& events, const EndSignal& end) {
    xcb_connection_t* c = session.connection.get();
    while (!end.raised() && !xcb_connection_has_error(c)) {
        while (auto event = own(xcb_poll_for_event(c)))
            handle_event(session, *event, events);
        end.wait(c);
    }
    // Released before the thread ends, so that the keys are free once the listener is gone.
    xcb_ungrab_key(c, XCB_GRAB_ANY, session.root, XCB_MOD_MASK_ANY);
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
}

// Starts the listening thread; not joinable when no thread could be started.
std::thread start_listening(std::promise<HotkeyRegistration> report,
                            std::shared_ptr<HotkeyEvents> events,
                            std::shared_ptr<const EndSignal> end) {
    try {
        return std::thread([report = std::move(report), events, end]() mutable {
            Session session = open_session();
            report.set_value(registration_of(session.grabs));
            if (session.listening())
                listen(session, *events, *end);
        });
    } catch (const std::system_error&) {
        return {};
    }
}

}  // namespace

std::unique_ptr<HotkeyListener> start_x11_hotkeys(Waker wake) {
    auto events = std::make_shared<HotkeyEvents>(std::move(wake));
    auto end = std::make_shared<EndSignal>();
    std::promise<HotkeyRegistration> report;
    std::future<HotkeyRegistration> reported = report.get_future();
    HotkeyRegistration registration = registration_of(ungrabbed());
    auto thread = std::make_shared<std::thread>();
    if (end->valid())
        *thread = start_listening(std::move(report), events, end);
    if (thread->joinable())
        registration = reported.get();
    // The raised signal ends the thread's wait at once: joining it costs one round trip.
    return std::make_unique<ThreadedHotkeyListener>(std::move(registration), std::move(events),
                                                    [end, thread] {
                                                        end->raise();
                                                        if (thread->joinable())
                                                            thread->join();
                                                    });
}

}  // namespace lumivane::x11
