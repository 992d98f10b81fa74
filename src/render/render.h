#pragma once
// The projection renderer: everything that puts a source onto a projector.

#include "render/calibration.h"
#include "render/image_decode.h"
#include "render/mask_raster.h"
#include "render/pattern.h"
#include "render/pixel_math.h"
#include "render/renderer.h"
#include "render/source.h"
