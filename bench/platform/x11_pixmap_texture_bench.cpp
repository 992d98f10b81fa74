// A captured window's picture brought into a texture two ways, on a private test desktop with
// llvmpipe: read back by the window capture and uploaded (today's path), or its pixmap bound as a
// texture (texture from pixmap) and bound anew after each change. Each iteration repaints the
// whole window and waits until the texture holds it (glFinish).
// Figures: this process's CPU per frame (capture thread, upload or binding, driver threads), the
// X server's CPU per frame (the binding makes the server hand the pixels over, the capture makes
// it compose and copy them) and the time from the change to the texture; baseline: a plain 8 MB
// copy in the same run.

#include <GL/glew.h>
#include <SDL.h>
#include <benchmark/benchmark.h>
#include <unistd.h>
#include <xcb/composite.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <string>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "framework/pixmap_texture.h"
#include "platform/x11/x11_capture.h"
#include "capture_bench_support.h"
#include "test_desktop.h"
#include "x11_client.h"

namespace lumivane::x11 {
namespace {

using namespace std::chrono_literals;
using bench::Arrivals;
using bench::process_cpu_seconds;

// The CPU a process used so far (user and system), from /proc; 0 when it cannot be read.
double cpu_seconds_of(long pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    const std::string stat((std::istreambuf_iterator<char>(file)),
                           std::istreambuf_iterator<char>());
    const std::size_t after_name = stat.rfind(')');
    if (after_name == std::string::npos)
        return 0;
    // Fields after the name: state is the 3rd of the line, utime and stime the 14th and 15th.
    std::size_t at = after_name + 2;
    for (int field = 3; field < 14 && at != std::string::npos; ++field)
        at = stat.find(' ', at) + 1;
    if (at == 0 || at == std::string::npos)
        return 0;
    const double ticks = static_cast<double>(sysconf(_SC_CLK_TCK));
    char* end = nullptr;
    const double user = std::strtod(stat.c_str() + at, &end);
    const double system = std::strtod(end, nullptr);
    return (user + system) / ticks;
}

// The desktop, a GL context and the capture service, made once for every benchmark.
struct Scene {
    testing::TestDesktop desktop{{"1920x1080+0+0*"}};
    std::unique_ptr<CaptureService> capture;
    std::unique_ptr<testing::X11Client> client;
    SDL_Window* window = nullptr;
    SDL_GLContext context = nullptr;

    Scene() {
        if (!desktop.started() || SDL_Init(SDL_INIT_VIDEO) != 0)
            return;
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
        window = SDL_CreateWindow("GL", 0, 0, 64, 64, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
        context = window ? SDL_GL_CreateContext(window) : nullptr;
        if (!context)
            return;
        glewExperimental = GL_TRUE;
        glewInit();
        auto opened = open_x11_capture(std::make_shared<ThreadKeeper>());
        if (!opened)
            return;
        capture = std::move(opened).value();
        client = std::make_unique<testing::X11Client>();
    }
    bool ready() const { return capture != nullptr; }
};

Scene& scene() {
    static Scene instance;
    return instance;
}

BENCHMARK(bench::copy_8mb)->Name("BM_PlainCopy8MB")->Unit(benchmark::kMillisecond);

// A shown window of the benchmark's size (argument 0: 640 × 480, 1: 1920 × 1080).
xcb_window_t show_window(Scene& s, const benchmark::State& state) {
    const PixelRect rect =
        state.range(0) == 0 ? PixelRect{100, 100, 640, 480} : PixelRect{0, 0, 1920, 1080};
    const xcb_window_t window = s.client->create_window("Repainted", 1, rect);
    std::this_thread::sleep_for(1s);  // openbox maps and frames it
    s.client->fill(window, {0, 0, rect.width, rect.height}, 0x102030);
    return window;
}

struct Figures {
    double cpu = 0, latency = 0, server_cpu_start = 0, server_cpu = 0;
    long frames = 0;

