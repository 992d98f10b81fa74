// A captured window's pixmap bound as a texture (where the driver offers it) against the same
// window read back and uploaded by the capture: the two pictures agree pixel for pixel, also after
// the window changed.

#include <GL/glew.h>
#include <SDL.h>
#include <gtest/gtest.h>
#include <xcb/composite.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "framework/pixmap_texture.h"
#include "platform/x11/x11_capture.h"
#include "test_desktop.h"
#include "x11_client.h"

namespace lumivane::x11 {
namespace {

using namespace std::chrono_literals;
using testing::TestDesktop;
using testing::wait_until;
using testing::X11Client;

constexpr PixelRect WINDOW{100, 80, 320, 200};

// Quarters of four colours and a small mark: any flip or shift shows.
void paint(X11Client& client, xcb_window_t window, std::uint32_t mark) {
    // The four fills split the 320 by 200 window into 160 by 100 quarters. The mark covers columns
    // 13 to 33 and rows 7 to 15, so it includes the pixel at column 20, row 10 that
    // read_and_upload checks to tell which painting a frame shows.
    client.fill(window, {0, 0, 160, 100}, 0xC02010);
    client.fill(window, {160, 0, 160, 100}, 0x10C020);
    client.fill(window, {0, 100, 160, 100}, 0x2010C0);
    client.fill(window, {160, 100, 160, 100}, 0xE0E020);
    client.fill(window, {13, 7, 21, 9}, mark);
}

// The B, G, R of every texel, top row first.
std::vector<std::uint32_t> texels(GLuint texture, int width, int height, bool top_row_first) {
    // Each texel takes 4 bytes. With a pack alignment of 4, rows of width times 4 bytes need no
    // padding, so row r starts at byte r times width times 4.
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(width) * height * 4);
    glBindTexture(GL_TEXTURE_2D, texture);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_BGRA, GL_UNSIGNED_BYTE, bytes.data());
    std::vector<std::uint32_t> rgb;
    for (int row = 0; row < height; ++row) {
        // Bottom-up textures are read in reverse, so the result is always top row first. With a
        // height of 200, output row 0 comes from texture row 199.
        const int from = top_row_first ? row : height - 1 - row;
        for (int column = 0; column < width; ++column) {
            const std::uint8_t* p =
                bytes.data() + (static_cast<std::size_t>(from) * width + column) * 4;
            // In BGRA, p[0] is blue and p[2] is red. Packing them as 0xRRGGBB gives the same form
            // as the colours passed to paint.
            rgb.push_back((std::uint32_t{p[2]} << 16) | (std::uint32_t{p[1]} << 8) | p[0]);
        }
    }
    return rgb;
}

class X11PixmapTexture : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { desktop_ = new TestDesktop({"1280x720+0+0*"}); }
    static void TearDownTestSuite() {
        delete desktop_;
        desktop_ = nullptr;
    }
    void SetUp() override {
        LUMIVANE_SKIP_WITHOUT_DESKTOP(desktop_->started(), "no test desktop");
        // A hidden 64 by 64 window only gives a current GL 3.3 core context to texture into.
        // glewExperimental is set before glewInit so that entry points are loaded under a core
        // profile.
        ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
        window_ = SDL_CreateWindow("GL", 0, 0, 64, 64, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
        ASSERT_NE(window_, nullptr) << SDL_GetError();
        context_ = SDL_GL_CreateContext(window_);
        ASSERT_NE(context_, nullptr) << SDL_GetError();
        glewExperimental = GL_TRUE;
        glewInit();
    }
    void TearDown() override {
        // These checks are needed because SetUp may have stopped at a skip or a failed assertion
        // before creating either object.
        if (context_)
            SDL_GL_DeleteContext(context_);
        if (window_)
            SDL_DestroyWindow(window_);
        SDL_Quit();
    }

    static TestDesktop* desktop_;
    SDL_Window* window_ = nullptr;
    SDL_GLContext context_ = nullptr;
};

TestDesktop* X11PixmapTexture::desktop_ = nullptr;

