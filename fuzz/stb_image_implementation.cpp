// stb_image compiled into the fuzz target itself, so that the decoder is instrumented with the
// target.
#define STB_IMAGE_IMPLEMENTATION
#include <stb_image.h>
