#pragma once
// The projection renderer as the App drives it (the draws themselves happen in the window content).
// Free of the display headers, so the OpenGL side can include it next to the renderer's.

#include <cstdint>

#include "render/source.h"

namespace lumivane {

class RenderPort : public SourceSink {
  public:
    // Drops the resources cached for the output; a later output with the same id starts afresh.
    virtual void remove_output(std::uint64_t output_id) = 0;
    // Drops the slot's texture; later draws from it show black.
    virtual void remove_source(const SourceSlot& slot) = 0;
};

}  // namespace lumivane
