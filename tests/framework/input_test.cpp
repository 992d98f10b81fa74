/*
 * Checks the table that maps SDL scancodes to the framework's keys, and checks that
 * viewport_id_from gives equal ids for equal titles and different ids for different ones.
 */
#include <SDL_scancode.h>
#include <gtest/gtest.h>

#include "framework/framework.h"

namespace lumivane::framework {
namespace {

TEST(KeyFromScancode, MapsRowsThatSdlOrdersDifferently) {
    struct Case {
        int scancode;
        std::optional<Key> key;
    };
    // SDL numbers the top row 1 to 9 and then 0. Keypad digits and keypad Enter share keys with
    // the main keyboard, Equals maps to Plus, and F13 and Caps Lock map to no key.
    const Case cases[] = {
        {SDL_SCANCODE_A, Key::A},         {SDL_SCANCODE_Z, Key::Z},
        {SDL_SCANCODE_1, Key::Num1},      {SDL_SCANCODE_9, Key::Num9},
        {SDL_SCANCODE_0, Key::Num0},      {SDL_SCANCODE_KP_1, Key::Num1},
        {SDL_SCANCODE_KP_0, Key::Num0},   {SDL_SCANCODE_F1, Key::F1},
        {SDL_SCANCODE_F12, Key::F12},     {SDL_SCANCODE_KP_ENTER, Key::Enter},
        {SDL_SCANCODE_EQUALS, Key::Plus}, {SDL_SCANCODE_DOWN, Key::Down},
        {SDL_SCANCODE_F13, std::nullopt}, {SDL_SCANCODE_CAPSLOCK, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(key_from_scancode(c.scancode), c.key) << "scancode " << c.scancode;
}

TEST(ViewportIdFrom, IsStableAndTellsTitlesApart) {
    EXPECT_EQ(viewport_id_from("Lumivane Output 1 (42)"),
              viewport_id_from("Lumivane Output 1 (42)"));
    EXPECT_NE(viewport_id_from("Lumivane Output 1 (42)"),
              viewport_id_from("Lumivane Output 2 (42)"));
    // An empty title gets an id of its own, distinct from a one-character title.
    EXPECT_NE(viewport_id_from(""), viewport_id_from("a"));
}

}  // namespace
}  // namespace lumivane::framework
