#pragma once
// The program's icon, embedded at build time.

#include <cstddef>

#include "base/result.h"
#include "framework/framework.h"

namespace lumivane {

// Decodes PNG bytes into an RGBA icon. The error reads "The embedded Lumivane icon must be a
// valid PNG: {decoder error}".
Result<framework::Icon> decode_icon(const unsigned char* png, std::size_t size);

// The embedded icon, decoded on the first call and shared by every window afterwards. A build
// whose icon does not decode ends the process with the decoder's message.
const framework::Icon& app_icon();

}  // namespace lumivane
