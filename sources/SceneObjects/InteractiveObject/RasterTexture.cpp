/*
 * Validates a raster, allocates sRGB storage and copies the picture in one row at a time, then
 * sets sampling and records the size on the texture. It binds the texture on unit 0 and unbinds it
 * at the end.
 */
#include "SceneObjects/InteractiveObject/RasterTexture.h"

#include <epoxy/gl.h>

#include "Render/Texture/QVTexture.h"

bool FillSRGBTexture(QV::Texture& texture, const Raster& picture, bool smooth, bool topRowFirst)
{
    if (!picture.Valid() || picture.GetDataType() != Raster::RGB8)
        return false;
    const glm::ivec3 size = picture.GetSize();
    texture.Bind(0);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_SRGB8, size.x, size.y, 0, GL_RGB, GL_UNSIGNED_BYTE, nullptr);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    // Each row starts at its own pointer, so padding between rows is never read. With height 4,
    // topRowFirst sends row 0 to row 3.
    for (int y = 0; y < size.y; ++y)
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, topRowFirst ? size.y - 1 - y : y, size.x, 1, GL_RGB, GL_UNSIGNED_BYTE,
                        picture.GetScanLinePtr(y, 0));
    // 4 is GL's default alignment.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    const GLint filter = smooth ? GL_LINEAR : GL_NEAREST;
    // GL's default minifying filter needs mipmaps, and only level 0 is filled.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_R, GL_CLAMP_TO_EDGE);
    texture.m_width = size.x;
    texture.m_height = size.y;
    texture.Unbind();
    return true;
}
