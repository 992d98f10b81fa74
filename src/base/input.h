#pragma once
// The keyboard and pointer input of one window for one frame, free of any toolkit: the framework
// fills it from the system's events, the fake desktop's test rig scripts it, and the App and the
// editors read it.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "base/point.h"

namespace lumivane {

enum class Key : std::uint8_t {
    A,
    B,
    C,
    D,
    E,
    F,
    G,
    H,
    I,
    J,
    K,
    L,
    M,
    N,
    O,
    P,
    Q,
    R,
    S,
    T,
    U,
    V,
    W,
    X,
    Y,
    Z,
    Num0,
    Num1,
    Num2,
    Num3,
    Num4,
    Num5,
    Num6,
    Num7,
    Num8,
    Num9,
    F1,
    F2,
    F3,
    F4,
    F5,
    F6,
    F7,
    F8,
    F9,
    F10,
    F11,
    F12,
    Escape,
    Enter,
    Tab,
    Space,
    Backspace,
    Delete,
    Insert,
    Home,
    End,
    PageUp,
    PageDown,
    Left,
    Right,
    Up,
    Down,
    Plus,
    Minus,
};

struct Modifiers {
    bool ctrl = false;
    bool shift = false;
    bool alt = false;
    friend bool operator==(Modifiers, Modifiers) = default;
};

// One key-down event, auto-repeats included.
struct KeyPress {
    Key key{};
    Modifiers modifiers;
    bool repeat = false;
};

// The keys of one window: presses since its previous frame, keys held now, modifiers held now.
class Keyboard {
  public:
    // A press of `key` (with any modifiers, auto-repeat included) arrived and was not consumed.
    bool key_pressed(Key key) const {
        return std::any_of(presses_.begin(), presses_.end(),
                           [key](const KeyPress& p) { return p.key == key; });
    }
    // Removes one press of `key` made with exactly `modifiers`; true when there was one.
    bool consume_key(Modifiers modifiers, Key key) {
        const auto found = std::find_if(presses_.begin(), presses_.end(), [&](const KeyPress& p) {
            return p.key == key && p.modifiers == modifiers;
        });
        if (found == presses_.end())
            return false;
        presses_.erase(found);
        return true;
    }
    bool key_down(Key key) const {
        return std::find(down_.begin(), down_.end(), key) != down_.end();
    }
    Modifiers modifiers() const { return modifiers_; }
    const std::vector<KeyPress>& presses() const { return presses_; }

    // Event side.
    void add_press(KeyPress press) { presses_.push_back(press); }
    void set_down(Key key, bool down) {
        const auto found = std::find(down_.begin(), down_.end(), key);
        if (down && found == down_.end())
            down_.push_back(key);
        if (!down && found != down_.end())
            down_.erase(found);
    }
    void set_modifiers(Modifiers modifiers) { modifiers_ = modifiers; }
    void clear_presses() { presses_.clear(); }
    // Forgets held keys, e.g. when the window loses the focus and their releases go elsewhere.
    void release_all() { down_.clear(); }

  private:
    std::vector<KeyPress> presses_;
    std::vector<Key> down_;
    Modifiers modifiers_;
};

enum class PointerButton : std::uint8_t { Primary, Secondary, Middle, Back, Forward };
inline constexpr std::size_t POINTER_BUTTON_COUNT = 5;

// The pointer over one window. Positions are points in the window (origin top-left). A press and
// its release inside one frame both count (`pressed` and `released` true, `held` false). A drag
// starts where a button went down and lasts until the frame after its release.
class Pointer {
  public:
    // Where the pointer is in the window; nothing while it is outside (and not dragging).
    std::optional<PointF> position() const { return position_; }
    bool held(PointerButton b) const { return button(b).held; }
    bool pressed(PointerButton b) const { return button(b).pressed; }
    bool released(PointerButton b) const { return button(b).released; }
    // Where the current (or just released) press of `b` went down.
    std::optional<PointF> drag_start(PointerButton b) const { return button(b).drag_start; }
    // Pointer position minus drag start; zero without a drag.
    PointF drag_delta(PointerButton b) const {
        const auto& state = button(b);
        return state.drag_start ? last_position_ - *state.drag_start : PointF{};
    }
    // Wheel steps since the previous frame: y positive away from the operator, x positive right.
    PointF wheel() const { return wheel_; }

    // Event side.
    void move_to(std::optional<PointF> position) {
        position_ = position;
        if (position)
            last_position_ = *position;
    }
    void press(PointerButton b, PointF at) {
        move_to(at);
        auto& state = button(b);
        state.held = true;
        state.pressed = true;
        state.drag_start = at;
    }
    void release(PointerButton b, PointF at) {
        move_to(at);
        auto& state = button(b);
        if (!state.held)
            return;
        state.held = false;
        state.released = true;
    }
    void scroll(PointF steps) { wheel_ = wheel_ + steps; }
    // Releases every held button where the pointer was last seen (the window lost the pointer);
    // a pointer already outside stays outside.
    void release_all() {
        for (auto& state : buttons_) {
            if (!state.held)
                continue;
            state.held = false;
            state.released = true;
        }
    }
    // After a frame has read the input: forgets the presses, releases and wheel of that frame.
    void end_frame() {
        for (auto& state : buttons_) {
            if (state.released && !state.held)
                state.drag_start.reset();
            state.pressed = false;
            state.released = false;
        }
        wheel_ = {};
    }

  private:
    struct ButtonState {
        bool held = false;
        bool pressed = false;
        bool released = false;
        std::optional<PointF> drag_start;
    };
    const ButtonState& button(PointerButton b) const {
        return buttons_[static_cast<std::size_t>(b)];
    }
    ButtonState& button(PointerButton b) { return buttons_[static_cast<std::size_t>(b)]; }

    std::optional<PointF> position_;
    PointF last_position_;
    std::array<ButtonState, POINTER_BUTTON_COUNT> buttons_{};
    PointF wheel_;
};

// Everything one window received since its previous frame.
struct WindowInput {
    Keyboard keys;
    Pointer pointer;
    bool focused = false;
    bool close_requested = false;  // the operator asked to close the window (close button, Alt+F4)
    std::vector<std::filesystem::path> dropped_files;  // files dropped on the window, in order

    // After a frame has read the input.
    void end_frame() {
        keys.clear_presses();
        pointer.end_frame();
        close_requested = false;
        dropped_files.clear();
    }
};

}  // namespace lumivane