    void start(const Scene& s) { server_cpu_start = cpu_seconds_of(s.desktop.server_pid()); }
    void report(const Scene& s, benchmark::State& state) {
        server_cpu = cpu_seconds_of(s.desktop.server_pid()) - server_cpu_start;
        state.counters["cpu_ms_per_frame"] = 1000 * cpu / static_cast<double>(frames);
        state.counters["server_cpu_ms_per_frame"] = 1000 * server_cpu / static_cast<double>(frames);
        state.counters["latency_ms"] = latency / static_cast<double>(frames);
    }
};

// Today's path: the window capture reads the picture back, the frame is uploaded whole.
void BM_WindowReadAndUpload(benchmark::State& state) {
    Scene& s = scene();
    if (!s.ready()) {
        state.SkipWithError("no test desktop or GL");
        return;
    }
    const xcb_window_t window = show_window(s, state);
    auto shared = std::make_shared<Arrivals>();
    auto session = s.capture->start_window_capture(NativeWindow{window}, {1000, false, true},
                                                   Arrivals::waker(shared));
    if (!session) {
        state.SkipWithError(session.error().c_str());
        return;
    }
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    const auto upload = [&] {
        auto frame = session.value()->take_latest_frame();
        if (!frame)
            return;
        glPixelStorei(GL_UNPACK_ROW_LENGTH, static_cast<GLint>(frame->row_pitch / 4));
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, static_cast<GLsizei>(frame->width),
                     static_cast<GLsizei>(frame->height), 0, GL_BGRA, GL_UNSIGNED_BYTE,
                     frame->pixels.data());
        glFinish();
        session.value()->return_buffer(std::move(frame->pixels));
    };
    shared->wait_beyond(0);
    std::this_thread::sleep_for(300ms);
    upload();
    Figures figures;
    figures.start(s);
    std::uint32_t colour = 1;
    for (auto _ : state) {
        const long seen = shared->current();
        const double cpu_before = process_cpu_seconds();
        const auto changed = std::chrono::steady_clock::now();
        s.client->fill(window, {0, 0, 1920, 1080}, colour++);
        if (!shared->wait_beyond(seen)) {
            state.SkipWithError("no frame");
            break;
        }
        upload();
        figures.latency +=
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - changed)
                .count();
        figures.cpu += process_cpu_seconds() - cpu_before;
        ++figures.frames;
    }
    figures.report(s, state);
    session.value()->stop();
    glDeleteTextures(1, &texture);
    s.client->destroy(window);
}
BENCHMARK(BM_WindowReadAndUpload)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(60);

// The window's pixmap bound as a texture, bound anew once the change is drawn.
void BM_WindowPixmapBound(benchmark::State& state) {
    Scene& s = scene();
    if (!s.ready()) {
        state.SkipWithError("no test desktop or GL");
        return;
    }
    const xcb_window_t window = show_window(s, state);
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    std::free(xcb_composite_query_version_reply(c, xcb_composite_query_version(c, 0, 4), nullptr));
    xcb_composite_redirect_window(c, window, XCB_COMPOSITE_REDIRECT_AUTOMATIC);
    const xcb_pixmap_t pixmap = xcb_generate_id(c);
    // Named before the binding's own connection uses it: a checked request waits for the server.
    std::free(xcb_request_check(c, xcb_composite_name_window_pixmap_checked(c, window, pixmap)));
    auto bound = bind_pixmap_texture(pixmap, 24);
    if (!bound) {
        state.SkipWithError("the driver binds no pixmaps to textures");
    } else {
        Figures figures;
        figures.start(s);
        std::uint32_t colour = 1;
        for (auto _ : state) {
            const double cpu_before = process_cpu_seconds();
            const auto changed = std::chrono::steady_clock::now();
            s.client->fill(window, {0, 0, 1920, 1080}, colour++);  // returns once drawn
            bound->refresh();
            glFinish();
            figures.latency += std::chrono::duration<double, std::milli>(
                                   std::chrono::steady_clock::now() - changed)
                                   .count();
            figures.cpu += process_cpu_seconds() - cpu_before;
            ++figures.frames;
        }
        figures.report(s, state);
    }
    bound.reset();
    xcb_free_pixmap(c, pixmap);
    xcb_disconnect(c);
    s.client->destroy(window);
}
BENCHMARK(BM_WindowPixmapBound)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(60);

}  // namespace
}  // namespace lumivane::x11

BENCHMARK_MAIN();
