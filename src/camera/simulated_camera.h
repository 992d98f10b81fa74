#pragma once
// The simulated camera: one more camera, "Simulated camera", that films what this desktop's
// displays show as projectors lighting a surface (see simulated_world.h), so everything that needs
// a camera runs without one.

#include <filesystem>
#include <memory>

#include "platform/platform.h"

namespace lumivane {

inline constexpr const char* SIMULATED_CAMERA_ID = "simulated";
inline constexpr const char* SIMULATED_CAMERA_NAME = "Simulated camera";
// The environment variable naming the world file that switches the simulated camera on.
inline constexpr const char* SIMULATED_CAMERA_VARIABLE = "LUMIVANE_SIMULATED_CAMERA";

// `platform` with the simulated camera of the world in `world_file` added to its cameras. The
// world is read again whenever the cameras are listed or the simulated camera is opened.
std::unique_ptr<Platform> add_simulated_camera(std::unique_ptr<Platform> platform,
                                               std::filesystem::path world_file);

}  // namespace lumivane
