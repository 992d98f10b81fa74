/*
 * Turns SDL events into each window's WindowInput and then feeds only that input to the window's
 * ImGui IO, so the program and its widgets read the same keys and pointer. The event path is
 * event_window_id, which picks the addressed window, then record_input, which updates its keys,
 * pointer, focus and typed text, then feed_imgui_io before that window's NewFrame, which also
 * consumes the typed text. set_up_imgui_io prepares each fresh IO with a key map whose indices are
 * Key values, matching the KeysDown slots that feed_imgui_io fills. CursorGlue runs after a
 * window's frame to apply the cursor its ImGui context chose and to capture the mouse during
 * drags.
 */
#include "framework/sdl_input.h"

#include <algorithm>
#include <cfloat>
#include <cstddef>
#include <optional>

namespace lumivane::framework {

namespace {

// Counts every Key value from 0 up to and including Minus, so the key loop in feed_imgui_io covers
// exactly the values key_from_scancode can return as long as Minus stays the last key.
constexpr std::size_t KEY_COUNT = static_cast<std::size_t>(Key::Minus) + 1;

// Buttons other than these five give nothing, and record_button then treats the event as a plain
// pointer move.
std::optional<PointerButton> pointer_button_of(Uint8 button) {
    switch (button) {
        case SDL_BUTTON_LEFT:
            return PointerButton::Primary;
        case SDL_BUTTON_RIGHT:
            return PointerButton::Secondary;
        case SDL_BUTTON_MIDDLE:
            return PointerButton::Middle;
        case SDL_BUTTON_X1:
            return PointerButton::Back;
        case SDL_BUTTON_X2:
            return PointerButton::Forward;
        default:
            return std::nullopt;
    }
}

// Either the left or the right key of a pair sets the flag, because KMOD_CTRL, KMOD_SHIFT and
// KMOD_ALT each cover both sides.
Modifiers modifiers_from(Uint16 mod) {
    return Modifiers{(mod & KMOD_CTRL) != 0, (mod & KMOD_SHIFT) != 0, (mod & KMOD_ALT) != 0};
}

// True as soon as any one button is held; this is what keeps a drag's position on LEAVE and what
// turns mouse capture on in CursorGlue.
bool pointer_held(const Pointer& pointer) {
    for (std::size_t i = 0; i < POINTER_BUTTON_COUNT; ++i)
        if (pointer.held(static_cast<PointerButton>(i)))
            return true;
    return false;
}

void record_window_event(WindowInput& input, const SDL_WindowEvent& event) {
    switch (event.event) {
        case SDL_WINDOWEVENT_FOCUS_GAINED:
            input.focused = true;
            break;
        case SDL_WINDOWEVENT_FOCUS_LOST:
            // Keys and buttons released while another window had the focus must not stay held.
            input.focused = false;
            input.keys.release_all();
            input.keys.set_modifiers({});
            input.pointer.release_all();
            break;
        case SDL_WINDOWEVENT_LEAVE:
            // A drag keeps its position outside the window: the captured mouse still reports it.
            if (!pointer_held(input.pointer))
                input.pointer.move_to(std::nullopt);
            break;
        default:
            break;
    }
}

// Modifiers are refreshed on every key event, including keys with no Key of their own, so pressing
// Ctrl alone still updates them.
void record_key(WindowInput& input, const SDL_KeyboardEvent& event) {
    const bool down = event.type == SDL_KEYDOWN;
    input.keys.set_modifiers(modifiers_from(event.keysym.mod));
    const std::optional<Key> key = key_from_scancode(event.keysym.scancode);
    if (!key)
        return;
    // Only a key going down records a press, with the modifiers just read and SDL's repeat flag,
    // so holding a key yields repeated presses flagged as repeats.
    input.keys.set_down(*key, down);
    if (down)
        input.keys.add_press(KeyPress{*key, input.keys.modifiers(), event.repeat != 0});
}

// The event's own coordinates are passed along, so a click also moves the pointer to where it
// happened.
void record_button(Pointer& pointer, const SDL_MouseButtonEvent& event) {
    const std::optional<PointerButton> button = pointer_button_of(event.button);
    const PointF at{float(event.x), float(event.y)};
    if (!button) {
        pointer.move_to(at);
        return;
    }
    if (event.type == SDL_MOUSEBUTTONDOWN)
        pointer.press(*button, at);
    else
        pointer.release(*button, at);
}

// SDL's string is copied into the Clipboard before SDL_free, so the returned pointer stays valid
// until the next read; when SDL gives null, ImGui reads an empty string.
const char* get_clipboard(void* user_data) {
    auto* clipboard = static_cast<Clipboard*>(user_data);
    char* text = SDL_GetClipboardText();
    clipboard->text = text != nullptr ? text : "";
    SDL_free(text);
    return clipboard->text.c_str();
}

// The user data pointer is not used; text goes straight to the system clipboard.
void set_clipboard(void*, const char* text) {
    SDL_SetClipboardText(text);
}

// Each ImGui key gets the Key value as its index, and feed_imgui_io fills KeysDown at those same
// indices; for example the C scancode becomes Key::C, KeysDown[int(Key::C)] is set, and ImGui
// finds it through KeyMap[ImGuiKey_C] for Ctrl+C.
void map_imgui_keys(ImGuiIO& io) {
    const auto map = [&io](ImGuiKey_ imgui, Key key) { io.KeyMap[imgui] = static_cast<int>(key); };
    map(ImGuiKey_Tab, Key::Tab);
    map(ImGuiKey_LeftArrow, Key::Left);
    map(ImGuiKey_RightArrow, Key::Right);
    map(ImGuiKey_UpArrow, Key::Up);
    map(ImGuiKey_DownArrow, Key::Down);
    map(ImGuiKey_PageUp, Key::PageUp);
    map(ImGuiKey_PageDown, Key::PageDown);
    map(ImGuiKey_Home, Key::Home);
    map(ImGuiKey_End, Key::End);
    map(ImGuiKey_Insert, Key::Insert);
    map(ImGuiKey_Delete, Key::Delete);
    map(ImGuiKey_Backspace, Key::Backspace);
    map(ImGuiKey_Space, Key::Space);
    map(ImGuiKey_Enter, Key::Enter);
    map(ImGuiKey_Escape, Key::Escape);
    map(ImGuiKey_KeyPadEnter, Key::Enter);  // the keypad's Enter already arrives as Enter
    map(ImGuiKey_A, Key::A);
    map(ImGuiKey_C, Key::C);
    map(ImGuiKey_V, Key::V);
    map(ImGuiKey_X, Key::X);
    map(ImGuiKey_Y, Key::Y);
    map(ImGuiKey_Z, Key::Z);
}

// Any cursor not listed here, the arrow included, falls back to the system arrow.
SDL_SystemCursor system_cursor_for(ImGuiMouseCursor cursor) {
    switch (cursor) {
        case ImGuiMouseCursor_TextInput:
            return SDL_SYSTEM_CURSOR_IBEAM;
        case ImGuiMouseCursor_ResizeAll:
            return SDL_SYSTEM_CURSOR_SIZEALL;
        case ImGuiMouseCursor_ResizeNS:
            return SDL_SYSTEM_CURSOR_SIZENS;
        case ImGuiMouseCursor_ResizeEW:
            return SDL_SYSTEM_CURSOR_SIZEWE;
        case ImGuiMouseCursor_ResizeNESW:
            return SDL_SYSTEM_CURSOR_SIZENESW;
        case ImGuiMouseCursor_ResizeNWSE:
            return SDL_SYSTEM_CURSOR_SIZENWSE;
        case ImGuiMouseCursor_Hand:
            return SDL_SYSTEM_CURSOR_HAND;
        case ImGuiMouseCursor_NotAllowed:
            return SDL_SYSTEM_CURSOR_NO;
        default:
            return SDL_SYSTEM_CURSOR_ARROW;
    }
}

}  // namespace

std::optional<Key> key_from_scancode(int scancode) {
    if (scancode >= SDL_SCANCODE_A && scancode <= SDL_SCANCODE_Z)
        return static_cast<Key>(static_cast<int>(Key::A) + scancode - SDL_SCANCODE_A);
    // SDL orders the digit row 1..9 then 0.
    if (scancode >= SDL_SCANCODE_1 && scancode <= SDL_SCANCODE_9)
        return static_cast<Key>(static_cast<int>(Key::Num1) + scancode - SDL_SCANCODE_1);
    if (scancode >= SDL_SCANCODE_F1 && scancode <= SDL_SCANCODE_F12)
        return static_cast<Key>(static_cast<int>(Key::F1) + scancode - SDL_SCANCODE_F1);
    // Keypad 0, Enter, plus and minus share the main keys' values, and the equals key stands for
    // Plus.
    switch (scancode) {
        case SDL_SCANCODE_0:
        case SDL_SCANCODE_KP_0:
            return Key::Num0;
        case SDL_SCANCODE_ESCAPE:
            return Key::Escape;
        case SDL_SCANCODE_RETURN:
        case SDL_SCANCODE_KP_ENTER:
            return Key::Enter;
        case SDL_SCANCODE_TAB:
            return Key::Tab;
        case SDL_SCANCODE_SPACE:
            return Key::Space;
        case SDL_SCANCODE_BACKSPACE:
            return Key::Backspace;
        case SDL_SCANCODE_DELETE:
            return Key::Delete;
        case SDL_SCANCODE_INSERT:
            return Key::Insert;
        case SDL_SCANCODE_HOME:
            return Key::Home;
        case SDL_SCANCODE_END:
            return Key::End;
        case SDL_SCANCODE_PAGEUP:
            return Key::PageUp;
        case SDL_SCANCODE_PAGEDOWN:
            return Key::PageDown;
        case SDL_SCANCODE_LEFT:
            return Key::Left;
        case SDL_SCANCODE_RIGHT:
            return Key::Right;
        case SDL_SCANCODE_UP:
            return Key::Up;
        case SDL_SCANCODE_DOWN:
            return Key::Down;
        case SDL_SCANCODE_EQUALS:
        case SDL_SCANCODE_KP_PLUS:
            return Key::Plus;
        case SDL_SCANCODE_MINUS:
        case SDL_SCANCODE_KP_MINUS:
            return Key::Minus;
        default:
            break;
    }
    // Keypad 1..9 fold onto the digit row's Num1..Num9 by the same offset rule.
    if (scancode >= SDL_SCANCODE_KP_1 && scancode <= SDL_SCANCODE_KP_9)
        return static_cast<Key>(static_cast<int>(Key::Num1) + scancode - SDL_SCANCODE_KP_1);
    return std::nullopt;
}

// Zero means the event names no window.
Uint32 event_window_id(const SDL_Event& event) {
    switch (event.type) {
        case SDL_WINDOWEVENT:
            return event.window.windowID;
        case SDL_MOUSEMOTION:
            return event.motion.windowID;
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP:
            return event.button.windowID;
        case SDL_MOUSEWHEEL:
            return event.wheel.windowID;
        case SDL_TEXTINPUT:
            return event.text.windowID;
        case SDL_KEYDOWN:
        case SDL_KEYUP:
            return event.key.windowID;
        default:
            return 0;
    }
}

void record_input(Window& window, const SDL_Event& event) {
    WindowInput& input = window.input;
    switch (event.type) {
        case SDL_WINDOWEVENT:
            record_window_event(input, event.window);
            break;
        case SDL_MOUSEMOTION:
            input.pointer.move_to(PointF{float(event.motion.x), float(event.motion.y)});
            break;
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP:
            record_button(input.pointer, event.button);
            break;
        case SDL_MOUSEWHEEL:
            // The precise values are used so that fractional scrolling is not rounded away.
            input.pointer.scroll(PointF{event.wheel.preciseX, event.wheel.preciseY});
            break;
        case SDL_TEXTINPUT:
            // Text is appended, so several text events before one frame all reach ImGui together.
            window.text += event.text.text;
            break;
        case SDL_KEYDOWN:
        case SDL_KEYUP:
            record_key(input, event.key);
            break;
        default:
            break;
    }
}

// The Clipboard is stored as ImGui's user data, so it must outlive the IO; HasMouseCursors lets
// ImGui ask for cursor shapes, which CursorGlue then applies.
void set_up_imgui_io(ImGuiIO& io, Clipboard& clipboard) {
    io.IniFilename = nullptr;  // the program keeps no toolkit state between runs
    io.LogFilename = nullptr;
    io.BackendPlatformName = "lumivane_sdl2";
    io.BackendFlags |= ImGuiBackendFlags_HasMouseCursors;
    io.GetClipboardTextFn = &get_clipboard;
    io.SetClipboardTextFn = &set_clipboard;
    io.ClipboardUserData = &clipboard;
    map_imgui_keys(io);
}

void feed_imgui_io(ImGuiIO& io, Window& window) {
    const Pointer& pointer = window.input.pointer;
    const std::optional<PointF> position = pointer.position();
    // The pointer arrives in window units; ImGui works in points.
    const float scale = window.info.interface_scale;
    // An absent position becomes (-FLT_MAX, -FLT_MAX), ImGui's value for no mouse; for example at
    // scale 2 a pointer at (300, 100) in window units becomes (150, 50) in points.
    io.MousePos =
        position ? ImVec2(position->x / scale, position->y / scale) : ImVec2(-FLT_MAX, -FLT_MAX);
    // PointerButton i is written to ImGui's slot i; counting a press as down means a click pressed
    // and released between two frames is still seen for one frame.
    for (std::size_t i = 0; i < POINTER_BUTTON_COUNT; ++i) {
        const auto button = static_cast<PointerButton>(i);
        io.MouseDown[i] = pointer.held(button) || pointer.pressed(button);
    }
    io.MouseWheel = pointer.wheel().y;
    io.MouseWheelH = pointer.wheel().x;

    const Keyboard& keys = window.input.keys;
    // The whole array is cleared first so that the slots beyond KEY_COUNT always stay false.
    std::fill(std::begin(io.KeysDown), std::end(io.KeysDown), false);
    for (std::size_t i = 0; i < KEY_COUNT; ++i) {
        const auto key = static_cast<Key>(i);
        io.KeysDown[i] = keys.key_down(key) || keys.key_pressed(key);
    }
    io.KeyCtrl = keys.modifiers().ctrl;
    io.KeyShift = keys.modifiers().shift;
    io.KeyAlt = keys.modifiers().alt;
    // The Super key is never reported, because Modifiers has no field for it.
    io.KeySuper = false;
    if (!window.text.empty())
        io.AddInputCharactersUTF8(window.text.c_str());
    window.text.clear();
}

CursorGlue::~CursorGlue() {
    for (SDL_Cursor* cursor : cursors_)
        if (cursor != nullptr)
            SDL_FreeCursor(cursor);
    if (crosshair_ != nullptr)
        SDL_FreeCursor(crosshair_);
}

void CursorGlue::update(Window& window) {
    const bool dragging = pointer_held(window.input.pointer);
    // Capture changes only when the held state changes, so SDL_CaptureMouse is not called on every
    // frame.
    if (dragging != mouse_captured_) {
        SDL_CaptureMouse(dragging ? SDL_TRUE : SDL_FALSE);
        mouse_captured_ = dragging;
    }
    // The given window's context is made current only long enough to read its cursor, and the
    // previous context is restored before anything else runs.
    ImGuiContext* previous = ImGui::GetCurrentContext();
    ImGui::SetCurrentContext(window.imgui);
    const ImGuiMouseCursor cursor = ImGui::GetMouseCursor();
    ImGui::SetCurrentContext(previous);
    if (window.cursor_override == Window::CursorOverride::Hidden ||
        cursor == ImGuiMouseCursor_None) {
        SDL_ShowCursor(SDL_DISABLE);
        return;
    }
    const bool crosshair = window.cursor_override == Window::CursorOverride::Crosshair;
    // ImGui's cursor is clamped into the cache's range before indexing; a crosshair override
    // ignores ImGui's choice and uses its own slot.
    SDL_Cursor*& shape =
        crosshair ? crosshair_ : cursors_[std::clamp(cursor, 0, int(ImGuiMouseCursor_COUNT) - 1)];
    // Cursors are created once and cached until the destructor frees them; a failed creation
    // leaves the slot null, so it is tried again on the next update.
    if (shape == nullptr)
        shape = SDL_CreateSystemCursor(crosshair ? SDL_SYSTEM_CURSOR_CROSSHAIR
                                                 : system_cursor_for(cursor));
    // When no cursor could be made, the current one is kept but still shown.
    if (shape != nullptr)
        SDL_SetCursor(shape);
    SDL_ShowCursor(SDL_ENABLE);
}

}  // namespace lumivane::framework
