#pragma once
// Looks at the X server from a connection of its own, independent of the code under test.

#include <cstdint>
#include <optional>
#include <string>

class XProbe {
  public:
    struct Geometry {
        int x = 0, y = 0, width = 0, height = 0;
    };

    XProbe();
    ~XProbe();
    XProbe(const XProbe&) = delete;
    XProbe& operator=(const XProbe&) = delete;

    bool ok() const { return display_ != nullptr; }
    // A top-level window with exactly this title.
    std::optional<unsigned long> window_titled(const std::string& title) const;
    Geometry geometry(unsigned long window) const;
    bool is_mapped(unsigned long window) const;
    // The minimum size the window asks the window manager for; zero when it sets none.
    Geometry minimum_size(unsigned long window) const;
    // The pixel at (x, y) of the window as 0xRRGGBB.
    std::uint32_t pixel(unsigned long window, int x, int y) const;
    // Maps a white window over `window` and removes it again: the window's picture is painted
    // over and the window is sent an expose, as when the operator uncovers it.
    void cover_briefly(unsigned long window) const;

  private:
    void* display_ = nullptr;
};
