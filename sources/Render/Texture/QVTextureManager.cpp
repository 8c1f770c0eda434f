/*
 * Turns PVR files into GL textures. GetTexture looks in m_cache and on a miss reads the file, has
 * PVR::Parse check it and passes the image to Upload, which picks the GL formats and specifies
 * every face of every level. Upload uses no member, so it also serves images that did not come
 * from a file.
 */
#include "Render/Texture/QVTextureManager.h"

#include "Framework/FileSystem/QVFileSystem.h"
#include "Framework/QVAssert.h"

namespace QV
{
namespace
{
struct GLFormat
{
    GLenum internal;
    GLenum format;
    GLenum type;
};

// The flag matters for RGB8 and RGBA8 alone: one-channel, two-channel and half-float images get
// the same GL format with either value.
GLFormat FormatOf(PVR::Format format, bool sRGB)
{
    switch (format)
    {
    case PVR::Format::R8: return {GL_R8, GL_RED, GL_UNSIGNED_BYTE};
    case PVR::Format::RG8: return {GL_RG8, GL_RG, GL_UNSIGNED_BYTE};
    case PVR::Format::RGB8: return {GLenum(sRGB ? GL_SRGB8 : GL_RGB8), GL_RGB, GL_UNSIGNED_BYTE};
    case PVR::Format::RGBA8: return {GLenum(sRGB ? GL_SRGB8_ALPHA8 : GL_RGBA8), GL_RGBA, GL_UNSIGNED_BYTE};
    case PVR::Format::RGBA16F: return {GL_RGBA16F, GL_RGBA, GL_HALF_FLOAT};
    }
    return {GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE};
}
} // namespace

TextureManager& TextureManager::GetInstance()
{
    static TextureManager instance;
    return instance;
}

TexturePtr TextureManager::Upload(const PVR::Image& image, bool sRGB)
{
    const bool cube = image.faces == 6;
    const GLenum target = cube ? GL_TEXTURE_CUBE_MAP : GL_TEXTURE_2D;
    GLuint name = 0;
    glGenTextures(1, &name);
    auto texture = std::make_shared<Texture>(name, target);
    GLint previous = 0;
    glGetIntegerv(cube ? GL_TEXTURE_BINDING_CUBE_MAP : GL_TEXTURE_BINDING_2D, &previous);
    GLint alignment = 4;
    // Rows are passed without padding: an RGB8 level 3 pixels wide has rows of 9 bytes, for which
    // an alignment of 4 would step 12. The previous alignment and binding are put back at the end,
    // so the upload leaves the caller's state alone.
    glGetIntegerv(GL_UNPACK_ALIGNMENT, &alignment);
    glBindTexture(target, name);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    const GLFormat format = FormatOf(image.format, sRGB);
    for (uint32_t level = 0; level < image.mipCount; ++level)
        for (uint32_t face = 0; face < image.faces; ++face)
            glTexImage2D(cube ? GL_TEXTURE_CUBE_MAP_POSITIVE_X + face : GL_TEXTURE_2D, GLint(level),
                         GLint(format.internal), GLsizei(image.LevelWidth(level)), GLsizei(image.LevelHeight(level)),
                         0, format.format, format.type, image.data.data() + image.LevelOffset(level, face));
    // Under GL's default maximum level, a chain that stops before 1x1 would be incomplete and
    // could not be sampled with mipmaps; 3 levels give a maximum of 2.
    glTexParameteri(target, GL_TEXTURE_MAX_LEVEL, GLint(image.mipCount - 1));
    glTexParameteri(target, GL_TEXTURE_MIN_FILTER, image.mipCount > 1 ? GL_LINEAR_MIPMAP_LINEAR : GL_LINEAR);
    glTexParameteri(target, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    const GLint wrap = cube ? GL_CLAMP_TO_EDGE : GL_REPEAT;
    glTexParameteri(target, GL_TEXTURE_WRAP_S, wrap);
    glTexParameteri(target, GL_TEXTURE_WRAP_T, wrap);
    if (cube)
        glTexParameteri(target, GL_TEXTURE_WRAP_R, wrap);
    glPixelStorei(GL_UNPACK_ALIGNMENT, alignment);
    glBindTexture(target, GLuint(previous));
    texture->m_width = GLint(image.width);
    texture->m_height = GLint(image.height);
    return texture;
}

TexturePtr TextureManager::GetTexture(const std::string& path, bool sRGB)
{
    const auto key = std::make_pair(path, sRGB);
    auto found = m_cache.find(key);
    if (found != m_cache.end())
        return found->second;

    TexturePtr texture;
    FileHandle file = FileSystem::OpenFile(m_prefix + path);
    TSASSERT(file.Valid(), "Texture '%s' can not be found.", path.c_str());
    if (file.Valid())
    {
        const std::string bytes = file.ReadAll();
        PVR::Image image;
        std::string error;
        if (PVR::Parse(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), image, error))
            texture = Upload(image, sRGB);
        else
            Print(2, "Texture '%s' refused: %s", path.c_str(), error.c_str());
    }
    // Reached after a missing or refused file, so callers get an object of size 0 x 0 and not a
    // null pointer.
    if (!texture)
        texture = Texture::Create();
    m_cache.emplace(key, texture);
    return texture;
}

} // namespace QV
