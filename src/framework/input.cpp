/*
 * Keeps one window's keyboard state: a list of keys now held and a queue of presses that callers
 * can test or take one at a time. Key events enter through set_down and add_press, after
 * key_from_scancode has turned an SDL scancode into a Key, or into nothing for keys it does not
 * know. viewport_id_from turns a text into a stable 64-bit id.
 */
#include <algorithm>

#include <SDL_scancode.h>

#include "framework/framework.h"

namespace lumivane::framework {

// Each byte is xored in and the hash then multiplied, wrapping modulo 2^64, so the same text
// always gives the same id; two different texts may, rarely, share one.
ViewportId viewport_id_from(std::string_view text) {
    std::uint64_t hash = 14695981039346656037ull;
    for (unsigned char c : text) {
        hash ^= c;
        hash *= 1099511628211ull;
    }
    return ViewportId{hash};
}

// Ignores modifiers and removes nothing: a press made with Ctrl held counts here and stays queued
// for consume_key.
bool Input::key_pressed(Key key) const {
    return std::any_of(presses_.begin(), presses_.end(),
                       [key](const KeyPress& press) { return press.key == key; });
}

// Modifiers must match exactly, so a plain S press is not taken by a Ctrl+S request. Only the
// first match is removed; an identical later press, such as a repeat, stays for another call.
bool Input::consume_key(Modifiers modifiers, Key key) {
    auto found = std::find_if(presses_.begin(), presses_.end(), [&](const KeyPress& press) {
        return press.key == key && press.modifiers == modifiers;
    });
    if (found == presses_.end()) return false;
    presses_.erase(found);
    return true;
}

bool Input::key_down(Key key) const {
    return std::find(down_.begin(), down_.end(), key) != down_.end();
}

void Input::add_press(KeyPress press) { presses_.push_back(press); }

// down_ holds each key at most once: a second key-down adds nothing, and releasing a key not held
// does nothing.
void Input::set_down(Key key, bool down) {
    auto found = std::find(down_.begin(), down_.end(), key);
    if (down && found == down_.end()) down_.push_back(key);
    if (!down && found != down_.end()) down_.erase(found);
}

std::optional<Key> key_from_scancode(int scancode) {
    if (scancode >= SDL_SCANCODE_A && scancode <= SDL_SCANCODE_Z)
        return static_cast<Key>(static_cast<int>(Key::A) + scancode - SDL_SCANCODE_A);
    // SDL orders the digit row 1..9 then 0.
    if (scancode >= SDL_SCANCODE_1 && scancode <= SDL_SCANCODE_9)
        return static_cast<Key>(static_cast<int>(Key::Num1) + scancode - SDL_SCANCODE_1);
    if (scancode >= SDL_SCANCODE_F1 && scancode <= SDL_SCANCODE_F12)
        return static_cast<Key>(static_cast<int>(Key::F1) + scancode - SDL_SCANCODE_F1);
    // Zero sits after 9 in SDL's order, so it is matched here; the keypad's 0, Enter, plus and
    // minus give the main keys, and = gives Plus.
    switch (scancode) {
        case SDL_SCANCODE_0: case SDL_SCANCODE_KP_0: return Key::Num0;
        case SDL_SCANCODE_ESCAPE: return Key::Escape;
        case SDL_SCANCODE_RETURN: case SDL_SCANCODE_KP_ENTER: return Key::Enter;
        case SDL_SCANCODE_TAB: return Key::Tab;
        case SDL_SCANCODE_SPACE: return Key::Space;
        case SDL_SCANCODE_BACKSPACE: return Key::Backspace;
        case SDL_SCANCODE_DELETE: return Key::Delete;
        case SDL_SCANCODE_INSERT: return Key::Insert;
        case SDL_SCANCODE_HOME: return Key::Home;
        case SDL_SCANCODE_END: return Key::End;
        case SDL_SCANCODE_PAGEUP: return Key::PageUp;
        case SDL_SCANCODE_PAGEDOWN: return Key::PageDown;
        case SDL_SCANCODE_LEFT: return Key::Left;
        case SDL_SCANCODE_RIGHT: return Key::Right;
        case SDL_SCANCODE_UP: return Key::Up;
        case SDL_SCANCODE_DOWN: return Key::Down;
        case SDL_SCANCODE_EQUALS: case SDL_SCANCODE_KP_PLUS: return Key::Plus;
        case SDL_SCANCODE_MINUS: case SDL_SCANCODE_KP_MINUS: return Key::Minus;
        default: break;
    }
    if (scancode >= SDL_SCANCODE_KP_1 && scancode <= SDL_SCANCODE_KP_9)
        return static_cast<Key>(static_cast<int>(Key::Num1) + scancode - SDL_SCANCODE_KP_1);
    // Any other key, such as Shift or punctuation, has no Key.
    return std::nullopt;
}

}  // namespace lumivane::framework