TEST_F(X11PixmapTexture, BoundPixmapShowsTheReadAndUploadedPictureAlsoAfterAChange) {
    auto capture = open_x11_capture(std::make_shared<ThreadKeeper>());
    ASSERT_TRUE(capture) << capture.error();
    X11Client client;
    const xcb_window_t window = client.create_window("Known picture", 1, WINDOW);
    ASSERT_TRUE(wait_until([&] { return client.viewable(window); }));
    paint(client, window, 0x00FFFF);
    auto session =
        capture.value()->start_window_capture(NativeWindow{window}, {60, false, true}, Waker{});
    ASSERT_TRUE(session) << session.error();

    // The read-and-upload picture: the capture's frame showing `mark`, uploaded.
    GLuint uploaded = 0;
    glGenTextures(1, &uploaded);
    const auto read_and_upload = [&](std::uint32_t mark) {
        std::optional<CapturedFrame> frame;
        // The loop keeps the last frame it got when no newer one is waiting. It stops once the
        // pixel inside the mark has the wanted colour, so stale frames from an earlier painting
        // are never uploaded.
        wait_until([&] {
            if (auto next = session.value()->take_latest_frame())
                frame = std::move(next);
            if (!frame)
                return false;
            // Rows are row_pitch bytes apart, which can be more than width times 4.
            const std::uint8_t* p = frame->pixels.data() + 10 * frame->row_pitch + 20 * 4;
            return ((std::uint32_t{p[2]} << 16) | (std::uint32_t{p[1]} << 8) | p[0]) == mark;
        });
        EXPECT_TRUE(frame);
        if (!frame)
            return std::vector<std::uint32_t>{};
        glBindTexture(GL_TEXTURE_2D, uploaded);
        // The row length is given in pixels, row_pitch / 4, so padded rows upload correctly. It is
        // reset to 0 afterwards so later uploads assume tight rows again.
        glPixelStorei(GL_UNPACK_ROW_LENGTH, static_cast<GLint>(frame->row_pitch / 4));
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, static_cast<GLsizei>(frame->width),
                     static_cast<GLsizei>(frame->height), 0, GL_BGRA, GL_UNSIGNED_BYTE,
                     frame->pixels.data());
        glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
        // After the upload, the pixel buffer goes back to the session for reuse.
        session.value()->return_buffer(std::move(frame->pixels));
        return texels(uploaded, WINDOW.width, WINDOW.height, true);
    };
    const std::vector<std::uint32_t> first = read_and_upload(0x00FFFF);

    // The pixmap is named on a connection separate from the capture's and the client's, and is
    // freed on it at the end.
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    const xcb_pixmap_t pixmap = xcb_generate_id(c);
    // Named before the binding's own connection uses it: a checked request waits for the server.
    std::free(xcb_request_check(c, xcb_composite_name_window_pixmap_checked(c, window, pixmap)));
    auto bound = bind_pixmap_texture(pixmap, 24);
    // A driver without pixmap binding makes the test skip, not fail.
    if (!bound)
        GTEST_SKIP() << "the driver binds no pixmaps to textures";
    EXPECT_EQ(texels(bound->texture(), WINDOW.width, WINDOW.height, bound->top_row_first()), first);

    // The window draws again: a refreshed binding shows the new picture, as the upload does.
    paint(client, window, 0xFF00FF);
    const std::vector<std::uint32_t> second = read_and_upload(0xFF00FF);
    // Requiring a real difference keeps the comparison after refresh from passing on an unchanged
    // picture.
    ASSERT_NE(second, first);
    bound->refresh();
    EXPECT_EQ(texels(bound->texture(), WINDOW.width, WINDOW.height, bound->top_row_first()),
              second);

    // The binding is dropped while its pixmap still exists and the GL context is still current.
    // TearDown deletes the context later.
    bound.reset();
    glDeleteTextures(1, &uploaded);
    xcb_free_pixmap(c, pixmap);
    xcb_disconnect(c);
    session.value()->stop();
    client.destroy(window);
}

}  // namespace
}  // namespace lumivane::x11
