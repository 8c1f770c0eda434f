#pragma once

// A captured picture as a texture: an RGB8 raster uploaded row by row (its rows may be padded, and odd widths must
// not skew) into sRGB8 storage of the raster's size, clamped at the edges. Frame thread, with a GL context.

#include "Volumes/Raster.h"
#include "TsApi.h"

namespace QV
{
class Texture;
}

// False, the texture untouched, for a raster that is not a valid RGB8 picture. `smooth` samples linearly, else
// nearest. A raster's first row is the picture's bottom, as GL's; `topRowFirst` turns it over for what draws a
// texture's first row at the top (the GUI's quads).
TS_API bool FillSRGBTexture(QV::Texture& texture, const Raster& picture, bool smooth, bool topRowFirst = false);
